// One table of the bound runtime's services, filled once by the bind for
// Mono (mono_backend.cpp) or IL2CPP (il2cpp_backend.cpp). The rest of the
// agent calls the runtime only through it, so a further runtime is one more
// backend file and no branch elsewhere. A null member is a service the
// runtime does not offer; every caller checks.
#pragma once

#include <cstdint>
#include <string>

#include "agent/calltree/profiling_record.h"
#include "agent/managed/method_filter.h"
#include "agent/managed/object_map.h"
#include "agent/managed/runtime_api.h"
#include "agent/platform/platform.h"

namespace zym {

struct RuntimeBackend {
  const char* name = nullptr;  // "Mono", "IL2CPP"; null while none is bound

  // --- Names ---
  // The method's full name ("Namespace.Outer/Class:Method", with
  // " (argtypes)" when signature is set and the runtime can give it). Only
  // on a thread that may call the runtime (EnsureRuntimeThread).
  bool (*methodFullName)(uint64_t method, bool signature, std::string* name) = nullptr;
  // The runtime's name getters, for the method filter.
  MethodServices methodServices{};
  const char* (*className)(RtClass* klass) = nullptr;

  // --- Threads ---
  // Whether the calling thread, not the main thread, may call the runtime
  // (IL2CPP attaches an agent thread here).
  bool (*mayCallFromThisThread)() = nullptr;

  // --- Allocations and the heap ---
  // Fills the record's frame list with the calling thread's stack,
  // innermost first. Null: allocations are not recorded.
  void (*walkStack)(ProfilingRecord& record) = nullptr;
  uint32_t (*objectSize)(RtObject* object) = nullptr;
  // Liveness: a weak handle taken at the allocation, asked after each
  // collection, freed with the record. Without alive there is no sweep.
  uint32_t (*track)(RtObject* object) = nullptr;
  bool (*alive)(const AllocationRecord& record, uint64_t address) = nullptr;
  void (*untrack)(uint32_t weakHandle) = nullptr;
  // A full collection, asked for from the main thread inside a managed call.
  void (*collect)() = nullptr;
  int64_t (*heapUsed)() = nullptr;
  int64_t (*heapTotal)() = nullptr;

  // --- Hooks ---
  // Installs the profiler callbacks a session mode needs. Managed side's
  // thread.
  void (*installHooks)(uint32_t mode) = nullptr;
  // Method capture off (WinProfileCPU(3)); null where there is none.
  void (*switchOffMethodHooks)() = nullptr;
  // The end of a session: the events the session asked for off.
  void (*switchOffHooks)() = nullptr;
  // hook_entry's injection and PreLoad's early method events; null where
  // the runtime has neither.
  void (*installInjection)() = nullptr;
  void (*preLoad)() = nullptr;
};

// The bound runtime's table; every member null before a bind and after a
// failed one. Written once by the bind on the managed side's thread before
// any callback is installed, only read afterwards.
const RuntimeBackend& Runtime();

// Why a bind failed, for the one line the user sees.
enum class BindFailure { kNone, kBadPath, kNoModule, kNotARuntime, kMissingFunction, kNoDomain };

// The backends' binds, one per backend file (mono_backend.cpp,
// il2cpp_backend.cpp): fill backend from the module at path, or say why
// not. The binding calls the one chosen, once per process.
BindFailure BindMonoBackend(const char* path, RuntimeBackend* backend);
BindFailure BindIl2cppBackend(const char* path, RuntimeBackend* backend);

// What the binding (runtime_binding.cpp) offers the backends:

// Binds a runtime function by name; null when the module lacks it.
template <class Fn>
void LookUp(void* module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(platform::FindSymbol(module, name));
}

// The method filter's getters from a runtime's own, which have the same
// shapes on every runtime; nesting is the runtime's declaring-class getter.
template <class Api>
MethodServices MethodServicesOf(const Api& a, RtClass* (*nesting)(RtClass*)) {
  MethodServices s{};
  s.methodClass = reinterpret_cast<const void* (*)(const void*)>(a.methodGetClass);
  s.className = reinterpret_cast<const char* (*)(const void*)>(a.classGetName);
  s.classNamespace = reinterpret_cast<const char* (*)(const void*)>(a.classGetNamespace);
  s.classNesting = reinterpret_cast<const void* (*)(const void*)>(nesting);
  s.methodName = reinterpret_cast<const char* (*)(const void*)>(a.methodGetName);
  return s;
}

// "Namespace.Outer/Class:Method" from the name getters, the namespace
// being the outermost declaring class's (a nested class has none of its
// own); false when a getter is missing or answers null.
bool ComposeMethodName(const MethodServices& services, uint64_t method, std::string* name);

// The no-op callbacks that stand in wherever a callback is switched off:
// upstream Mono jumps through a null callback.
void NoOpShutdown(void* prof);
void NoOpMethod(void* prof, RtMethod* method);
void NoOpResize(void* prof, int64_t newSize);

// The profiler argument handed to every install function.
void* ProfilerTokenAddress();

}  // namespace zym
