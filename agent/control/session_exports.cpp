// Session control, capability queries and the exports that accept their
// arguments and do nothing.
#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/control/frame_end.h"
#include "agent/control/session_control.h"
#include "agent/lua/lua_module.h"
#include "agent/lua/lua_snapshot.h"
#include "agent/managed/runtime_binding.h"
#include "agent/markers/marker_capture.h"
#include "agent/platform/platform.h"

namespace zym {

bool StartProfiler(const char* runtimeModulePath, bool deepProfile, uint8_t captureFlag, bool isIl2cpp,
                   bool startLua) {
  ProfilerSession& s = Session();
  s.isIl2cpp = isIl2cpp;
  s.mainThreadId.store(platform::CurrentThreadId(), std::memory_order_relaxed);
  s.started = true;

  // A byte other than 0 or 1 still means "capture": the mode stays one of
  // the four the rest of the agent knows.
  const bool capture = captureFlag != 0;
  const uint32_t mode = deepProfile ? (capture ? kModeCallTree : kModeAllocation) : (capture ? kModeSample : kModeIdle);

  const bool markerPath = !deepProfile && capture && s.markerCaptureSupported;
  if (markerPath) {
    s.frameEndHandler = FinishFrame;
    AttachMarkerEvents(s.profilerCallbacks);
    s.markerCaptureActive.store(true, std::memory_order_relaxed);
    EnsureCounterFrequency();
    s.sampleClock = platform::ReadCounter();
  }

  s.mainThreadId.store(platform::CurrentThreadId(), std::memory_order_relaxed);
  s.mode = mode;

  const bool bound = runtimeModulePath != nullptr && RequestRuntimeBind(runtimeModulePath, isIl2cpp);

  bool result;
  if (mode == kModeSample && s.markerCaptureSupported) {
    s.managedCaptureActive = true;
    result = bound;
  } else if (mode == kModeIdle) {
    result = bound;
  } else if (bound) {
    InstallRuntimeHooks(mode);
    if (mode == kModeSample || mode == kModeCallTree) {
      EnsureCounterFrequency();
      s.sampleClock = platform::ReadCounter();
    }
    s.managedCaptureActive = true;
    result = true;
  } else {
    result = false;
  }

  if (startLua) {
    s.luaModuleStarted = true;
    LuaModuleStart();
  }
  return result;
}

void FinishPendingFrame() {
  const ProfilerSession& s = Session();
  if (s.started && s.mode == kModeSample && s.markerCaptureSupported &&
      s.pendingFrameIndex > s.lastFrameIndex.load(std::memory_order_relaxed)) {
    FinishFrame(s.pendingFrameIndex);
  }
}

void StopProfiler() {
  ProfilerSession& s = Session();
  if (s.luaModuleStarted) LuaModuleStop();
  // A frame announced to the engine's frame callback that has not come
  // yet belongs to this run: finalised now, before its files close.
  FinishPendingFrame();
  // Whatever the mode is now: a mode change since the start must not leave
  // the callback attached.
  s.markerCaptureActive.store(false, std::memory_order_relaxed);
  DetachMarkerEvents(s.profilerCallbacks);
  SwitchOffRuntimeHooks();
  // The last frame's dump may not hold the "write" lock yet; its blocks
  // belong in the files being closed. The last memory snapshot's files are
  // complete when the run ends.
  WaitForWriter();
  lua::WaitForSnapshotFiles();
  CloseAllChannels();
  ReportDrops();
}

void SetIdMapKey(const char* text) {
  ProfilerSession& s = Session();
  // The background writer reads the key while it writes the node id map.
  LockHold hold(WriteLock());
  s.idMapKey.clear();
  // An empty key cannot scramble anything: the maps stay plain.
  s.hasIdMapKey = text != nullptr && *text != '\0';
  if (s.hasIdMapKey) s.idMapKey = text;
}

}  // namespace zym

using zym::MainThreadGate;

bool StartProfilerOn(const char* runtimeModulePath, bool deepProfile, uint8_t captureFlag, bool isIl2cpp,
                     void* /*ignored*/, bool startLua) {
  if (!MainThreadGate()) return false;
  return zym::Guarded([&] { return zym::StartProfiler(runtimeModulePath, deepProfile, captureFlag, isIl2cpp, startLua); });
}

void StopProfiling() {
  if (MainThreadGate()) zym::GuardedVoid(zym::StopProfiler);
}

void MarkStartTime(const char* key) {
  if (MainThreadGate()) zym::GuardedVoid([&] { zym::SetIdMapKey(key); });
}

void MultiThread(bool enabled) { zym::Session().multiThread.store(enabled, std::memory_order_relaxed); }

void EnablePR() { zym::Session().prEnabled.store(true, std::memory_order_relaxed); }

void AddOverhead(int milliseconds) {
  zym::Session().overheadMs.fetch_add(uint32_t(milliseconds), std::memory_order_relaxed);
}

bool SupportRealtimeStat() { return true; }
int GetStat() { return -1; }
int NativeVersion() { return 236; }
bool EnableGL() { return false; }
bool EnableGPUProf() __attribute__((alias("EnableGL"), copy(EnableGL)));

void AddGFXMemoryCallback(void*) {}
void AddOnCompletedCallback(void*) {}
void AddOutputCallback(void*) {}
void AutoProfileCPU(bool) {}
void LogGPUTimeFile(const char*) {}
void LogGPUTimeResFile(const char*) {}
void PrepareProfiler() {}
void SetSampleMask(int) {}
