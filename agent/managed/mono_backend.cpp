// The Mono backend: the bind by name, the runtime table's Mono services,
// and the profiler callbacks per session mode.
#include "agent/managed/mono_backend.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/managed/allocation_tracking.h"
#include "agent/managed/injection.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/runtime_backend.h"
#include "agent/managed/runtime_binding.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

MonoApi gMono;
std::atomic<bool> gEnterLeaveMode{false};

// The mask as the agent last set it: Mono 6.8 can neither report it nor
// act on it, and the instrumentation filter reads it on runtime threads.
std::atomic<int> gEventMask{kDefaultEventMask};
std::atomic<MethodEventFn> gEnterLeaveLeave{NoOpMethod};
bool gProfilerInstalled = false;

// Mono 6.8 instruments only what a filter asks for, and only methods
// compiled after it is set: ask for enter, leave, tail call and exception
// leave while the mask holds enter/leave events.
constexpr int kInstrumentEnter = 0x2;
constexpr int kInstrumentLeave = 0x8;
constexpr int kInstrumentTailCall = 0x20;
constexpr int kInstrumentExceptionLeave = 0x40;
int InstrumentationFilter(void*, RtMethod*) {
  if ((gEventMask.load(std::memory_order_relaxed) & kEventEnterLeave) == 0) return 0;
  return kInstrumentEnter | kInstrumentLeave | kInstrumentTailCall | kInstrumentExceptionLeave;
}

// A method left by an exception reaches only the exception callback: it
// goes to the same leave handler as a return, or the stacks drift.
void ExceptionLeaveRoute(void* prof, RtMethod* method) {
  gEnterLeaveLeave.load(std::memory_order_relaxed)(prof, method);
}

// --- Names -------------------------------------------------------------------

bool MonoFullName(uint64_t method, bool signature, std::string* name) {
  if (gMono.methodFullName == nullptr) return false;
  char* text = gMono.methodFullName(reinterpret_cast<RtMethod*>(uintptr_t(method)), signature ? 1 : 0);
  if (text == nullptr) return false;
  bool ok = true;
  try {
    name->assign(text);
  } catch (...) {
    CountDrop(DropCause::kException);
    ok = false;
  }
  if (gMono.free != nullptr) gMono.free(text);
  return ok;
}

// A Mono without mono_method_full_name: the same text from the getters,
// without a signature.
bool MonoComposedName(uint64_t method, bool, std::string* name) {
  return ComposeMethodName(Runtime().methodServices, method, name);
}

// A thread the runtime knows has a current domain; the agent's own threads
// are never announced to Mono (an attached thread must answer every
// collection's stop-the-world, even mid-write).
bool MonoKnowsThisThread() { return gMono.domainGet != nullptr && gMono.domainGet() != nullptr; }

// --- Liveness and the heap ---------------------------------------------------

uint32_t MonoTrack(RtObject* object) { return gMono.gchandleNewWeakref(object, 0); }
bool MonoAliveByHandle(const AllocationRecord& a, uint64_t address) {
  if (a.weakHandle == 0) return true;  // no handle could be had: never taken for dead
  return reinterpret_cast<uintptr_t>(gMono.gchandleGetTarget(a.weakHandle)) == address;
}
bool MonoAliveByQuery(const AllocationRecord&, uint64_t address) {
  return gMono.objectIsAlive(reinterpret_cast<RtObject*>(uintptr_t(address))) != 0;
}
void MonoUntrack(uint32_t handle) {
  if (handle != 0) gMono.gchandleFree(handle);
}

// Mono copies the stack from its own frames up to stackData while the
// region is entered; a sanitizer's redzones in this frame would read as
// overruns there.
__attribute__((no_sanitize_address)) void MonoCollect() {
  const int generation = gMono.gcMaxGeneration != nullptr ? gMono.gcMaxGeneration() : 0;
  if (gMono.threadsEnterGcUnsafeRegion != nullptr && gMono.threadsExitGcUnsafeRegion != nullptr) {
    void* stackData = nullptr;
    void* cookie = gMono.threadsEnterGcUnsafeRegion(&stackData);
    gMono.gcCollect(generation);
    gMono.threadsExitGcUnsafeRegion(cookie, &stackData);
  } else {
    gMono.gcCollect(generation);
  }
}

