// Session control: start, stop and the id-map key. Main thread only (the
// exports gate first), none holding an agent lock.
#pragma once

#include <cstdint>

namespace zym {

// Starts a session in the mode deepProfile and captureFlag give, names the
// calling thread the main thread, and binds the runtime at
// runtimeModulePath when one is given (installing its hooks for the
// modes that need them). False when no runtime was bound; the session runs
// all the same (on the engine-marker path of sample mode it still counts as
// managed capture).
bool StartProfiler(const char* runtimeModulePath, bool deepProfile, uint8_t captureFlag, bool isIl2cpp,
                   bool startLua);
// Finalises the frame still owed by the engine's callback, detaches the
// marker and method hooks, waits for the writers, closes every channel and
// reports the drop counts once on standard error. No failure value.
void StopProfiler();
// Finalises the frame SetFrameAtEnd announced to the engine's frame
// callback when that callback has not come yet (nothing otherwise).
void FinishPendingFrame();
// Sets the id-map key (null or empty: plain maps) under the "write" lock.
void SetIdMapKey(const char* text);

}  // namespace zym
