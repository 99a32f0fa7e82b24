// Channel setters. Refused off the main thread: the frame end writes most
// channels there without a lock, so a handle replaced from another thread
// could be closed under it.
#include "agent/core/boundary.h"
#include "agent/core/channels.h"
#include "agent/core/frame_end.h"
#include "agent/core/named_locks.h"
#include "agent/core/session.h"
#include "agent/platform/platform.h"

using zym::Channel;
using zym::OnMainThread;
using zym::OpenChannel;

// Redirects the agent's output channels and takes the host's per-frame signal. The Log setters
// hand their path to OpenChannel, while SetFrameAtEnd either finishes the frame at once or leaves
// its index in the session for later. FrameIdMapFile uses no channel: it writes one complete file
// and closes it before returning.
ZYM_EXPORT void LogFpsFile(const char* path) {
  if (OnMainThread()) OpenChannel(Channel::kFps, path);
}
ZYM_EXPORT void LogGraphicsFile(const char* path) {
  if (OnMainThread()) OpenChannel(Channel::kGraphics, path);
}
ZYM_EXPORT void LogMemoryFile(const char* path) {
  if (OnMainThread()) OpenChannel(Channel::kMemory, path);
}
ZYM_EXPORT void LogTimeFile(const char* path) {
  if (OnMainThread()) OpenChannel(Channel::kTime, path);
}
ZYM_EXPORT void LogGcFile(const char* path) {
  if (OnMainThread()) OpenChannel(Channel::kGc, path);
}
// The "write" lock spans both opens because DumpFrameTrees holds it while choosing between kGc and
// kGc2, so a dump never sees one new file paired with one old.
ZYM_EXPORT void LogGcFile2(const char* path1, const char* path2) {
  if (!OnMainThread()) return;
  zym::LockHold hold(zym::WriteLock());
  OpenChannel(Channel::kGc, path1);
  OpenChannel(Channel::kGc2, path2);
}
ZYM_EXPORT void LogLogFile(const char* path) {
  if (OnMainThread()) OpenChannel(Channel::kValue, path);
}
ZYM_EXPORT void LogCpuFile(const char* path) {
  if (OnMainThread()) OpenChannel(Channel::kCpu, path);
}

ZYM_EXPORT void SetFrameAtEnd(int frameIndex) {
  if (!OnMainThread()) return;
  zym::ProfilerSession& s = zym::Session();
  // In this mode the frame is finished later, by the engine's frame callback or by
  // FinishPendingFrame; another call before that overwrites the pending index.
  if (s.markerCaptureSupported && s.mode == zym::kModeSample) {
    s.pendingFrameIndex = frameIndex;
    return;
  }
  zym::GuardedVoid([&] { zym::FinishFrame(frameIndex); });
}

ZYM_EXPORT void FrameIdMapFile(const char* path) {
  if (!OnMainThread() || !zym::Session().started || path == nullptr || *path == '\0') return;
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return;
  // The guard catches a failed allocation while the map is built, so control still reaches fclose
  // and the handle is not leaked.
  zym::GuardedVoid([&] {
    const std::string map = zym::EngineStatsIdMap();
    std::fwrite(map.data(), 1, map.size(), f);
  });
  std::fclose(f);
}
