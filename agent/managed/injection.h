// The injection: at the first script message the game runs, the kit's
// wrapper assembly is loaded from its file into the game's domain and its
// static initializer is run.
#pragma once

#include "agent/managed/runtime_api.h"

namespace zym {

// The injection pair hook_entry installs. Runtime threads.
void InjectionEnter(void* prof, RtMethod* method);
void InjectionLeave(void* prof, RtMethod* method);

// True once an injection has begun.
bool InjectionBegun();

}  // namespace zym
