#include "host/managed_scripts.h"

#include <cstdio>

#include "testing/mono_host.h"

namespace zym::game {

bool ManagedScripts::Start(const testing::ZymApi& agent, const std::string& agentPath,
                           const std::string& assemblyDir) {
  testing::MonoHost& host = testing::TheMonoHost();
  if (!host.Start(testing::MonoRuntimePath(), agentPath)) return false;
  for (const char* file : {"UnityEngine.dll", "ZymCallBack.dll"}) {
    if (host.LoadAssembly(assemblyDir + "/" + file) == nullptr) {
      std::fprintf(stderr, "zym_game: cannot load %s\n", file);
      return false;
    }
  }
  game_ = host.LoadAssembly(assemblyDir + "/Assembly-CSharp.dll");
  if (game_ == nullptr) {
    std::fprintf(stderr, "zym_game: cannot load Assembly-CSharp.dll\n");
    return false;
  }
  for (const char* cls : {"Player", "Enemy", "Enemy", "Enemy", "Spawner"}) {
    void* object = host.NewObject(game_, "Game", cls);
    if (object == nullptr) return false;
    behaviours_.emplace_back(object, cls);
  }
  runtimePath_ = host.runtimePath();
  // The kit's first calls, before any script runs: where its wrapper is,
  // the injection hooks, and method events on early.
  agent.SetWrapperAssembly((assemblyDir + "/ZYMWrapper_Windows.dll").c_str());
  agent.hook_entry(runtimePath_.c_str());
  return agent.PreLoad(runtimePath_.c_str(), false);
}

void ManagedScripts::Send(const char* message) {
  testing::MonoHost& host = testing::TheMonoHost();
  for (const auto& [object, cls] : behaviours_) {
    if (void* m = host.FindMethod(game_, "Game", cls.c_str(), message, 0)) host.Invoke(m, object);
  }
}

void ManagedScripts::Awake() {
  Send("Awake");
  Send("OnEnable");
  Send("Start");
}

void ManagedScripts::PlayFrame() {
  Send("Update");
  Send("LateUpdate");
}

}  // namespace zym::game
