// The scripting runtime (Mono or IL2CPP) as session control and the frame
// end see it: binding, the hooks of a session mode, and the heap sizes.
// Main thread.
#pragma once

#include <cstdint>

namespace zym {

// Binds the runtime from the module at this path, once per process; false
// when nothing is bound.
bool RequestRuntimeBind(const char* runtimeModulePath, bool isIl2cpp);

// Installs the runtime hooks a session mode needs; nothing when unbound.
void InstallRuntimeHooks(uint32_t mode);

// True when the bound runtime reports method enter/leave events.
bool EnterLeaveModeFlag();

// Switches method capture off.
void DetachManagedMethodHooks();

// The runtime's used and total heap sizes in bytes; false while unbound.
bool RuntimeHeapSizes(int64_t* used, int64_t* total);

// The frame end cuts off the method nesting of the frame.
void ResetMethodDepth();

}  // namespace zym
