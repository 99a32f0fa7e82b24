#include "host/game_lua.h"

#include <cstdio>

#include "testing/capture_files.h"

namespace zym::game {

bool GameLua::Load(const std::string& libraryPath, const std::string& scriptPath) {
  if (libraryPath.empty() || !testing::FileExists(libraryPath)) return false;
  lua_ = std::make_unique<testing::LuaRuntime>(libraryPath);
  libraryPath_ = libraryPath;
  std::string error;
  if (!lua_->ok() || !lua_->Run(testing::ReadFileBytes(scriptPath), "gameplay.lua", nullptr, &error)) {
    std::fprintf(stderr, "zym_game: Lua script %s: %s\n", scriptPath.c_str(), error.c_str());
    lua_.reset();
    return false;
  }
  return true;
}

void GameLua::Configure(const std::string& dir, const std::string& nodeMapPath) {
  if (!lua_) return;
  const std::string types = dir + "/lua_type_idmap.txt";
  const std::string names = dir + "/lua_name_idmap.txt";
  const std::string base = dir + "/lua";
  api_->LuaSettingsFromCSharp(libraryPath_.c_str(), lua_->state(), 2, types.c_str(), names.c_str(), nodeMapPath.c_str(), base.c_str(), 0,
            0, 10);
}

void GameLua::PlayFrame(int frame) {
  if (!lua_) return;
  std::string error;
  const std::string call = "update(" + std::to_string(frame) + ")";
  if (!lua_->Run(call, "=frame", nullptr, &error)) std::fprintf(stderr, "zym_game: Lua: %s\n", error.c_str());
}

std::string DefaultLuaLibrary() {
#if defined(_WIN32)
  // The Lua 5.4 DLL the Windows build makes, beside the game.
  const std::string path = testing::ExecutableDir() + "\\lua54.dll";
  return testing::FileExists(path) ? path : "";
#else
  const char* path = "/usr/lib/x86_64-linux-gnu/liblua5.4.so.0";
  return testing::FileExists(path) ? path : "";
#endif
}

}  // namespace zym::game
