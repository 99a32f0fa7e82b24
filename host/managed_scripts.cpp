/*
 * Plays C# behaviours on an embedded Mono runtime by sending them the engine's script messages by
 * name. Start loads three assemblies and fills behaviours_, whose order is the order in which Send
 * reaches the objects. Awake, PlayFrame and Quit then work through that list, while frame numbers
 * and frame ends go to a Loop class in the engine assembly. Start has to succeed first, as the
 * later calls use the assemblies it stores.
 */
#include "host/managed_scripts.h"

#include <cstdio>

#include "testing/mono_host.h"

namespace zym::game {
namespace {

void* Load(testing::MonoHost& host, const std::string& dir, const char* file) {
  void* a = host.LoadAssembly(dir + "/" + file);
  if (a == nullptr) std::fprintf(stderr, "zym_game: cannot load %s\n", file);
  return a;
}

}  // namespace

bool ManagedScripts::Start(const testing::ZymApi& agent, const std::string& agentPath, const std::string& assemblyDir,
                           const std::string& captureDir, const std::string& key) {
  testing::MonoHost& host = testing::TheMonoHost();
  if (!host.Start(testing::MonoRuntimePath(), agentPath)) return false;
  engine_ = Load(host, assemblyDir, "UnityEngine.dll");
  package_ = Load(host, assemblyDir, "ZymCallBack.dll");
  game_ = Load(host, assemblyDir, "Assembly-CSharp.dll");
  // Checked only after all three loads, so that one run reports each file that failed.
  if (engine_ == nullptr || package_ == nullptr || game_ == nullptr) return false;
  // The scene: the profiler component first (its execution order is the
  // earliest), then the game's behaviours.
  void* profiler = host.NewObject(package_, "", "ZymProfiler");
  if (profiler == nullptr) return false;
  behaviours_.push_back({profiler, package_, "", "ZymProfiler"});
  void* args[] = {profiler, host.NewString(captureDir.c_str()), host.NewString(key.c_str())};
  // Setup is invoked without an instance, so the component it configures travels as the first of
  // its three arguments.
  if (!host.Invoke(host.FindMethod(game_, "Game", "Setup", "Profiler", 3), nullptr, args)) {
    std::fprintf(stderr, "zym_game: the profiler component could not be set up\n");
    return false;
  }
  for (const char* cls : {"Player", "Enemy", "Enemy", "Enemy", "Spawner", "Telemetry"}) {
    void* object = host.NewObject(game_, "Game", cls);
    if (object == nullptr) return false;
    behaviours_.push_back({object, game_, "Game", cls});
  }
  runtimePath_ = host.runtimePath();
  // The kit's first calls, before any script runs: where its wrapper is
  // and the injection hooks. The package asks for method events (PreLoad)
  // in the component's Awake.
  agent.SetWrapperAssembly((assemblyDir + "/ZYMWrapper_Windows.dll").c_str());
  agent.hook_entry(runtimePath_.c_str());
  return true;
}

void ManagedScripts::Send(const char* message) {
  testing::MonoHost& host = testing::TheMonoHost();
  for (const Behaviour& b : behaviours_) {
    // A behaviour without a parameterless method of this name is passed over, so a class needs to
    // define only the messages it handles.
    if (void* m = host.FindMethod(b.assembly, b.nameSpace, b.cls.c_str(), message, 0)) host.Invoke(m, b.object);
  }
}

bool ManagedScripts::Errors() const {
  return testing::TheMonoHost().StaticInt(engine_, "ZymTestEngine", "Loop", "errors") != 0;
}

bool ManagedScripts::Awake() {
  Send("Awake");
  Send("OnEnable");
  Send("Start");
  // The error count is read once, after all three messages. Each message has gone to the whole
  // list before the next is sent.
  return !Errors();
}

void ManagedScripts::PlayFrame(int frame) {
  testing::MonoHost& host = testing::TheMonoHost();
  // Mono takes an int argument by address, unlike the object pointers passed in Start.
  void* args[] = {&frame};
  host.Invoke(host.FindMethod(engine_, "ZymTestEngine", "Loop", "SetFrame", 1), nullptr, args);
  Send("Update");
  Send("LateUpdate");
}

void ManagedScripts::EndOfFrame() {
  testing::MonoHost& host = testing::TheMonoHost();
  host.Invoke(host.FindMethod(engine_, "ZymTestEngine", "Loop", "EndOfFrame", 0), nullptr);
}

void ManagedScripts::Quit() {
  Send("OnApplicationQuit");
  Send("OnDisable");
}

}  // namespace zym::game
