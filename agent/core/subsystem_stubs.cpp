// Stand-ins for subsystems that are not built yet: every answer is "not
// available" and nothing is recorded.
#include "agent/core/subsystem_hooks.h"

namespace zym {

bool RequestRuntimeBind(const char*, bool) { return false; }
void InstallRuntimeHooks(uint32_t) {}
bool EnterLeaveModeFlag() { return false; }
void DetachManagedMethodHooks() {}
namespace {
bool (*gHeapSizesForTesting)(int64_t*, int64_t*) = nullptr;
}
void SetRuntimeHeapSizesForTesting(bool (*query)(int64_t*, int64_t*)) { gHeapSizesForTesting = query; }
bool RuntimeHeapSizes(int64_t* used, int64_t* total) {
  return gHeapSizesForTesting != nullptr && gHeapSizesForTesting(used, total);
}

}  // namespace zym
