// The plug-in entry: what the engine's load and unload do.
#pragma once

#include "agent/engine_api/plugin_api.h"

namespace zym {

// Names the calling thread the main thread, picks the category tables and
// registers the create-category, create-marker and frame callbacks and the
// create-thread probe; marker capture is supported only when all four are
// accepted. A second load while registered registers nothing again; null
// interfaces only record the thread. No failure value: a refusal shows as
// markerCaptureSupported false. Main thread (the export's gate).
void PluginLoad(IUnityInterfaces* interfaces);
// Finalises the frame the engine's frame callback still owed, withdraws
// every registration, writes out and closes every file the agent holds and
// ends the writer threads, so that the library can be unmapped. Safe
// without a load, and twice. Main thread, not holding an agent lock.
void PluginUnload();
// Forgets the registrations with the engine, as a fresh load finds them.
// Tests only, with the engine's double reset alongside.
void ForgetRegistrationsForTesting();

// The create-thread callback: registered only to learn whether the engine
// offers the full profiler callback interface. Any engine thread.
void NoOpThreadCallback(const UnityProfilerThreadDesc*, void*);

}  // namespace zym
