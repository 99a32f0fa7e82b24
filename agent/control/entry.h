#pragma once

#include "agent/engine_api/plugin_api.h"

namespace zym {

void PluginLoad(IUnityInterfaces* interfaces);
void PluginUnload();
// Forgets the registrations with the engine, as a fresh load finds them.
// Tests only, with the engine's double reset alongside.
void ForgetRegistrationsForTesting();

// The create-thread callback: registered only to learn whether the engine
// offers the full profiler callback interface.
void NoOpThreadCallback(const UnityProfilerThreadDesc*, void*);

}  // namespace zym
