// The Lua module: its settings, binding to the game's Lua library, the
// call hook's installation and the per-frame Lua heap record. Everything
// here runs on the game's main thread.
#pragma once

#include <cstdint>

namespace zym {

// Binds the Lua library named by the settings and installs the call hook
// for the Lua mode; leaves the module not running when there is no Lua
// library. Called by StartProfilerOn when it is asked to start Lua.
void LuaModuleStart();

// Removes the call hook and the allocator watch of the main state; the Lua
// files stay open.
void LuaModuleStop();

// The frame end's Lua step: the heap record every 30 frames and the hook's
// per-frame reset. Nothing unless the module is running.
void LuaModuleOnFrameEnd();

// 0 off, 1 Lua calls as custom samples, 65535 Lua calls as the main
// thread's call tree.
int32_t LuaMode();

// Puts the Lua module, its hooks' state and the snapshot names back as a
// fresh load finds them, once the files are closed and every state the
// hooks saw is gone. Tests only: a test binary runs many sessions, each
// with its own Lua runtime, in one process.
void ResetLuaForTesting();

}  // namespace zym
