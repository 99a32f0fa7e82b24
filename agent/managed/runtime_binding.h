// Binding to the game's managed runtime (Mono or IL2CPP) by name at run
// time, the profiler hooks installed per session mode, and the runtime
// services the other parts of the agent call once a runtime is bound.
#pragma once

#include <cstdint>
#include <string>

#include "agent/instrumentation/method_filter.h"
#include "agent/managed/runtime_api.h"

namespace zym {

// --- What session control calls -------------------------------------------

// Binds the chosen backend from the module at this UTF-8 path, once per
// process: later requests do not bind again and answer the first one's
// result. False for a null, empty or non-UTF-8 path, a module that does not
// load, one without the functions a bind needs, or a runtime without a
// domain. Managed side's thread.
bool RequestRuntimeBind(const char* runtimeModulePath, bool isIl2cpp);

// Installs the runtime's profiler callbacks for the session mode (and, on
// Mono in mode 1, runs the warm-up). Nothing when no runtime is bound.
// Managed side's thread.
void InstallRuntimeHooks(uint32_t mode);

// True when the Mono runtime offers enter/leave callbacks but no
// method-invoke callbacks. Any thread.
bool EnterLeaveModeFlag();

// Switches method capture off on Mono: method events out of the mask, the
// no-op callback in place of the method-invoke and enter/leave callbacks.
// Managed side's thread.
void DetachManagedMethodHooks();

// The runtime's used and total heap bytes; false while no runtime is
// bound or it cannot report them. Any thread the runtime knows.
bool RuntimeHeapSizes(int64_t* used, int64_t* total);

// --- The early binding exports ---------------------------------------------

// Binds Mono if no bind was attempted, then installs the injection hooks.
void HookEntry(const char* runtimePath);
// Binds, and on Mono in enter/leave mode switches method events on early.
bool PreLoadRuntime(const char* runtimePath, bool il2cpp);

// The wrapper assembly file the injection loads; null or empty restores
// the default, "ZYMWrapper_Windows.dll" in the current folder. Any thread.
void SetWrapperAssemblyPath(const char* utf8Path);
std::string WrapperAssemblyPath();

// --- Runtime services -------------------------------------------------------

bool MonoBound();
bool Il2cppBound();

// Method -> class, class -> namespace and name, method -> name, bound to
// the runtime (all null before a bind). For the method filter.
const MethodServices& RuntimeMethodServices();

// The method's full name ("Namespace.Class:Method", with " (argtypes)"
// when signature is set) into name; false when it cannot be had. Any
// thread: on Mono a thread the runtime does not know (the tree writer's)
// never calls it, since that aborts the game; it gets the names that the
// main thread and runtime threads resolved before. IL2CPP attaches such a
// thread once (and detaches it when it ends).
bool RuntimeMethodFullName(uint64_t method, bool signature, std::string* name);

// Resolves a method's name now, so that the writers find it later. Called
// by capture on the main thread when a method gets its first node.
void NoteMethodName(uint64_t method);

// True when the calling thread may call the runtime: the main thread, a
// thread the runtime knows, or (IL2CPP) an agent thread attached now.
bool EnsureRuntimeThread();

// The no-op callbacks that stand in wherever a callback is switched off:
// upstream Mono jumps through a null callback.
void NoOpShutdown(void* prof);
void NoOpMethod(void* prof, RtMethod* method);

// Installs an enter/leave or method-invoke pair, with the no-op callback
// for a null one; nothing when the installer is missing. A method left by
// an exception reaches the installed enter/leave leave callback too.
void InstallEnterLeave(MethodEventFn enter, MethodEventFn leave);
void InstallMethodInvoke(MethodEventFn enter, MethodEventFn leave);

// The event mask as the agent last set it (the runtime's own when it can
// report it), and setting it.
int CurrentEventMask();
void SetEventMask(int mask);

// mono_profiler_install with the agent's token, once per process: upstream
// Mono makes a new profiler on every call and keeps the old callbacks.
void EnsureMonoProfilerInstalled();

// The profiler argument handed to every install function.
void* ProfilerTokenAddress();

// --- Provided by allocation tracking ---------------------------------------

// The handlers session modes install for allocation and GC tracking; null
// members are not installed.
struct AllocationTrackingHandlers {
  GcEventFn gc = nullptr;
  GcResizeFn gcResize = nullptr;
  AllocationFn allocation = nullptr;
  MethodEventFn shadowEnter = nullptr;  // mode 2's shadow-stack push and pop
  MethodEventFn shadowLeave = nullptr;
};
AllocationTrackingHandlers AllocationHandlersForMode(uint32_t mode);

}  // namespace zym
