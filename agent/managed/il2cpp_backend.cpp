// The IL2CPP backend: the bind by name, the runtime table's IL2CPP
// services, and the profiler callbacks per session mode. IL2CPP offers no
// method callbacks and no liveness service.
#include <string>

#include "agent/base/session.h"
#include "agent/managed/allocation_tracking.h"
#include "agent/managed/runtime_backend.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

Il2cppApi gIl2cpp;

// IL2CPP has no full-name function: the name is composed from the getters
// (the binding caches it).
bool Il2cppFullName(uint64_t method, bool, std::string* name) {
  return ComposeMethodName(Runtime().methodServices, method, name);
}

// An agent thread the agent attached to the runtime itself, detached when
// the thread ends.
struct AgentThreadAttachment {
  bool checked = false;
  bool usable = false;
  void* thread = nullptr;
  void (*detach)(void*) = nullptr;
  ~AgentThreadAttachment() {
    if (thread != nullptr && detach != nullptr) detach(thread);
  }
};

bool AttachThisThread() {
  thread_local AgentThreadAttachment t;
  if (t.checked) return t.usable;
  t.checked = true;
  if (gIl2cpp.threadAttach == nullptr) return t.usable = true;  // a runtime without threads to announce
  RtDomain* domain = gIl2cpp.domainGet();
  if (domain == nullptr) return false;
  t.thread = gIl2cpp.threadAttach(domain);
  t.detach = gIl2cpp.threadDetach;
  return t.usable = t.thread != nullptr;
}

void WalkIl2cppStack(ProfilingRecord& record) { gIl2cpp.currentThreadWalkFrameStack(Il2cppFrameCallback, &record); }

// IL2CPP's collector has one generation; 0 is what it reports as the
// oldest.
void Il2cppCollect() { gIl2cpp.gcCollect(0); }

// The events a mode needs: IL2CPP delivers no other.
int EventsForMode(uint32_t mode) {
  int events = 0;
  if (mode != kModeIdle) events |= kEventGc;
  if (mode == kModeAllocation) events |= kEventAllocations;
  return events;
}

void InstallIl2cppHooks(uint32_t mode) {
  if (gIl2cpp.profilerInstall != nullptr) gIl2cpp.profilerInstall(ProfilerTokenAddress(), NoOpShutdown);
  const AllocationTrackingHandlers h = AllocationHandlersForMode(mode);
  if (mode != kModeIdle) {
    // A null resize callback crashes IL2CPP at the first heap growth.
    if (gIl2cpp.profilerInstallGc != nullptr && h.gc != nullptr)
      gIl2cpp.profilerInstallGc(h.gc, h.gcResize != nullptr ? h.gcResize : NoOpResize);
    if (mode == kModeAllocation && gIl2cpp.profilerInstallAllocation != nullptr && h.allocation != nullptr)
      gIl2cpp.profilerInstallAllocation(h.allocation);
  }
  if (gIl2cpp.profilerSetEvents != nullptr) gIl2cpp.profilerSetEvents(EventsForMode(mode));
}

void SwitchOffIl2cppHooks() {
  if (gIl2cpp.profilerSetEvents != nullptr) gIl2cpp.profilerSetEvents(0);
}

}  // namespace

BindFailure BindIl2cppBackend(const char* path, RuntimeBackend* b) {
  void* m = platform::LoadModule(path);
  if (m == nullptr) return BindFailure::kNoModule;
  Il2cppApi a;
  LookUp(m, "il2cpp_profiler_install", a.profilerInstall);
  LookUp(m, "il2cpp_profiler_set_events", a.profilerSetEvents);
  LookUp(m, "il2cpp_profiler_install_gc", a.profilerInstallGc);
  LookUp(m, "il2cpp_profiler_install_allocation", a.profilerInstallAllocation);
  LookUp(m, "il2cpp_domain_get", a.domainGet);
  LookUp(m, "il2cpp_domain_assembly_open", a.domainAssemblyOpen);
  LookUp(m, "il2cpp_method_get_class", a.methodGetClass);
  LookUp(m, "il2cpp_method_get_name", a.methodGetName);
  LookUp(m, "il2cpp_class_get_name", a.classGetName);
  LookUp(m, "il2cpp_class_get_namespace", a.classGetNamespace);
  LookUp(m, "il2cpp_class_get_declaring_type", a.classGetDeclaringType);
  LookUp(m, "il2cpp_object_get_size", a.objectGetSize);
  LookUp(m, "il2cpp_gc_collect", a.gcCollect);
  LookUp(m, "il2cpp_gc_get_used_size", a.gcGetUsedSize);
  LookUp(m, "il2cpp_gc_get_heap_size", a.gcGetHeapSize);
  LookUp(m, "il2cpp_current_thread_walk_frame_stack", a.currentThreadWalkFrameStack);
  LookUp(m, "il2cpp_thread_attach", a.threadAttach);
  LookUp(m, "il2cpp_thread_detach", a.threadDetach);
  if (a.domainGet == nullptr) return BindFailure::kNotARuntime;
  // Method nodes are named from the getters; without them, nothing could be.
  if (a.methodGetClass == nullptr || a.methodGetName == nullptr || a.classGetName == nullptr)
    return BindFailure::kMissingFunction;
  RtDomain* domain = a.domainGet();
  if (domain == nullptr) return BindFailure::kNoDomain;
  gIl2cpp = a;
  RuntimeBackend r;
  r.name = "IL2CPP";
  r.methodFullName = Il2cppFullName;
  r.methodServices = MethodServicesOf(a, a.classGetDeclaringType);
  r.className = a.classGetName;
  r.mayCallFromThisThread = AttachThisThread;
  if (a.currentThreadWalkFrameStack != nullptr) r.walkStack = WalkIl2cppStack;
  r.objectSize = a.objectGetSize;
  if (a.gcCollect != nullptr) r.collect = Il2cppCollect;
  r.heapUsed = a.gcGetUsedSize;
  r.heapTotal = a.gcGetHeapSize;
  r.installHooks = InstallIl2cppHooks;
  r.switchOffHooks = SwitchOffIl2cppHooks;
  if (a.domainAssemblyOpen != nullptr) a.domainAssemblyOpen(domain, "UnityEngine");
  *b = r;
  return BindFailure::kNone;
}

}  // namespace zym
