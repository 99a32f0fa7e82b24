// The one process-wide session record: whether a run is active, in which
// mode, and which thread is the game's main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "agent/engine_api/plugin_api.h"
#include "agent/platform/platform.h"

namespace zym {

enum SessionMode : uint32_t {
  kModeIdle = 0,
  kModeSample = 1,
  kModeAllocation = 2,
  kModeCallTree = 65535,
};

using FrameEndHandler = void (*)(int frameIndex);

struct alignas(64) ProfilerSession {
  // Read on engine threads and the background writer while the main thread
  // writes them, so they are atomics; relaxed order is enough.
  std::atomic<uint32_t> mainThreadId{0};
  std::atomic<bool> markerCaptureActive{false};
  std::atomic<int32_t> lastFrameIndex{-1};

  bool started = false;
  bool managedCaptureActive = false;
  uint32_t mode = kModeIdle;
  bool isIl2cpp = false;
  bool markerCaptureSupported = false;
  bool wrapperSkipping = false;
  bool luaModuleStarted = false;
  FrameEndHandler frameEndHandler = nullptr;
  int32_t pendingFrameIndex = -1;
  int64_t counterFrequency = 0;
  int64_t sampleClock = 0;
  IUnityProfilerCallbacks* profilerCallbacks = nullptr;

  // The id-map key; read by id-map writers on the background writer, so it
  // is replaced only under the "write" lock.
  bool hasIdMapKey = false;
  std::string idMapKey;

  // Set by exports the kit may call from any thread; read by capture on
  // runtime threads. In a cache line of their own, so that those writes
  // never take the line of the main thread's sample clock.
  alignas(64) std::atomic<bool> multiThread{false};
  std::atomic<bool> prEnabled{false};
  std::atomic<uint32_t> overheadMs{0};
};

// Constant-initialised, so it exists before any static constructor runs,
// and reached without a function call on the engine's hot paths.
extern constinit ProfilerSession gSession;
inline ProfilerSession& Session() { return gSession; }

// Puts every field back to its value at load. Tests only: a test binary
// runs many sessions in one process.
void ResetSessionForTesting();

// True on the thread the session takes as the game's main thread. Inline:
// every main-thread export asks first.
inline bool OnMainThread() {
  // Until the engine or a session names the main thread there is nothing a
  // call could race with.
  const uint32_t main = gSession.mainThreadId.load(std::memory_order_relaxed);
  return main == 0 || platform::CurrentThreadId() == main;
}

// Sets counterFrequency when it is still unknown; returns it.
int64_t EnsureCounterFrequency();

// Counter ticks to whole microseconds, truncating, without the overflow a
// plain ticks * 1,000,000 would reach after an hour on a GHz counter.
int64_t TicksToMicros(int64_t ticks, int64_t frequency);

// The "MT" setting, read once (-1 when absent).
int32_t MtSetting();

}  // namespace zym
