// The exports of the managed runtime binding, method capture and the
// method filter.
#include "agent/base/boundary.h"
#include "agent/managed/injection.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/method_filter.h"
#include "agent/managed/mono_backend.h"
#include "agent/managed/runtime_binding.h"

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

void AddFilter(const char* text, uint32_t list) {
  zym::GuardedVoid([&] { zym::AddFilterText(text, list); });
}