// --- Hooks -------------------------------------------------------------------

void SwitchMethodEventsOnEarly() {
  EnsureMonoProfilerInstalled();
  SetEventMask(CurrentEventMask() | kEventMethodBits);
}

void InstallMonoHooks(uint32_t mode) {
  ProfilerSession& s = Session();
  EnsureMonoProfilerInstalled();
  const AllocationTrackingHandlers h = AllocationHandlersForMode(mode);
  if (mode != kModeIdle && gMono.profilerInstallGc != nullptr && h.gc != nullptr)
    gMono.profilerInstallGc(h.gc, h.gcResize != nullptr ? h.gcResize : NoOpResize);
  const uint32_t sub = CpuSubMode();
  if (mode == kModeAllocation) {
    if (gMono.profilerInstallAllocation != nullptr && h.allocation != nullptr)
      gMono.profilerInstallAllocation(h.allocation);
    InstallEnterLeave(nullptr, nullptr);
    InstallMethodInvoke(nullptr, nullptr);
    InstallEnterLeave(h.shadowEnter, h.shadowLeave);
  } else if (mode == kModeSample) {
    if (gMono.profilerInstallMethodInvoke != nullptr) {
      InstallMethodInvoke(MethodEnter, MethodLeave);
    } else {
      InstallEnterLeave(MethodEnter, MethodLeave);
    }
  }
  int mask = CurrentEventMask() & ~kEventMethodBits;
  if (mode == kModeAllocation) {
    mask |= kEventEnterLeave | kEventAllocations;
  } else if (mode == kModeSample && sub != 3) {
    mask |= EnterLeaveModeFlag() ? kEventEnterLeave : kEventMethodInvoke;
  } else if (mode == kModeSample) {
    InstallMethodInvoke(nullptr, nullptr);
    InstallEnterLeave(nullptr, nullptr);
  }
  SetEventMask(mask);
  // Runtime wrapper methods are recognised by name and left out where
  // method events come as enter/leave pairs.
  if ((mode == kModeSample || mode == kModeCallTree) && EnterLeaveModeFlag()) s.wrapperSkipping = true;
  if (mode == kModeSample && EnterLeaveModeFlag() && sub != 3) {
    // The kit's own calls record nothing and teach the capture which
    // methods are the kit's.
    s.mode = kModeIdle;
    InstallEnterLeave(SdkMethodCollector, nullptr);
    RunWarmUpCalls();
    InstallEnterLeave(MethodEnter, MethodLeave);
    s.mode = kModeSample;
  }
}

void SwitchOffMonoMethodHooks() {
  SetEventMask(CurrentEventMask() & ~kEventMethodBits);
  InstallMethodInvoke(nullptr, nullptr);
  InstallEnterLeave(nullptr, nullptr);
}

void InstallMonoInjection() {
  SwitchMethodEventsOnEarly();
  if (gMono.profilerInstallMethodInvoke != nullptr) {
    InstallMethodInvoke(InjectionEnter, InjectionLeave);
  } else {
    InstallEnterLeave(InjectionEnter, InjectionLeave);
  }
}

void MonoPreLoad() {
  if (EnterLeaveModeFlag()) SwitchMethodEventsOnEarly();
}

}  // namespace

const MonoApi& Mono() { return gMono; }
bool EnterLeaveModeFlag() { return gEnterLeaveMode.load(std::memory_order_relaxed); }

RtDomain* MonoDomainNow() {
  RtDomain* d = gMono.domainGet != nullptr ? gMono.domainGet() : nullptr;
  if (d == nullptr && gMono.getRootDomain != nullptr) d = gMono.getRootDomain();
  return d;
}

