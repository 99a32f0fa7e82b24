// A real Lua runtime loaded by path, as a game loads its own Lua library:
// one host for 5.1, 5.2, 5.3, 5.4 and LuaJIT, telling them apart by what
// the library exports. It creates states, runs scripts and registers C
// functions; nothing here links against Lua.
#pragma once

#include <memory>
#include <string>

#include "testing/agent_loader.h"

namespace zym::testing {

using LuaState = void;
using LuaCFunction = int (*)(LuaState*);

class LuaRuntime {
 public:
  explicit LuaRuntime(const std::string& libraryPath);
  ~LuaRuntime();
  LuaRuntime(const LuaRuntime&) = delete;
  LuaRuntime& operator=(const LuaRuntime&) = delete;

  bool ok() const { return state_ != nullptr; }
  const std::string& path() const { return path_; }
  LuaState* state() const { return state_; }
  // 501 for 5.1 and LuaJIT, else 502, 503, 504.
  int version() const { return version_; }
  bool luajit() const { return luajit_; }

  // A further state of the same library, closed with the runtime; with an
  // allocator of the caller's (lua_newstate; LuaJIT refuses one on 64-bit
  // targets and gives null).
  LuaState* NewState();
  using Allocator = void* (*)(void* ud, void* ptr, size_t oldSize, size_t newSize);
  LuaState* NewState(Allocator allocator, void* ud);

  // Compiles text as the chunk "@<chunkName>" and runs it on L (the
  // first state when null); false with the message in error.
  bool Run(const std::string& text, const std::string& chunkName = "game.lua", LuaState* L = nullptr,
           std::string* error = nullptr);
  // Calls the global function name with no arguments.
  bool Call(const char* name, LuaState* L = nullptr, std::string* error = nullptr);
  void Register(const char* name, LuaCFunction fn, LuaState* L = nullptr);
  // The number argument at index of a C function's call.
  double NumberArg(LuaState* L, int index);
  // An export of the library, null when absent.
  void* Symbol(const char* name) const { return Sym(name); }
  // lua_gc's count in kilobytes.
  int HeapKb(LuaState* L = nullptr);

 private:
  void* Sym(const char* name) const;
  LuaState* CreateState();
  bool PCall(LuaState* L, int nargs, std::string* error);

  std::string path_;
  std::unique_ptr<LoadedLibrary> library_;
  LuaState* state_ = nullptr;
  LuaState* extra_[8] = {};
  int extraCount_ = 0;
  int version_ = 0;
  bool luajit_ = false;
};

}  // namespace zym::testing
