// The injection: at the first script message the game runs, the kit's
// wrapper assembly is loaded from its file into the game's domain and its
// static initializer is run.
#pragma once

#include <string>

#include "agent/managed/runtime_api.h"

namespace zym {

// The injection pair hook_entry installs. Runtime threads.
void InjectionEnter(void* prof, RtMethod* method);
void InjectionLeave(void* prof, RtMethod* method);

// The wrapper assembly file the injection loads; null or empty restores
// the default, "ZYMWrapper_Windows.dll" in the current folder. Any thread.
void SetWrapperAssemblyPath(const char* utf8Path);
std::string WrapperAssemblyPath();

}  // namespace zym
