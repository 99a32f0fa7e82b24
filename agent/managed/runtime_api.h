// Our own declarations of the Mono and IL2CPP functions the agent reaches,
// bound by name from the runtime module at run time. Every pointer may be
// null (the module does not export the name), so every call site checks it.
#pragma once

#include <cstdint>

namespace zym {

// Runtime handles stay opaque.
using RtMethod = void;
using RtClass = void;
using RtObject = void;
using RtDomain = void;

using ProfilerShutdownFn = void (*)(void* prof);
using MethodEventFn = void (*)(void* prof, RtMethod* method);
using GcEventFn = void (*)(void* prof, int event, int generation);
using GcResizeFn = void (*)(void* prof, int64_t newSize);
using AllocationFn = void (*)(void* prof, RtObject* object, RtClass* klass);
using ExceptionThrowFn = void (*)(void* prof, RtObject* exception);
using ExceptionClauseFn = void (*)(void* prof, RtMethod* method, int type, int number);
using InstrumentationFilterFn = int (*)(void* prof, RtMethod* method);

struct MonoApi {
  // Profiler, legacy family.
  void (*profilerInstall)(void*, ProfilerShutdownFn) = nullptr;
  void (*profilerSetEvents)(int) = nullptr;
  int (*profilerGetEvents)() = nullptr;
  void (*profilerInstallEnterLeave)(MethodEventFn, MethodEventFn) = nullptr;
  void (*profilerInstallMethodInvoke)(MethodEventFn, MethodEventFn) = nullptr;
  void (*profilerInstallGc)(GcEventFn, GcResizeFn) = nullptr;
  void (*profilerInstallAllocation)(AllocationFn) = nullptr;
  void (*profilerInstallException)(ExceptionThrowFn, MethodEventFn, ExceptionClauseFn) = nullptr;
  // Profiler, handle family: only for asking for call instrumentation.
  void* (*profilerCreate)(void*) = nullptr;
  void (*profilerSetCallInstrumentationFilter)(void*, InstrumentationFilterFn) = nullptr;
  // Domains, assemblies, classes, methods.
  RtDomain* (*domainGet)() = nullptr;
  RtDomain* (*getRootDomain)() = nullptr;
  void* (*domainAssemblyOpen)(RtDomain*, const char*) = nullptr;
  void* (*assemblyGetImage)(void*) = nullptr;
  RtClass* (*classFromName)(void*, const char*, const char*) = nullptr;
  RtMethod* (*classGetMethods)(RtClass*, void**) = nullptr;
  RtObject* (*runtimeInvoke)(RtMethod*, void*, void**, RtObject**) = nullptr;
  RtObject* (*stringNew)(RtDomain*, const char*) = nullptr;
  RtClass* (*getByteClass)() = nullptr;
  RtObject* (*arrayNew)(RtDomain*, RtClass*, uintptr_t) = nullptr;
  char* (*arrayAddrWithSize)(RtObject*, int, uintptr_t) = nullptr;
  // Services.
  RtClass* (*methodGetClass)(RtMethod*) = nullptr;
  const char* (*classGetName)(RtClass*) = nullptr;
  const char* (*classGetNamespace)(RtClass*) = nullptr;
  RtClass* (*classGetNestingType)(RtClass*) = nullptr;
  const char* (*methodGetName)(RtMethod*) = nullptr;
  char* (*methodFullName)(RtMethod*, int) = nullptr;
  void (*free)(void*) = nullptr;
  uint32_t (*objectGetSize)(RtObject*) = nullptr;
  int (*objectIsAlive)(RtObject*) = nullptr;
  // Weak handles: how allocation tracking learns which objects died.
  uint32_t (*gchandleNewWeakref)(RtObject*, int trackResurrection) = nullptr;
  RtObject* (*gchandleGetTarget)(uint32_t) = nullptr;
  void (*gchandleFree)(uint32_t) = nullptr;
  // A collection asked for from native code called by managed code (a
  // P/Invoke leaves the thread in the runtime's blocking state, which the
  // collector's stop-the-world cannot start from).
  void* (*threadsEnterGcUnsafeRegion)(void** stackData) = nullptr;
  void (*threadsExitGcUnsafeRegion)(void* cookie, void** stackData) = nullptr;
  void (*gcCollect)(int) = nullptr;
  int (*gcMaxGeneration)() = nullptr;
  int64_t (*gcGetUsedSize)() = nullptr;
  int64_t (*gcGetHeapSize)() = nullptr;
};

using StackFrameFn = void (*)(const void* frameInfo, void* user);

struct Il2cppApi {
  void (*profilerInstall)(void*, ProfilerShutdownFn) = nullptr;
  // IL2CPP delivers only the events whose flags are set here.
  void (*profilerSetEvents)(int) = nullptr;
  void (*profilerInstallGc)(GcEventFn, GcResizeFn) = nullptr;
  void (*profilerInstallAllocation)(AllocationFn) = nullptr;
  RtDomain* (*domainGet)() = nullptr;
  void* (*domainAssemblyOpen)(RtDomain*, const char*) = nullptr;
  RtClass* (*methodGetClass)(RtMethod*) = nullptr;
  const char* (*methodGetName)(RtMethod*) = nullptr;
  const char* (*classGetName)(RtClass*) = nullptr;
  const char* (*classGetNamespace)(RtClass*) = nullptr;
  RtClass* (*classGetDeclaringType)(RtClass*) = nullptr;
  uint32_t (*objectGetSize)(RtObject*) = nullptr;
  void (*gcCollect)(int) = nullptr;
  int64_t (*gcGetUsedSize)() = nullptr;
  int64_t (*gcGetHeapSize)() = nullptr;
  void (*currentThreadWalkFrameStack)(StackFrameFn, void*) = nullptr;
  // Agent threads that call into the runtime.
  void* (*threadAttach)(RtDomain*) = nullptr;
  void (*threadDetach)(void*) = nullptr;
};

// Profiler event bits.
constexpr int kEventAllocations = 0x80;
constexpr int kEventGc = 0x100;
constexpr int kEventEnterLeave = 0x1000;
constexpr int kEventMethodInvoke = 0x10000;
constexpr int kEventMethodBits = kEventEnterLeave | kEventMethodInvoke;
// Stands in for the current mask when the runtime cannot report it.
constexpr int kDefaultEventMask = kEventAllocations | kEventGc;

}  // namespace zym
