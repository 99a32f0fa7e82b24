// The profiler callbacks installed per session mode, their switch-off, and
// the early binding exports.
#include <atomic>

#include "agent/base/session.h"
#include "agent/managed/injection.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/runtime_binding.h"

namespace zym {
namespace {

// The profiler is registered in idle mode too, and before the collection and allocation callbacks.
// No method callbacks are installed here, so DetachManagedMethodHooks has nothing to undo for
// IL2CPP.
void InstallIl2cppHooks(uint32_t mode) {
  const Il2cppApi& il = Il2cpp();
  if (il.profilerInstall != nullptr) il.profilerInstall(ProfilerTokenAddress(), NoOpShutdown);
  if (mode == kModeIdle) return;
  const AllocationTrackingHandlers h = AllocationHandlersForMode(mode);
  // A null resize callback crashes IL2CPP at the first heap growth.
  if (il.profilerInstallGc != nullptr && h.gc != nullptr)
    il.profilerInstallGc(h.gc, h.gcResize != nullptr ? h.gcResize : [](void*, int64_t) {});
  if (mode == kModeAllocation && il.profilerInstallAllocation != nullptr && h.allocation != nullptr)
    il.profilerInstallAllocation(h.allocation);
}

void InstallMonoHooks(uint32_t mode) {
  const MonoApi& mono = Mono();
  ProfilerSession& s = Session();
  EnsureMonoProfilerInstalled();
  const AllocationTrackingHandlers h = AllocationHandlersForMode(mode);
  if (mode != kModeIdle && mono.profilerInstallGc != nullptr && h.gc != nullptr)
    mono.profilerInstallGc(h.gc, h.gcResize != nullptr ? h.gcResize : [](void*, int64_t) {});
  const uint32_t sub = CpuSubMode();
  if (mode == kModeAllocation) {
    if (mono.profilerInstallAllocation != nullptr && h.allocation != nullptr)
      mono.profilerInstallAllocation(h.allocation);
    // HookEntry may have left the injection pair on either kind of event, so both are cleared
    // before the shadow handlers go in.
    InstallEnterLeave(nullptr, nullptr);
    InstallMethodInvoke(nullptr, nullptr);
    InstallEnterLeave(h.shadowEnter, h.shadowLeave);
  } else if (mode == kModeSample) {
    if (mono.profilerInstallMethodInvoke != nullptr) {
      InstallMethodInvoke(MethodEnter, MethodLeave);
    } else {
      InstallEnterLeave(MethodEnter, MethodLeave);
    }
  }
  // The method bits may still be set from the early exports, so they are dropped and each mode
  // adds back what it needs; idle adds none. Other events keep their bits.
  int mask = CurrentEventMask() & ~kEventMethodBits;
  if (mode == kModeAllocation) {
    mask |= kEventEnterLeave | kEventAllocations;
  } else if (mode == kModeSample && sub != 3) {
    mask |= EnterLeaveModeFlag() ? kEventEnterLeave : kEventMethodInvoke;
  } else if (mode == kModeSample) {
    // Sub-mode 3 samples without method capture: the pair installed above comes off again, and no
    // method bit is added.
    InstallMethodInvoke(nullptr, nullptr);
    InstallEnterLeave(nullptr, nullptr);
  }
  SetEventMask(mask);
  if (mode == kModeSample && EnterLeaveModeFlag() && sub != 3) {
    // The kit's own calls record nothing and teach the capture which
    // methods are the kit's.
    s.mode = kModeIdle;
    // Comes after SetEventMask, because the warm-up calls reach the collector only while enter
    // events are on.
    InstallEnterLeave(SdkMethodCollector, nullptr);
    RunWarmUpCalls();
    InstallEnterLeave(MethodEnter, MethodLeave);
    s.mode = kModeSample;
  }
}

// Mono decides while compiling a method whether to emit its enter/leave calls, so methods compiled
// before the events are on would stay silent.
void SwitchMethodEventsOnEarly() {
  EnsureMonoProfilerInstalled();
  SetEventMask(CurrentEventMask() | kEventMethodBits);
}

}  // namespace

void InstallRuntimeHooks(uint32_t mode) {
  if (Session().isIl2cpp) {
    if (Il2cppBound()) InstallIl2cppHooks(mode);
  } else if (MonoBound()) {
    InstallMonoHooks(mode);
  }
}

void DetachManagedMethodHooks() {
  if (!MonoBound()) return;
  // Events go off before their handlers are removed; bits outside the method group, such as those
  // for allocations, are left alone.
  SetEventMask(CurrentEventMask() & ~kEventMethodBits);
  InstallMethodInvoke(nullptr, nullptr);
  InstallEnterLeave(nullptr, nullptr);
}

void HookEntry(const char* runtimePath) {
  if (!RequestRuntimeBind(runtimePath, false)) return;
  // The request repeats the first bind's answer, so true can also mean that IL2CPP was bound
  // earlier.
  if (Session().isIl2cpp || !MonoBound()) return;
  SwitchMethodEventsOnEarly();
  if (Mono().profilerInstallMethodInvoke != nullptr) {
    InstallMethodInvoke(InjectionEnter, InjectionLeave);
  } else {
    InstallEnterLeave(InjectionEnter, InjectionLeave);
  }
}

bool PreLoadRuntime(const char* runtimePath, bool il2cpp) {
  if (!RequestRuntimeBind(runtimePath, il2cpp)) return false;
  if (EnterLeaveModeFlag() && !Session().isIl2cpp && MonoBound()) SwitchMethodEventsOnEarly();
  return true;
}

}  // namespace zym
