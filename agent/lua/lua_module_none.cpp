// No Lua module is built into this agent yet: Lua profiling stays off.
#include "agent/lua/lua_module.h"

namespace zym {

void LuaModuleStart() {}
void LuaModuleStop() {}
void LuaModuleOnFrameEnd() {}
int32_t LuaMode() { return 0; }

}  // namespace zym
