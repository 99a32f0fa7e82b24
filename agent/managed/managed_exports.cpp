// The exports of the managed runtime binding and method capture.
#include "agent/base/boundary.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/runtime_binding.h"
#include "agent/platform/platform.h"

void hook_entry(const char* runtimePath) {
  if (!zym::MainThreadGate()) return;
  zym::GuardedVoid([&] { zym::HookEntry(runtimePath); });
}

bool PreLoad(const char* runtimePath, bool il2cpp) {
  if (!zym::MainThreadGate()) return false;
  return zym::Guarded([&] { return zym::PreLoadRuntime(runtimePath, il2cpp); });
}

bool MonoEnterLeave() { return zym::EnterLeaveModeFlag(); }

void WinProfileCPU(uint32_t subMode) {
  if (!zym::MainThreadGate()) return;
  zym::GuardedVoid([&] { zym::ProfileCpu(subMode); });
}

void SetWrapperAssembly(const char* path) { zym::SetWrapperAssemblyPath(path); }
