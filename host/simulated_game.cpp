// The simulated game: loads the agent by path as the engine does, hands it
// the engine double, and plays the managed side's part of a profiling run
// at about 60 frames per second. Leaves a capture folder and prints what
// it holds. On Linux its C# behaviours run on an embedded Mono runtime and
// the run records their methods (sample mode on an engine without the full
// profiler interface); --markers keeps the engine-marker run, which is the
// only one under Windows.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host/game_samples.h"
#include "host/game_values.h"
#include "host/game_work.h"
#if defined(ZYM_MANAGED_GAME)
#include "host/managed_scripts.h"
#endif
#include "testing/agent_loader.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

namespace {

using zym::testing::EngineDouble;

struct Options {
  int frames = 300;
  std::string out = "capture";
  std::string agent;
  std::string key;
  bool markers = false;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--markers") {
      o.markers = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string flag = argv[i++];
    const char* value = argv[i];
    if (flag == "--frames") o.frames = std::atoi(value);
    else if (flag == "--out") o.out = value;
    else if (flag == "--agent") o.agent = value;
    else if (flag == "--key") o.key = value;
  }
  if (o.agent.empty()) {
    o.agent = (std::filesystem::path(argv[0]).parent_path() / ZYM_AGENT_FILE).string();
  }
  return o;
}

struct Agent {
  void (*UnityPluginLoad)(IUnityInterfaces*);
  void (*UnityPluginUnload)();
  bool (*StartProfilerOn)(const char*, bool, bool, bool, void*, bool);
  void (*StopProfiling)();
  void (*MarkStartTime)(const char*);
  void (*AddOverhead)(int);
  void (*SetFrameAtEnd)(int);
  void (*FrameIdMapFile)(const char*);
  void (*LogFpsFile)(const char*);
  void (*LogGraphicsFile)(const char*);
  void (*LogTimeFile)(const char*);
  void (*LogCpuFile)(const char*);
  void (*LogLogFile)(const char*);
  void (*LogMemoryFile)(const char*);
};

#define ZYM_BIND(name) ok &= lib.Bind(#name, agent.name)

// The engine's side of one frame: the player loop's phases as nested
// markers on the main thread, and job markers on two workers, which the
// agent must ignore. Under the default tables "PlayerLoop" and "Internal"
// markers are left out except "PostLateUpdate.UpdateAllRenderers", and
// "Render" markers naming "Clear" are left out.
struct EngineFrame {
  using Marker = const UnityProfilerMarkerDesc*;
  Marker playerLoop, update, scripts, fixedUpdate, physics, physicsSync, animators, lateUpdate, renderers,
      cameraRender, culling, drawing, clear, present, workerJob, workerAnim, internalGc;

  void Announce(EngineDouble& e) {
    e.AnnounceCategory(0, "Render");
    e.AnnounceCategory(1, "Scripts");
    e.AnnounceCategory(4, "Physics");
    e.AnnounceCategory(5, "Animation");
    e.AnnounceCategory(12, "PlayerLoop");
    e.AnnounceCategory(13, "Internal");
    e.AnnounceCategory(14, "Managed Jobs");
    playerLoop = e.AnnounceMarker("PlayerLoop", 12);
    update = e.AnnounceMarker("Update.ScriptRunBehaviourUpdate", 12);
    scripts = e.AnnounceMarker("BehaviourUpdate", 1);
    fixedUpdate = e.AnnounceMarker("FixedUpdate.PhysicsFixedUpdate", 12);
    physics = e.AnnounceMarker("Physics.Simulate", 4);
    physicsSync = e.AnnounceMarker("Physics.SyncColliderTransform", 4);
    animators = e.AnnounceMarker("Animators.Update", 5);
    lateUpdate = e.AnnounceMarker("PostLateUpdate.FinishFrameRendering", 12);
    renderers = e.AnnounceMarker("PostLateUpdate.UpdateAllRenderers", 12);
    cameraRender = e.AnnounceMarker("Camera.Render", 0);
    culling = e.AnnounceMarker("Culling", 0);
    drawing = e.AnnounceMarker("Drawing", 0);
    clear = e.AnnounceMarker("Camera.ClearScreen", 0);
    present = e.AnnounceMarker("Gfx.WaitForPresent", 0);
    workerJob = e.AnnounceMarker("Job.Transforms", 14);
    workerAnim = e.AnnounceMarker("Animators.WriteJob", 5);
    internalGc = e.AnnounceMarker("GC.Alloc", 13);
  }

  static void Scope(EngineDouble& e, Marker m, int workMicros, void (*inner)(EngineDouble&) = nullptr) {
    e.Emit(m, 0);
    zym::game::Work(workMicros);
    if (inner != nullptr) inner(e);
    e.Emit(m, 1);
  }

  void Play(EngineDouble& e) {
    std::thread workers[2];
    for (auto& w : workers) {
      w = std::thread([&] {
        for (int i = 0; i < 8; ++i) {
          e.Emit(workerJob, 0);
          e.Emit(workerAnim, 0);
          e.Emit(workerAnim, 1);
          e.Emit(workerJob, 1);
        }
      });
    }
    e.Emit(playerLoop, 0);
    e.Emit(fixedUpdate, 0);
    Scope(e, physics, 600);
    Scope(e, physicsSync, 100);
    e.Emit(fixedUpdate, 1);
    e.Emit(update, 0);
    Scope(e, scripts, 900);
    e.Emit(update, 1);
    Scope(e, animators, 400);
    e.Emit(lateUpdate, 0);
    Scope(e, renderers, 300);
    e.Emit(cameraRender, 0);
    Scope(e, culling, 250);
    Scope(e, clear, 50);
    Scope(e, drawing, 1200);
    e.Emit(internalGc, 0);
    e.Emit(internalGc, 1);
    e.Emit(cameraRender, 1);
    e.Emit(lateUpdate, 1);
    e.Emit(playerLoop, 1);
    Scope(e, present, 500);
    for (auto& w : workers) w.join();
  }
};

