// The Lua call hooks: Lua calls and returns become nodes of the main
// thread's sample tree (call-tree mode) or custom samples (samples mode).
// Main thread only; events of other threads are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/lua/lua_api.h"

namespace zym::lua {

// The hook installed for a version: the stack-matching hook for 5.1 and
// LuaJIT, the marker hook for 5.2 to 5.4.
Hook HookFor(int32_t version);

// Puts a watch on the allocator of L's Lua universe (it forwards every
// call to the game's allocator): a function's address is trusted to hold
// the same function only until a block at that address is freed, which no
// reuse of the address can skip. Without a watch (a library that cannot
// give its allocator, or one the game replaced) every call checks the
// function's definition instead. Main thread.
void WatchFrees(State* L);

// Gives L's universe its own allocator back, so that the game sees it
// between runs (a universe hooked through another main state earlier keeps
// its forwarding watch). Main thread.
void UnwatchFrees(State* L);

// Hooks record only while this is set (a coroutine keeps the hook it
// inherited after the main state's hook is removed).
void SetHooksLive(bool live);

// The per-frame reset: the token stack is emptied, and the marker stack
// too when nothing runs on the main state any more.
void ResetHookStacksForFrame(State* mainState);

// The display name of a function: its name (or "unknown"), cut to 49
// characters from 50 on, "@", then "<short_src>:<linedefined>" or
// "unknown:-1" without a source. Bounded at any input length.
std::string DisplayName(const char* name, const char* shortSrc, size_t shortSrcCapacity, int32_t lineDefined);

// Sizes of the hook's own stacks, for tests.
size_t TokenStackDepth();
size_t MarkerStackDepth();

// Forgets the functions, stacks and allocator watches of earlier runs.
// Tests only (ResetLuaForTesting), with no hooked state left.
void ResetHooksForTesting();

}  // namespace zym::lua
