// The game's C# behaviours on an embedded Mono runtime, played as the
// engine plays them: the runtime started before the session, the kit's
// early exports, the script messages once at start and every frame after.
#pragma once

#include <string>
#include <vector>

#include "testing/zym_api.h"

namespace zym::game {

class ManagedScripts {
 public:
  // Starts the runtime, loads the game and calls the kit's early exports;
  // false (with the reason on stderr) when any of it fails.
  bool Start(const testing::ZymApi& agent, const std::string& agentPath, const std::string& assemblyDir);
  // Awake, OnEnable and Start of every behaviour (the first one injects the
  // kit's wrapper).
  void Awake();
  // Update, then LateUpdate, of every behaviour.
  void PlayFrame();
  const std::string& runtimePath() const { return runtimePath_; }

 private:
  void Send(const char* message);

  std::string runtimePath_;
  void* game_ = nullptr;
  std::vector<std::pair<void*, std::string>> behaviours_;  // object, class name
};

}  // namespace zym::game