int CountFrameBlocks(const std::string& path) {
  int n = 0;
  for (const std::string& line : zym::testing::CrlfLines(zym::testing::ReadFileBytes(path))) {
    if (!line.empty() && line[0] == '#') ++n;
  }
  return n;
}

// Node id map entries that name a C# method ("Namespace.Class:Method").
int CountMethodNames(const std::string& path) {
  int n = 0;
  for (const std::string& line : zym::testing::CrlfLines(zym::testing::ReadFileBytes(path))) {
    if (line.find("Game.") != std::string::npos && line.find(':') != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = ParseOptions(argc, argv);
  zym::testing::LoadedLibrary lib(opt.agent);
  if (!lib.ok()) {
    std::fprintf(stderr, "zym_game: cannot load the agent from %s\n", opt.agent.c_str());
    return 1;
  }
  Agent agent{};
  bool ok = true;
  ZYM_BIND(UnityPluginLoad);
  ZYM_BIND(UnityPluginUnload);
  ZYM_BIND(StartProfilerOn);
  ZYM_BIND(StopProfiling);
  ZYM_BIND(MarkStartTime);
  ZYM_BIND(AddOverhead);
  ZYM_BIND(SetFrameAtEnd);
  ZYM_BIND(FrameIdMapFile);
  ZYM_BIND(LogFpsFile);
  ZYM_BIND(LogGraphicsFile);
  ZYM_BIND(LogTimeFile);
  ZYM_BIND(LogCpuFile);
  ZYM_BIND(LogLogFile);
  ZYM_BIND(LogMemoryFile);
  zym::game::GameValues values;
  ok &= values.Bind(lib);
  zym::game::GameSamples samples;
  ok &= samples.Bind(lib);
  if (!ok) return 1;

  if (!zym::testing::MakeDir(opt.out)) {
    std::fprintf(stderr, "zym_game: cannot create %s\n", opt.out.c_str());
    return 1;
  }
  const std::filesystem::path out(opt.out);
  auto file = [&](const char* name) { return (out / name).string(); };

  EngineDouble& engine = EngineDouble::Instance();
#if defined(ZYM_MANAGED_GAME)
  const bool managed = !opt.markers;
#else
  const bool managed = false;
#endif
  // An engine without the create-thread callback does not offer the full
  // profiler interface: sample mode then records managed methods.
  if (managed) engine.RefuseSlot(zym::testing::Slot::kRegisterCreateThread);
  agent.UnityPluginLoad(engine.Interfaces());
  EngineFrame frame{};
  frame.Announce(engine);

#if defined(ZYM_MANAGED_GAME)
  zym::game::ManagedScripts scripts;
  if (managed) {
    if (!scripts.Start(lib, opt.agent, std::filesystem::path(argv[0]).parent_path().string())) {
      std::fprintf(stderr, "zym_game: the managed game did not start\n");
      return 1;
    }
    scripts.Awake();
  }
  const char* runtimePath = managed ? scripts.runtimePath().c_str() : nullptr;
#else
  const char* runtimePath = nullptr;
#endif

  // The managed side's call sequence for a sample-mode run: with the
  // runtime's module it records the game's methods, without one (or on an
  // engine with marker support) the engine's markers.
  if (!agent.StartProfilerOn(runtimePath, false, true, false, nullptr, false) && managed) {
    std::fprintf(stderr, "zym_game: the session did not bind the runtime\n");
    return 1;
  }
  if (!opt.key.empty()) agent.MarkStartTime(opt.key.c_str());
  agent.LogCpuFile(file("cpu.txt").c_str());
  agent.LogFpsFile(file("fps.txt").c_str());
  agent.LogGraphicsFile(file("graphics.txt").c_str());
  agent.LogTimeFile(file("time.txt").c_str());
  agent.LogMemoryFile(file("memory.txt").c_str());
  agent.FrameIdMapFile(file("frame_idmap.txt").c_str());
  values.Open(opt.out);
  samples.Open(opt.out);

  using Clock = std::chrono::steady_clock;
  const auto framePeriod = std::chrono::microseconds(16667);
  auto next = Clock::now();
  const auto begin = next;
  for (int i = 0; i < opt.frames; ++i) {
    frame.Play(engine);
#if defined(ZYM_MANAGED_GAME)
    if (managed) scripts.PlayFrame();
#endif
    values.LogFrame(i);
    samples.PlayFrame(i);
    // The kit reports a little of its own time now and then.
    if (i % 50 == 25) agent.AddOverhead(1);
    agent.SetFrameAtEnd(i);
    engine.RunFrameCallbacks();
    next += framePeriod;
    std::this_thread::sleep_until(next);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

  agent.StopProfiling();
  values.Close();
  agent.UnityPluginUnload();

  std::printf("zym_game: %d frames in %.2f s (%.1f frames per second)\n", opt.frames, seconds,
              opt.frames / seconds);
  std::printf("zym_game: FPS records: %d\n", CountFrameBlocks(file("fps.txt")));
  std::printf("zym_game: %s run, %d managed methods named in node_idmap.txt\n", managed ? "managed" : "engine-marker",
              CountMethodNames(file("node_idmap.txt")));
  std::printf("zym_game: capture folder %s\n", std::filesystem::absolute(out).string().c_str());
  for (const std::string& name : zym::testing::ListFiles(opt.out)) {
    std::printf("  %-20s %10lld bytes\n", name.c_str(), zym::testing::FileSize(file(name.c_str())));
  }
  return 0;
}
