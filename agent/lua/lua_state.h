// The Lua module's process-wide state, shared by the settings, the module
// and the hooks. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "agent/lua/lua_api.h"

namespace zym::lua {

constexpr int32_t kModeOff = 0;
constexpr int32_t kModeSamples = 1;
constexpr int32_t kModeCallTree = 65535;

struct ModuleState {
  bool enabled = true;
  bool running = false;
  void* library = nullptr;
  State* mainState = nullptr;
  int32_t mode = kModeOff;
  bool detailedSnapshot = false;
  bool autoSnapshot = false;
  int32_t autoSnapshotInterval = 10;
  Binding binding;
  FILE* typeIdMap = nullptr;
  FILE* nameIdMap = nullptr;
  FILE* objectFile = nullptr;
  FILE* memoryFile = nullptr;
  FILE* relationsFile = nullptr;
  FILE* destroyedFile = nullptr;
  // The game's own hook took the agent's place in this run (counted once).
  bool hookReplaced = false;
  bool hookReplacedSaid = false;  // the one line on standard error, once per process
};

// Constant-initialised, so that the hooks reach it without a guard.
extern constinit ModuleState gModule;
inline ModuleState& Module() { return gModule; }

// Whether the frame end of this frame takes an automatic memory snapshot:
// every autoSnapshotInterval x 100 frames, never for an interval below 1.
bool AutoSnapshotDue(const ModuleState& m, int32_t frame);

// Installs the hook the detected version takes on L (mask call and return);
// nothing when L is null or the library lacks lua_sethook. Lua allows a
// hook to be set on a coroutine in any status, so a suspended one gets it
// too and is recorded once it runs.
void InstallHook(State* L);

}  // namespace zym::lua
