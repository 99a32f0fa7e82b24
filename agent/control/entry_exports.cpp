// Entry points the engine calls, and the frame callback handed to it.
#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/control/entry.h"
#include "agent/base/session.h"
#include "agent/base/setup_config.h"
#include "agent/control/session_control.h"
#include "agent/device/hardware_stats.h"
#include "agent/markers/category_tables.h"
#include "agent/markers/marker_capture.h"
#include "agent/engine_api/plugin_api.h"
#include "agent/lua/lua_snapshot.h"
#include "agent/platform/platform.h"
#include "agent/screenshot/screenshot_agent.h"

namespace zym {
namespace {

// Whether our registrations are with the engine now; a second load while
// they are would register every callback twice.
bool gRegistered = false;

IUnityProfilerCallbacks* QueryProfilerCallbacks(IUnityInterfaces* interfaces) {
#if defined(_WIN32)
  if (interfaces->GetInterface == nullptr) return nullptr;
  return reinterpret_cast<IUnityProfilerCallbacks*>(
      interfaces->GetInterface(UnityInterfaceGUID{kProfilerCallbacksGuidHigh, kProfilerCallbacksGuidLow}));
#else
  // The by-value GUID travels differently in the engine's build and ours.
  if (interfaces->GetInterfaceSplit == nullptr) return nullptr;
  return reinterpret_cast<IUnityProfilerCallbacks*>(
      interfaces->GetInterfaceSplit(kProfilerCallbacksGuidHigh, kProfilerCallbacksGuidLow));
#endif
}

void OnProfilerFrame(void*) {
  ProfilerSession& s = Session();
  if (s.frameEndHandler != nullptr) GuardedVoid([&] { s.frameEndHandler(s.pendingFrameIndex); });
}

}  // namespace

void NoOpThreadCallback(const UnityProfilerThreadDesc*, void*) {}

void ForgetRegistrationsForTesting() { gRegistered = false; }

void PluginLoad(IUnityInterfaces* interfaces) {
  ProfilerSession& s = Session();
  s.mainThreadId.store(platform::CurrentThreadId(), std::memory_order_relaxed);
  SelectCategoryTables(SetupConfig::Instance().Get("stack_detail"));
  if (gRegistered || interfaces == nullptr) return;
  // Support is earned anew by each load whose registrations all succeed.
  s.markerCaptureSupported = false;
  IUnityProfilerCallbacks* callbacks = QueryProfilerCallbacks(interfaces);
  s.profilerCallbacks = callbacks;
  if (callbacks == nullptr) return;
  gRegistered = true;
  if (callbacks->RegisterCreateCategoryCallback(OnCreateCategory, nullptr) != 0) return;
  if (callbacks->RegisterCreateMarkerCallback(OnCreateMarker, nullptr) != 0) return;
  if (callbacks->RegisterFrameCallback(OnProfilerFrame, nullptr) != 0) return;
  if (callbacks->RegisterCreateThreadCallback(NoOpThreadCallback, nullptr) == 0) s.markerCaptureSupported = true;
}

namespace {

void WithdrawRegistrations() {
  ProfilerSession& s = Session();
  IUnityProfilerCallbacks* callbacks = s.profilerCallbacks;
  if (callbacks == nullptr || !gRegistered) return;
  // No frame callback comes any more: frames are finalised by SetFrameAtEnd
  // directly, and marker events stop.
  s.markerCaptureSupported = false;
  s.markerCaptureActive.store(false, std::memory_order_relaxed);
  DetachMarkerEvents(callbacks);
  callbacks->UnregisterCreateCategoryCallback(OnCreateCategory, nullptr);
  callbacks->UnregisterCreateMarkerCallback(OnCreateMarker, nullptr);
  callbacks->UnregisterFrameCallback(OnProfilerFrame, nullptr);
  callbacks->UnregisterCreateThreadCallback(NoOpThreadCallback, nullptr);
  gRegistered = false;
}

}  // namespace

// The library may be unmapped once this returns: the frame the engine's
// callback still owed is finalised, every file the agent holds is written
// out and closed, and the writer threads end.
void PluginUnload() {
  FinishPendingFrame();
  WithdrawRegistrations();
  // The screenshot capture's hold on the graphics device ends with us.
  ReleaseGraphicsDevice();
  // A memory snapshot's files, and the last frame's blocks, are written
  // whole before their files close.
  lua::WaitForSnapshotFiles();
  WaitForWriter();
  HardwareClose();
  CloseHeldFiles();
  StopWriters();
}

}  // namespace zym

// The load names the main thread; once one is named, a load or unload from
// another thread is refused (it would race the frame end and the marker
// tables).
void UnityPluginLoad(IUnityInterfaces* interfaces) {
  if (zym::MainThreadGate()) zym::GuardedVoid([&] { zym::PluginLoad(interfaces); });
}

void UnityPluginUnload() {
  if (zym::MainThreadGate()) zym::GuardedVoid(zym::PluginUnload);
}
