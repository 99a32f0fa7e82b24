// No scripting runtime binding is built into this agent yet: nothing binds,
// and the session runs without managed capture.
#include "agent/managed/runtime_binding.h"

namespace zym {

bool RequestRuntimeBind(const char*, bool) { return false; }
void InstallRuntimeHooks(uint32_t) {}
bool EnterLeaveModeFlag() { return false; }
void DetachManagedMethodHooks() {}
bool RuntimeHeapSizes(int64_t*, int64_t*) { return false; }
void ResetMethodDepth() {}

}  // namespace zym
