// The agent's lua_Debug offsets for one version, against that version's
// own header: compiled once per version with ZYM_LUA_HEADER (the header)
// and ZYM_LUA_LAYOUT (the agent's layout for it).
#include <cstddef>

#include ZYM_LUA_HEADER

#include "agent/lua/lua_debug_layout.h"

namespace {
constexpr const zym::lua::DebugLayout& kL = zym::lua::ZYM_LUA_LAYOUT;
static_assert(offsetof(lua_Debug, event) == kL.event);
static_assert(offsetof(lua_Debug, name) == kL.name);
static_assert(offsetof(lua_Debug, namewhat) == kL.nameWhat);
static_assert(offsetof(lua_Debug, what) == kL.what);
static_assert(offsetof(lua_Debug, source) == kL.source);
static_assert(offsetof(lua_Debug, linedefined) == kL.linedefined);
static_assert(offsetof(lua_Debug, short_src) == kL.shortSrc);
static_assert(sizeof(lua_Debug::short_src) == kL.shortSrcSize);
static_assert(offsetof(lua_Debug, i_ci) == kL.iCi);
static_assert((sizeof(lua_Debug::i_ci) == sizeof(void*)) == kL.iCiIsPointer);
static_assert(sizeof(lua_Debug) == kL.size);
static_assert(LUA_HOOKCALL == 0 && LUA_HOOKRET == 1 && (LUA_MASKCALL | LUA_MASKRET) == 3);
static_assert(LUA_GCCOUNT == 3);
}  // namespace