BindFailure BindMonoBackend(const char* path, RuntimeBackend* b) {
  void* m = platform::LoadModule(path);
  if (m == nullptr) return BindFailure::kNoModule;
  MonoApi a;
  LookUp(m, "mono_profiler_install", a.profilerInstall);
  LookUp(m, "mono_profiler_set_events", a.profilerSetEvents);
  LookUp(m, "mono_profiler_get_events", a.profilerGetEvents);
  LookUp(m, "mono_profiler_install_enter_leave", a.profilerInstallEnterLeave);
  LookUp(m, "mono_profiler_install_method_invoke", a.profilerInstallMethodInvoke);
  LookUp(m, "mono_profiler_install_gc", a.profilerInstallGc);
  LookUp(m, "mono_profiler_install_allocation", a.profilerInstallAllocation);
  LookUp(m, "mono_profiler_install_exception", a.profilerInstallException);
  LookUp(m, "mono_profiler_create", a.profilerCreate);
  LookUp(m, "mono_profiler_set_call_instrumentation_filter_callback", a.profilerSetCallInstrumentationFilter);
  LookUp(m, "mono_domain_get", a.domainGet);
  LookUp(m, "mono_get_root_domain", a.getRootDomain);
  LookUp(m, "mono_domain_assembly_open", a.domainAssemblyOpen);
  LookUp(m, "mono_assembly_get_image", a.assemblyGetImage);
  LookUp(m, "mono_class_from_name", a.classFromName);
  LookUp(m, "mono_class_get_methods", a.classGetMethods);
  LookUp(m, "mono_runtime_invoke", a.runtimeInvoke);
  LookUp(m, "mono_string_new", a.stringNew);
  LookUp(m, "mono_get_byte_class", a.getByteClass);
  LookUp(m, "mono_array_new", a.arrayNew);
  LookUp(m, "mono_array_addr_with_size", a.arrayAddrWithSize);
  LookUp(m, "mono_method_get_class", a.methodGetClass);
  LookUp(m, "mono_class_get_name", a.classGetName);
  LookUp(m, "mono_class_get_namespace", a.classGetNamespace);
  LookUp(m, "mono_class_get_nesting_type", a.classGetNestingType);
  LookUp(m, "mono_method_get_name", a.methodGetName);
  LookUp(m, "mono_method_full_name", a.methodFullName);
  LookUp(m, "mono_free", a.free);
  LookUp(m, "mono_object_get_size", a.objectGetSize);
  LookUp(m, "mono_object_is_alive", a.objectIsAlive);
  LookUp(m, "mono_gchandle_new_weakref", a.gchandleNewWeakref);
  LookUp(m, "mono_gchandle_get_target", a.gchandleGetTarget);
  LookUp(m, "mono_gchandle_free", a.gchandleFree);
  LookUp(m, "mono_threads_enter_gc_unsafe_region", a.threadsEnterGcUnsafeRegion);
  LookUp(m, "mono_threads_exit_gc_unsafe_region", a.threadsExitGcUnsafeRegion);
  LookUp(m, "mono_gc_collect", a.gcCollect);
  LookUp(m, "mono_gc_max_generation", a.gcMaxGeneration);
  LookUp(m, "mono_gc_get_used_size", a.gcGetUsedSize);
  LookUp(m, "mono_gc_get_heap_size", a.gcGetHeapSize);
  // Without a profiler or a domain there is nothing to bind to.
  if (a.profilerInstall == nullptr || (a.domainGet == nullptr && a.getRootDomain == nullptr))
    return BindFailure::kNotARuntime;
  RuntimeBackend r;
  r.name = "Mono";
  r.methodServices = MethodServicesOf(a, a.classGetNestingType);
  // Every method node is named in the id map: without the runtime's full
  // name the getters compose it; without either there is no bind.
  if (a.methodFullName != nullptr) {
    r.methodFullName = MonoFullName;
  } else if (a.methodGetClass != nullptr && a.classGetName != nullptr && a.methodGetName != nullptr) {
    r.methodFullName = MonoComposedName;
  } else {
    return BindFailure::kMissingFunction;
  }
  gMono = a;
  RtDomain* domain = MonoDomainNow();
  if (domain == nullptr) {
    gMono = MonoApi{};
    return BindFailure::kNoDomain;
  }
  r.className = a.classGetName;
  r.mayCallFromThisThread = MonoKnowsThisThread;
  r.walkStack = WalkShadowStack;
  r.objectSize = a.objectGetSize;
  if (a.gchandleNewWeakref != nullptr && a.gchandleGetTarget != nullptr && a.gchandleFree != nullptr) {
    r.track = MonoTrack;
    r.alive = MonoAliveByHandle;
    r.untrack = MonoUntrack;
  } else if (a.objectIsAlive != nullptr) {
    r.alive = MonoAliveByQuery;
  }
  if (a.gcCollect != nullptr) r.collect = MonoCollect;
  r.heapUsed = a.gcGetUsedSize;
  r.heapTotal = a.gcGetHeapSize;
  r.installHooks = InstallMonoHooks;
  r.switchOffMethodHooks = SwitchOffMonoMethodHooks;
  r.switchOffHooks = SwitchOffMonoMethodHooks;
  r.installInjection = InstallMonoInjection;
  r.preLoad = MonoPreLoad;
  if (a.profilerInstallMethodInvoke == nullptr && a.profilerInstallEnterLeave != nullptr)
    gEnterLeaveMode.store(true, std::memory_order_relaxed);
  if (gMono.domainAssemblyOpen != nullptr) gMono.domainAssemblyOpen(domain, "UnityEngine");
  *b = r;
  return BindFailure::kNone;
}

