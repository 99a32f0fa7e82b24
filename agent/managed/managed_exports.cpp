// The exports of the managed runtime binding and method capture.
#include "agent/core/boundary.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/runtime_binding.h"
#include "agent/platform/platform.h"

ZYM_EXPORT void hook_entry(const char* runtimePath) {
  zym::GuardedVoid([&] { zym::HookEntry(runtimePath); });
}

ZYM_EXPORT bool PreLoad(const char* runtimePath, bool il2cpp) {
  return zym::Guarded([&] { return zym::PreLoadRuntime(runtimePath, il2cpp); });
}

ZYM_EXPORT bool MonoEnterLeave() { return zym::EnterLeaveModeFlag(); }

ZYM_EXPORT void WinProfileCPU(uint32_t subMode) {
  zym::GuardedVoid([&] { zym::ProfileCpu(subMode); });
}

ZYM_EXPORT void SetWrapperAssembly(const char* path) { zym::SetWrapperAssemblyPath(path); }
