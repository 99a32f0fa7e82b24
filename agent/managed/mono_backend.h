// The Mono backend: what only Mono offers (method callbacks and their
// event mask, the injection's and warm-up's managed calls), for the parts
// of the agent that exist for Mono alone. Everything else goes through
// the runtime table (runtime_backend.h).
#pragma once

#include "agent/managed/runtime_api.h"

namespace zym {

// The bound Mono functions; all null unless Mono is bound.
const MonoApi& Mono();

// True when the bound Mono offers enter/leave callbacks but no
// method-invoke callbacks. Any thread.
bool EnterLeaveModeFlag();

// The current domain, or the root domain; null when neither exists.
RtDomain* MonoDomainNow();

// Installs an enter/leave or method-invoke pair, with the no-op callback
// for a null one; nothing when the installer is missing or no profiler was
// installed yet. A method left by an exception reaches the installed
// enter/leave leave callback too. Managed side's thread.
void InstallEnterLeave(MethodEventFn enter, MethodEventFn leave);
void InstallMethodInvoke(MethodEventFn enter, MethodEventFn leave);

// The event mask as the agent last set it (the runtime's own when it can
// report it), and setting it.
int CurrentEventMask();
void SetEventMask(int mask);

// mono_profiler_install with the agent's token, once per process: upstream
// Mono makes a new profiler on every call and keeps the old callbacks.
void EnsureMonoProfilerInstalled();

}  // namespace zym
