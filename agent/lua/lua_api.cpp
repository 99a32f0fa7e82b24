/*
 * Binds a Lua library that is already loaded by looking its functions up by name. Bind detects the
 * version, fills one shared address table indexed by Fn, and copies the addresses the agent calls
 * directly into the typed Api of the caller's Binding. The remaining names stay reachable through
 * Resolved, which reads the same table, so it answers for the latest Bind only. Gc and Runnable
 * work from the Binding passed to them.
 */
#include "agent/lua/lua_api.h"

#include "agent/platform/platform.h"

namespace zym::lua {
namespace {

// Indexed by Fn, so the order must match the enum exactly. The assertion below checks the count
// but not the order: two swapped names would compile and bind the wrong functions. lua_rawgeti
// stands here twice, for kRawgeti and kRawgeti53.
constexpr const char* kNames[] = {
    "lua_getiuservalue", "lua_version", "lua_sethook", "lua_getinfo", "lua_getstack", "lua_gc", "lua_type",
    "lua_pushboolean", "lua_topointer", "lua_pushstring", "lua_toboolean", "lua_typename", "lua_getmetatable",
    "lua_rawget", "lua_isstring", "lua_pushnil", "lua_next", "lua_pushvalue", "lua_getupvalue", "lua_iscfunction",
    "luaL_buffinit", "luaL_addstring", "luaL_pushresult", "lua_tothread", "lua_gettop", "lua_getlocal",
    "luaL_addlstring", "lua_touserdata", "lua_tolstring", "luaL_checklstring", "lua_settop", "lua_createtable",
    "luaL_newstate", "lua_pushlstring", "luaL_checkstack", "luaL_prepbuffer", "lua_close", "lua_pushcclosure",
    "lua_pushthread", "luaL_error", "lua_setfield", "lua_pushlightuserdata", "lua_insert", "lua_rawset",
    "lua_getfenv", "luaL_checkversion", "luaL_callmeta", "lua_tointegerx", "lua_pushfstring", "lua_rawequal",
    "luaL_ref", "luaL_unref", "lua_rawgeti",
    "lua_tonumber", "lua_tonumberx", "lua_getuservalue", "lua_rawsetp", "lua_rawgetp", "lua_rawgeti",
    "lua_checkstack", "lua_objlen", "lua_rawlen", "lua_pcall", "lua_pcallk", "lua_status", "lua_gethook",
    "lua_getallocf", "lua_setallocf",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == size_t(Fn::kCount));

void* gResolved[size_t(Fn::kCount)] = {};

void* Find(void* library, Fn fn) { return platform::FindSymbol(library, kNames[size_t(fn)]); }

// The 5.4 test comes first because lua_version returns a number there, and calling it through the
// pointer form would read that result as an address. A library without lua_version counts as 5.1.
// A null result or an unlisted number, such as 505, keeps the previous version.
int32_t DetectVersion(void* library, State* mainState, int32_t previous) {
  if (Find(library, Fn::kGetiuservalue) != nullptr) return k54;
  auto version = reinterpret_cast<const double* (*)(State*)>(Find(library, Fn::kVersion));
  if (version == nullptr) return k51;
  const double* number = version(mainState);
  if (number == nullptr) return previous;
  if (*number == 502) return k52;
  if (*number == 503) return k53;
  if (*number == 501) return k51;
  return previous;
}

}  // namespace

bool Bind(void* library, State* mainState, int32_t previousVersion, Binding* out) {
  Binding b;
  b.version = previousVersion;
  // Cleared before the library check, so a failed bind leaves no address of an earlier library
  // behind, and names the detected version does not add read as null.
  for (void*& slot : gResolved) slot = nullptr;
  if (library == nullptr) {
    *out = b;
    return false;
  }
  b.library = library;
  b.version = DetectVersion(library, mainState, previousVersion);
  for (int i = 0; i <= int(Fn::kRawgeti); ++i) gResolved[i] = Find(library, Fn(i));
  auto add = [&](Fn fn) { gResolved[size_t(fn)] = Find(library, fn); };
  switch (b.version) {
    case k51:
      add(Fn::kTonumber);
      break;
    case k52:
      add(Fn::kTonumberx);
      add(Fn::kGetuservalue);
      add(Fn::kRawsetp);
      add(Fn::kRawgetp);
      break;
    case k53:
      add(Fn::kTonumberx);
      add(Fn::kGetuservalue);
      add(Fn::kRawgeti53);
      add(Fn::kRawgetp);
      break;
    case k54:
      add(Fn::kTonumberx);
      add(Fn::kGetiuservalue);
      break;
    default:
      break;
  }
  // Resumes after the by-version group, whose unselected slots stay null.
  for (int i = int(Fn::kCheckstackNoError); i < int(Fn::kCount); ++i) gResolved[i] = Find(library, Fn(i));
  Api& a = b.api;
  // lua_version is called only through the pointer form, which 5.4 lacks.
  if (b.version != k54) a.version = reinterpret_cast<decltype(a.version)>(Resolved(Fn::kVersion));
  a.sethook = reinterpret_cast<decltype(a.sethook)>(Resolved(Fn::kSethook));
  a.getinfo = reinterpret_cast<decltype(a.getinfo)>(Resolved(Fn::kGetinfo));
  a.getstack = reinterpret_cast<decltype(a.getstack)>(Resolved(Fn::kGetstack));
  a.gc = Resolved(Fn::kGc);
  a.topointer = reinterpret_cast<decltype(a.topointer)>(Resolved(Fn::kTopointer));
  a.settop = reinterpret_cast<decltype(a.settop)>(Resolved(Fn::kSettop));
  a.gettop = reinterpret_cast<decltype(a.gettop)>(Resolved(Fn::kGettop));
  a.status = reinterpret_cast<decltype(a.status)>(Resolved(Fn::kStatus));
  a.gethook = reinterpret_cast<decltype(a.gethook)>(Resolved(Fn::kGethook));
  a.getallocf = reinterpret_cast<decltype(a.getallocf)>(Resolved(Fn::kGetallocf));
  a.setallocf = reinterpret_cast<decltype(a.setallocf)>(Resolved(Fn::kSetallocf));
  // One of the three is enough, so a bound library may still lack the others and each pointer
  // needs its own null check.
  b.bound = a.sethook != nullptr || a.getinfo != nullptr || a.gc != nullptr;
  if (!b.bound) {
    for (void*& slot : gResolved) slot = nullptr;
    // Drops the library and the detected version too, so the caller gets the version it passed in.
    b = Binding{};
    b.version = previousVersion;
  }
  *out = b;
  return b.bound;
}

void* Resolved(Fn fn) { return gResolved[size_t(fn)]; }

int Gc(const Binding& b, State* L, int what, int data) {
  if (b.api.gc == nullptr || L == nullptr) return -1;
  // The variadic form needs a variadic call, since some ABIs pass such arguments differently.
  if (b.version == k54) return reinterpret_cast<int (*)(State*, int, ...)>(b.api.gc)(L, what, data);
  return reinterpret_cast<int (*)(State*, int, int)>(b.api.gc)(L, what, data);
}

bool Runnable(const Binding& b, State* L) {
  return L != nullptr && (b.api.status == nullptr || b.api.status(L) == 0);
}

}  // namespace zym::lua
