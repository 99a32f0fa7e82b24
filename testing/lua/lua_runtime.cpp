/*
 * Drives a Lua library, from 5.1 to 5.4, through functions looked up by name at run time. The
 * constructor loads the library, tells the version from its exports and opens the main state; the
 * other methods branch on that version, because functions exported in one are macros or have other
 * signatures in the next. Where a method falls back to state_, a null L means the main state.
 * PCall is the common end of Run and Call and leaves the stack empty.
 */
#include "testing/lua/lua_runtime.h"

#include "testing/agent_loader.h"

namespace zym::testing {
namespace {

constexpr int kGlobalsIndex51 = -10002;
constexpr int kMultipleResults = -1;

}  // namespace

LuaRuntime::LuaRuntime(const std::string& libraryPath) : path_(libraryPath) {
  library_ = std::make_unique<LoadedLibrary>(libraryPath);
  if (!library_->ok()) return;
  // Only LuaJIT exports this name. It keeps the 5.1 interface, so it also ends up as version 501
  // below.
  luajit_ = Sym("luaJIT_setmode") != nullptr;
  // Newest first, because later versions keep the older names: lua_getiuservalue came with 5.4,
  // lua_rotate with 5.3 and lua_pcallk with 5.2.
  if (Sym("lua_getiuservalue") != nullptr) {
    version_ = 504;
  } else if (Sym("lua_pcallk") != nullptr) {
    version_ = Sym("lua_rotate") != nullptr ? 503 : 502;
  } else {
    version_ = 501;
  }
  state_ = CreateState();
}

LuaRuntime::~LuaRuntime() {
  auto close = reinterpret_cast<void (*)(LuaState*)>(Sym("lua_close"));
  // Also the way out when the library did not load, since Sym then returns null.
  if (close == nullptr) return;
  for (int i = 0; i < extraCount_; ++i) close(extra_[i]);
  if (state_ != nullptr) close(state_);
}

void* LuaRuntime::Sym(const char* name) const { return library_ && library_->ok() ? library_->Symbol(name) : nullptr; }

LuaState* LuaRuntime::NewState() {
  // Tested before the state is created, so that no state exists without a slot from which the
  // destructor closes it. The ninth request gets null.
  if (extraCount_ == 8) return nullptr;
  LuaState* L = CreateState();
  if (L != nullptr) extra_[extraCount_++] = L;
  return L;
}

// The allocator and ud must outlive this object, because lua_close in the destructor frees the
// state's memory through them.
LuaState* LuaRuntime::NewState(Allocator allocator, void* ud) {
  auto newState = reinterpret_cast<LuaState* (*)(Allocator, void*)>(Sym("lua_newstate"));
  auto openLibs = reinterpret_cast<void (*)(LuaState*)>(Sym("luaL_openlibs"));
  if (newState == nullptr || openLibs == nullptr || extraCount_ == 8) return nullptr;
  LuaState* L = newState(allocator, ud);
  if (L == nullptr) return nullptr;
  openLibs(L);
  extra_[extraCount_++] = L;
  return L;
}

LuaState* LuaRuntime::CreateState() {
  auto newState = reinterpret_cast<LuaState* (*)()>(Sym("luaL_newstate"));
  auto openLibs = reinterpret_cast<void (*)(LuaState*)>(Sym("luaL_openlibs"));
  if (newState == nullptr || openLibs == nullptr) return nullptr;
  LuaState* L = newState();
  if (L != nullptr) openLibs(L);
  return L;
}

// Expects the function and then its nargs arguments on top of the stack.
bool LuaRuntime::PCall(LuaState* L, int nargs, std::string* error) {
  int status;
  if (version_ == 501) {
    status = reinterpret_cast<int (*)(LuaState*, int, int, int)>(Sym("lua_pcall"))(L, nargs, kMultipleResults, 0);
  } else {
    // From 5.2 on lua_pcall is a macro over lua_pcallk. The last two arguments are the
    // continuation's context and the continuation, unused here.
    status = reinterpret_cast<int (*)(LuaState*, int, int, int, intptr_t, void*)>(Sym("lua_pcallk"))(
        L, nargs, kMultipleResults, 0, 0, nullptr);
  }
  auto settop = reinterpret_cast<void (*)(LuaState*, int)>(Sym("lua_settop"));
  if (status != 0) {
    if (error != nullptr) {
      auto tolstring = reinterpret_cast<const char* (*)(LuaState*, int, size_t*)>(Sym("lua_tolstring"));
      // The text belongs to Lua, so it is copied before settop drops the error value. It is null
      // when the error is, for example, a table.
      const char* text = tolstring(L, -1, nullptr);
      *error = text != nullptr ? text : "(error without text)";
    }
  }
  // Clears the whole stack, so results are dropped and so is anything else the caller had left on
  // L.
  settop(L, 0);
  return status == 0;
}

bool LuaRuntime::Run(const std::string& text, const std::string& chunkName, LuaState* L, std::string* error) {
  if (L == nullptr) L = state_;
  if (L == nullptr) return false;
  // The leading @ makes Lua treat the chunk name as a file name, so messages begin with the name
  // and line instead of quoting the source.
  const std::string name = "@" + chunkName;
  int status;
  if (version_ == 501) {
    status = reinterpret_cast<int (*)(LuaState*, const char*, size_t, const char*)>(Sym("luaL_loadbuffer"))(
        L, text.data(), text.size(), name.c_str());
  } else {
    status = reinterpret_cast<int (*)(LuaState*, const char*, size_t, const char*, const char*)>(
        Sym("luaL_loadbufferx"))(L, text.data(), text.size(), name.c_str(), nullptr);
  }
  if (status != 0) {
    if (error != nullptr) *error = "does not compile";
    reinterpret_cast<void (*)(LuaState*, int)>(Sym("lua_settop"))(L, 0);
    return false;
  }
  return PCall(L, 0, error);
}

bool LuaRuntime::Call(const char* name, LuaState* L, std::string* error) {
  if (L == nullptr) L = state_;
  if (L == nullptr) return false;
  if (version_ == 501) {
    // lua_getglobal is a macro in 5.1, where globals are fields of a pseudo-index. An undefined
    // name pushes nil, and PCall then reports an ordinary Lua error.
    reinterpret_cast<void (*)(LuaState*, int, const char*)>(Sym("lua_getfield"))(L, kGlobalsIndex51, name);
  } else {
    reinterpret_cast<int (*)(LuaState*, const char*)>(Sym("lua_getglobal"))(L, name);
  }
  return PCall(L, 0, error);
}

// Needs an open state. The closure has no upvalues, and storing it as a global pops it, so the
// stack ends as it began.
void LuaRuntime::Register(const char* name, LuaCFunction fn, LuaState* L) {
  if (L == nullptr) L = state_;
  reinterpret_cast<void (*)(LuaState*, LuaCFunction, int)>(Sym("lua_pushcclosure"))(L, fn, 0);
  if (version_ == 501) {
    reinterpret_cast<void (*)(LuaState*, int, const char*)>(Sym("lua_setfield"))(L, kGlobalsIndex51, name);
  } else {
    reinterpret_cast<void (*)(LuaState*, const char*)>(Sym("lua_setglobal"))(L, name);
  }
}

// A string that reads as a number is converted; a value that cannot be converted gives 0.
double LuaRuntime::NumberArg(LuaState* L, int index) {
  if (version_ == 501) return reinterpret_cast<double (*)(LuaState*, int)>(Sym("lua_tonumber"))(L, index);
  return reinterpret_cast<double (*)(LuaState*, int, int*)>(Sym("lua_tonumberx"))(L, index, nullptr);
}

int LuaRuntime::HeapKb(LuaState* L) {
  if (L == nullptr) L = state_;
  // lua_gc takes variable arguments in 5.4, and some platforms pass those differently, so it must
  // be called through a variadic type. No collection runs here, so garbage not yet freed is
  // counted.
  if (version_ == 504) return reinterpret_cast<int (*)(LuaState*, int, ...)>(Sym("lua_gc"))(L, 3, 0);
  return reinterpret_cast<int (*)(LuaState*, int, int)>(Sym("lua_gc"))(L, 3, 0);
}

}  // namespace zym::testing
