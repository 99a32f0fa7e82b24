// The game's C# behaviours on an embedded Mono runtime, played as the
// engine plays them: the runtime started before the session, the kit's
// early exports, the script messages once at start and every frame after,
// the end of each frame for the coroutines that wait for it. The session
// itself is the zym package's: its ZymProfiler component starts, feeds and
// stops it, and the game's scripts record through its API.
#pragma once

#include <string>
#include <vector>

#include "testing/zym_api.h"

namespace zym::game {

class ManagedScripts {
 public:
  // Starts the runtime, loads the package and the game, makes the
  // component as a scene would hold it (capture folder and id-map key set
  // as in the inspector) and calls the kit's early exports; false (with
  // the reason on stderr) when any of it fails.
  bool Start(const testing::ZymApi& agent, const std::string& agentPath, const std::string& assemblyDir,
             const std::string& captureDir, const std::string& key);
  // Awake, OnEnable and Start of every behaviour, the component first (its
  // OnEnable starts the capture; the game's first message injects the kit's
  // wrapper). False when the package logged an error.
  bool Awake();
  // The frame count, then Update and LateUpdate of every behaviour.
  void PlayFrame(int frame);
  // After rendering: the coroutines waiting for the end of the frame (the
  // component's frame end).
  void EndOfFrame();
  // OnApplicationQuit and OnDisable of every behaviour: the capture stops.
  void Quit();
  const std::string& runtimePath() const { return runtimePath_; }

 private:
  struct Behaviour {
    void* object;
    void* assembly;
    const char* nameSpace;
    std::string cls;
  };
  void Send(const char* message);
  bool Errors() const;

  std::string runtimePath_;
  void* engine_ = nullptr;
  void* package_ = nullptr;
  void* game_ = nullptr;
  std::vector<Behaviour> behaviours_;
};

}  // namespace zym::game
