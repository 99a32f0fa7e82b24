// The Lua module as session control and the frame end see it. Main thread.
#pragma once

#include <cstdint>

namespace zym {

void LuaModuleStart();
void LuaModuleStop();
// The module's per-frame work (heap record, snapshots).
void LuaModuleOnFrameEnd();
// The Lua profiling mode set by the managed side; 0 when off.
int32_t LuaMode();

}  // namespace zym
