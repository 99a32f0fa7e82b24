// No allocation and GC tracking is built into this agent yet: session
// modes install no allocation or GC handlers.
#include "agent/managed/runtime_binding.h"

namespace zym {

AllocationTrackingHandlers AllocationHandlersForMode(uint32_t) { return {}; }

}  // namespace zym
