// Channel setters, the frame end and the engine statistics id map. Refused
// off the main thread: the frame end hands the channels' handles to the
// background writer there, so a handle replaced from another thread could
// be closed under it.
#include <cstdio>
#include <string>

#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/control/frame_end.h"

using zym::Channel;
using zym::MainThreadGate;

namespace {

// The background writer writes every frame channel: the last frame's
// blocks belong in the file being replaced, and its task holds the handle,
// so the task is waited for first.
void SetChannel(Channel channel, const char* path) {
  if (!MainThreadGate()) return;
  zym::GuardedVoid([&] {
    zym::WaitForWriter();
    zym::OpenChannel(channel, path);
  });
}

void WriteEngineStatsIdMap(const char* path) {
  // Refused when a channel or another of the agent's files has it open.
  FILE* f = zym::OpenAgentFile(path);
  if (f == nullptr) return;
  // Closed whatever happened to the write.
  zym::GuardedVoid([&] {
    const std::string map = zym::EngineStatsIdMap();
    std::fwrite(map.data(), 1, map.size(), f);
  });
  zym::CloseAgentFile(f);
}

}  // namespace

void LogFpsFile(const char* path) { SetChannel(Channel::kFps, path); }
void LogGraphicsFile(const char* path) { SetChannel(Channel::kGraphics, path); }
void LogMemoryFile(const char* path) { SetChannel(Channel::kMemory, path); }
void LogTimeFile(const char* path) { SetChannel(Channel::kTime, path); }
void LogGcFile(const char* path) { SetChannel(Channel::kGc, path); }
void LogLogFile(const char* path) { SetChannel(Channel::kValue, path); }
void LogCpuFile(const char* path) { SetChannel(Channel::kCpu, path); }

void LogGcFile2(const char* path, const char* otherThreadsPath) {
  if (!MainThreadGate()) return;
  zym::GuardedVoid([&] {
    zym::WaitForWriter();
    zym::LockHold hold(zym::WriteLock());
    zym::OpenChannel(Channel::kGc, path);
    zym::OpenChannel(Channel::kGc2, otherThreadsPath);
  });
}

void SetFrameAtEnd(int frameIndex) {
  if (!MainThreadGate()) return;
  zym::ProfilerSession& s = zym::Session();
  if (s.markerCaptureSupported && s.mode == zym::kModeSample) {
    // The engine's frame callback finalises it.
    s.pendingFrameIndex = frameIndex;
    return;
  }
  zym::GuardedVoid([&] { zym::FinishFrame(frameIndex); });
}

void FrameIdMapFile(const char* path) {
  if (!MainThreadGate() || !zym::Session().started || path == nullptr || *path == '\0') return;
  zym::GuardedVoid([&] { WriteEngineStatsIdMap(path); });
}
