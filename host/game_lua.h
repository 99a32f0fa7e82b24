// The simulated game's Lua: the gameplay script on a real Lua 5.4,
// profiled as a Lua call tree. The managed side's part is the settings
// export before StartProfilerOn asks for Lua, the judge of destroyed
// engine objects, and a detailed memory snapshot after frames 100 and 250.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "testing/zym_api.h"
#include "testing/lua/lua_runtime.h"

namespace zym::game {

class GameLua {
 public:
  explicit GameLua(const testing::ZymApi& api) : api_(&api) {}
  // Loads the Lua library and the script; false (and the game runs without
  // Lua) when either is missing.
  bool Load(const std::string& libraryPath, const std::string& scriptPath);
  // The settings: call tree, the Lua files in dir, the node id map.
  void Configure(const std::string& dir, const std::string& nodeMapPath);
  // Runs the script's update once; an error is reported, not fatal.
  void PlayFrame(int frame);

 private:
  // The engine's side of the script: spawn() makes a userdata that stands
  // for a new engine object, destroy() ends the object behind one.
  static int Spawn(testing::LuaState* L);
  static int Destroy(testing::LuaState* L);
  static uint8_t Judge(void* L, int32_t objectId);
  static GameLua* current_;

  std::unique_ptr<testing::LuaRuntime> lua_;
  std::unique_ptr<testing::LoadedLibrary> c_;
  std::set<int32_t> destroyed_;
  int32_t lastObjectId_ = 0;
  std::string libraryPath_;
  const testing::ZymApi* api_;
};

// Where Debian puts Lua 5.4 (on Windows: lua54.dll beside the game), or ""
// where there is none.
std::string DefaultLuaLibrary();

}  // namespace zym::game
