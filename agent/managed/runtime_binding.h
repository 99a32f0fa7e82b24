// Binding to the game's managed runtime (Mono or IL2CPP) by name at run
// time, once per process, and the runtime services the other parts of the
// agent call through the bound runtime's table (runtime_backend.h).
#pragma once

#include <cstdint>
#include <string>

#include "agent/managed/method_filter.h"

namespace zym {

// --- What session control calls -------------------------------------------

// Binds the chosen backend from the module at this UTF-8 path, once per
// process: later requests do not bind again and answer the first one's
// result. False for a null, empty or non-UTF-8 path, a module that does not
// load, one without the functions a bind needs, or a runtime without a
// domain; a failed bind writes one line naming the reason to standard
// error. Managed side's thread.
bool RequestRuntimeBind(const char* runtimeModulePath, bool isIl2cpp);

// Installs the bound runtime's profiler callbacks for the session mode
// (and, on Mono in mode 1, runs the warm-up). Nothing when no runtime is
// bound. Managed side's thread.
void InstallRuntimeHooks(uint32_t mode);

// The end of a session: the runtime's method capture and the events the
// session asked for off. Nothing when no runtime is bound. Managed side's
// thread.
void SwitchOffRuntimeHooks();

// The runtime's used and total heap bytes; false while no runtime is
// bound or it cannot report them. Any thread the runtime knows.
bool RuntimeHeapSizes(int64_t* used, int64_t* total);

// --- The early binding exports ---------------------------------------------

// hook_entry: binds Mono if no bind was attempted, then installs the
// injection hooks (Mono only). Managed side's thread.
void HookEntry(const char* runtimePath);
// PreLoad: binds, and on Mono in enter/leave mode switches method events
// on early. False when the bind failed. Managed side's thread.
bool PreLoadRuntime(const char* runtimePath, bool il2cpp);

// --- Runtime services -------------------------------------------------------

// True once a runtime is bound. Any thread.
bool RuntimeBound();

// Forgets the bind, so that the next request binds again (tests, which
// share one process). Main thread, with no callback of the agent's running.
void ForgetRuntimeBindForTesting();

// The bound runtime's name getters, for the method filter (all null
// before a bind).
const MethodServices& RuntimeMethodServices();

// The method's full name ("Namespace.Class:Method", with " (argtypes)"
// when signature is set and the runtime gives it) into name; false when it
// cannot be had. Any thread: on Mono a thread the runtime does not know
// (the tree writer's) never calls it, since that aborts the game; it gets
// the names that the main thread and runtime threads resolved before.
// IL2CPP attaches such a thread once (and detaches it when it ends).
bool RuntimeMethodFullName(uint64_t method, bool signature, std::string* name);

// Resolves a method's name now, so that the writers find it later. Called
// where the runtime may be called (capture on the main thread when a
// method gets its first node; allocation recording on runtime threads).
void NoteMethodName(uint64_t method);

// True when the calling thread may call the runtime: the main thread, a
// thread the runtime knows, or (IL2CPP) an agent thread attached now.
bool EnsureRuntimeThread();

}  // namespace zym
