#include "agent/base/session.h"

#include "agent/base/setup_config.h"
#include "agent/platform/platform.h"

namespace zym {

constinit ProfilerSession gSession;

void ResetSessionForTesting() {
  ProfilerSession& s = Session();
  s.mainThreadId.store(0);
  s.markerCaptureActive.store(false);
  s.lastFrameIndex.store(-1);
  s.started = false;
  s.managedCaptureActive = false;
  s.mode = kModeIdle;
  s.isIl2cpp = false;
  s.markerCaptureSupported = false;
  s.wrapperSkipping = false;
  s.luaModuleStarted = false;
  s.frameEndHandler = nullptr;
  s.pendingFrameIndex = -1;
  s.counterFrequency = 0;
  s.sampleClock = 0;
  s.profilerCallbacks = nullptr;
  s.hasIdMapKey = false;
  s.idMapKey.clear();
  s.multiThread.store(false);
  s.prEnabled.store(false);
  s.overheadMs.store(0);
}

int64_t EnsureCounterFrequency() {
  ProfilerSession& s = Session();
  if (s.counterFrequency == 0) s.counterFrequency = platform::QueryCounterFrequency();
  return s.counterFrequency;
}

int64_t TicksToMicros(int64_t ticks, int64_t frequency) {
  if (frequency <= 0) return 0;
  // The remainder's product is taken in 128 bits: it overflows 64 bits for
  // counters faster than 9.2 THz, which no clock is, but costs nothing.
  return (ticks / frequency) * 1000000 + int64_t(__int128(ticks % frequency) * 1000000 / frequency);
}

int32_t MtSetting() {
  // Read once, so that every dump of a process follows the same setting.
  static const int32_t mt = SetupConfig::Instance().Get("MT");
  return mt;
}

}  // namespace zym