// Mono's installers act on the profiler the last mono_profiler_install
// made; before that one exists they crash. Without it nothing of the
// agent's is installed, so there is nothing to replace either.
void InstallEnterLeave(MethodEventFn enter, MethodEventFn leave) {
  if (gMono.profilerInstallEnterLeave == nullptr || !gProfilerInstalled) return;
  if (enter == nullptr) enter = NoOpMethod;
  if (leave == nullptr) leave = NoOpMethod;
  gEnterLeaveLeave.store(leave, std::memory_order_relaxed);
  gMono.profilerInstallEnterLeave(enter, leave);
}

void InstallMethodInvoke(MethodEventFn enter, MethodEventFn leave) {
  if (gMono.profilerInstallMethodInvoke == nullptr || !gProfilerInstalled) return;
  gMono.profilerInstallMethodInvoke(enter != nullptr ? enter : NoOpMethod, leave != nullptr ? leave : NoOpMethod);
}

int CurrentEventMask() {
  if (gMono.profilerGetEvents != nullptr) return gMono.profilerGetEvents();
  return gEventMask.load(std::memory_order_relaxed);
}

void SetEventMask(int mask) {
  gEventMask.store(mask, std::memory_order_relaxed);
  if (gMono.profilerSetEvents != nullptr) gMono.profilerSetEvents(mask);
}

void EnsureMonoProfilerInstalled() {
  if (gProfilerInstalled || gMono.profilerInstall == nullptr) return;
  gProfilerInstalled = true;
  gMono.profilerInstall(ProfilerTokenAddress(), NoOpShutdown);
  if (gMono.profilerCreate != nullptr && gMono.profilerSetCallInstrumentationFilter != nullptr) {
    if (void* handle = gMono.profilerCreate(ProfilerTokenAddress()))
      gMono.profilerSetCallInstrumentationFilter(handle, InstrumentationFilter);
  }
  if (gMono.profilerInstallException != nullptr) gMono.profilerInstallException(nullptr, ExceptionLeaveRoute, nullptr);
}

}  // namespace zym
