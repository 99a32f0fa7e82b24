/*
 * Runs a gameplay script on a Lua library chosen at run time and lets the agent ask which of the
 * script's objects are gone. Load must succeed before Configure or PlayFrame do anything, since
 * both return at once while lua_ is null. The script's spawn and destroy reach the instance
 * through the static current_, and the ids that destroy collects are what Judge answers from.
 */
#include "host/game_lua.h"

#include <cstdio>
#include <cstring>

#include "testing/capture_files.h"

namespace zym::game {

namespace {

// Snapshots are asked for as the next frame begins, so that each carries
// the number of the frame whose end it shows.
constexpr int kSnapshotAfter[] = {100, 250};

}  // namespace

GameLua* GameLua::current_ = nullptr;

int GameLua::Spawn(testing::LuaState* L) {
  GameLua* g = current_;
  const int32_t id = ++g->lastObjectId_;
  void* block = nullptr;
  // Lua 5.4 exports lua_newuserdatauv where earlier versions export lua_newuserdata, so the lookup
  // decides which one is called.
  if (auto uv = g->c_->Get<void*(testing::LuaState*, size_t, int)>("lua_newuserdatauv")) {
    block = uv(L, sizeof id, 0);
  } else {
    block = g->c_->Get<void*(testing::LuaState*, size_t)>("lua_newuserdata")(L, sizeof id);
  }
  std::memcpy(block, &id, sizeof id);
  // Later spawns get the same registered table. It lands on top of the block, hence index -2
  // below; lua_setmetatable pops it, leaving the userdata as the one result.
  g->c_->Get<int(testing::LuaState*, const char*)>("luaL_newmetatable")(L, "GameObject");
  g->c_->Get<int(testing::LuaState*, int)>("lua_setmetatable")(L, -2);
  return 1;
}

int GameLua::Destroy(testing::LuaState* L) {
  GameLua* g = current_;
  const void* block = g->c_->Get<void*(testing::LuaState*, int)>("lua_touserdata")(L, 1);
  if (block != nullptr) {
    int32_t id = 0;
    std::memcpy(&id, block, sizeof id);
    // Only the id is recorded and the userdata stays with Lua; destroying the same object again
    // changes nothing.
    g->destroyed_.insert(id);
  }
  return 0;
}

uint8_t GameLua::Judge(void*, int32_t objectId) { return current_->destroyed_.count(objectId) != 0; }

bool GameLua::Load(const std::string& libraryPath, const std::string& scriptPath) {
  if (libraryPath.empty() || !testing::FileExists(libraryPath)) return false;
  lua_ = std::make_unique<testing::LuaRuntime>(libraryPath);
  c_ = std::make_unique<testing::LoadedLibrary>(libraryPath);
  libraryPath_ = libraryPath;
  // Set before the script runs, because its top-level code may already call spawn.
  current_ = this;
  std::string error;
  if (lua_->ok()) {
    lua_->Register("spawn", Spawn);
    lua_->Register("destroy", Destroy);
  }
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
  api_->LuaSettingsFromCSharp(libraryPath_.c_str(), lua_->state(), 2, types.c_str(), names.c_str(), nodeMapPath.c_str(), base.c_str(), 1,
            0, 10);
  api_->AddJudgeDestroyedCallback(Judge);
}

void GameLua::PlayFrame(int frame) {
  if (!lua_) return;
  for (int after : kSnapshotAfter) {
    // For the entry 100 the dump is requested at frame 101, before that frame's update can change
    // the Lua state.
    if (frame == after + 1) api_->LuaDumpObj();
  }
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
