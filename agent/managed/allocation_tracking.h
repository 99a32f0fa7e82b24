// Managed allocations along call stacks: the shadow stacks kept from the
// runtime's enter/leave events (Mono) or the runtime's frame walker
// (IL2CPP), the allocation handler counting each new object along its
// paths in the allocating thread's record, the GC handler ("GC.Collect"
// regions in sample mode, the sweep of dead objects in allocation mode)
// and the census of DumpObjectMap.
#pragma once

#include <cstdint>

#include "agent/calltree/profiling_record.h"
#include "agent/managed/object_map.h"
#include "agent/managed/runtime_api.h"

namespace zym {

// The runtime services allocation recording uses, copied from the bound
// runtime's table by the handlers. Null members are missing services.
struct AllocationServices {
  uint32_t (*objectSize)(RtObject* object) = nullptr;
  // Fills the record's frame list with the calling thread's stack,
  // innermost first. Null: allocations are not recorded.
  void (*walk)(ProfilingRecord& record) = nullptr;
  // Liveness: a weak handle taken at the allocation, asked after each
  // collection, freed with the record. Without alive there is no sweep.
  uint32_t (*track)(RtObject* object) = nullptr;
  bool (*alive)(const AllocationRecord& record, uint64_t address) = nullptr;
  void (*untrack)(uint32_t weakHandle) = nullptr;
};
void SetAllocationServicesForTesting(const AllocationServices& services);

// The handlers session modes install for allocation and GC tracking; null
// members are not installed.
struct AllocationTrackingHandlers {
  GcEventFn gc = nullptr;
  GcResizeFn gcResize = nullptr;
  AllocationFn allocation = nullptr;
  MethodEventFn shadowEnter = nullptr;  // mode 2's shadow-stack push and pop
  MethodEventFn shadowLeave = nullptr;
};
// The handlers for the mode, which they then act for; the services are
// taken from the bound runtime at the first call after the bind. Managed
// side's thread, before the runtime's installers are called.
AllocationTrackingHandlers AllocationHandlersForMode(uint32_t mode);

// Shadow stacks: the deepest a stack records; enters beyond it are only
// counted, so that their leaves still pair up.
constexpr uint32_t kMaxShadowDepth = 4096;
void ShadowPush(RtMethod* method);
void ShadowPop(RtMethod* method);
// The calling thread's stack depth as recorded (tests).
uint32_t ShadowDepthForTesting();
// Mono's stack walk: the calling thread's shadow stack, innermost first.
void WalkShadowStack(ProfilingRecord& record);
// IL2CPP's frame callback: frameInfo begins with the method handle.
void Il2cppFrameCallback(const void* frameInfo, void* record);

// Counts one new object (size and class) along the calling thread's stack
// into the record: once per object, in the object map until found dead.
// Runtime threads; takes the record's "tree" and "objmap" locks.
void RecordAllocation(ProfilingRecord& record, RtObject* object, RtClass* klass);

// Runs the sweep that a collection left pending: every object found dead
// leaves its object map and is taken off its cumulative leaf's value2 and
// count2. Any runtime thread outside the runtime's GC callbacks.
void RunPendingSweep();
// Counts a collection and marks its sweep as due (what the GC handler
// does; for tests).
void RequestSweep();

// DumpObjectMap: a full collection, the sweep, then the census file.
// Main thread, from inside a managed call on Mono.
void DumpObjectMapTo(const char* path);

}  // namespace zym
