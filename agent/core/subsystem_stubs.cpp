// Stand-ins for subsystems that are not built yet: every answer is "not
// available" and nothing is recorded.
#include "agent/core/subsystem_hooks.h"
#include "agent/managed/runtime_binding.h"

namespace zym {

// Allocation and GC tracking: no handlers yet, so modes install none.
AllocationTrackingHandlers AllocationHandlersForMode(uint32_t) { return {}; }


void LuaModuleStart() {}
void LuaModuleStop() {}
void LuaModuleOnFrameEnd() {}
int32_t LuaMode() { return 0; }

}  // namespace zym
