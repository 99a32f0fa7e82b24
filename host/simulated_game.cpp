// The simulated game: loads the agent by path as the engine does, hands it
// the engine double, and plays the managed side's part of a profiling run
// at about 60 frames per second. Leaves a capture folder and prints what
// it holds. On Linux its C# behaviours run on an embedded Mono runtime, the
// zym package's component runs the session and the run records their
// methods (sample mode on an engine without the full profiler interface);
// --markers keeps the engine-marker run, which is the only one under
// Windows.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host/game_lua.h"
#include "host/game_samples.h"
#include "host/game_screenshots.h"
#include "host/game_values.h"
#include "host/game_work.h"
#if defined(ZYM_MANAGED_GAME)
#include "host/managed_scripts.h"
#endif
#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

namespace {

using zym::testing::EngineDouble;

struct Options {
  int frames = 300;
  std::string out = "capture";
  std::string agent;
  std::string key;
  // The run: the game's C# methods on Mono (Linux), the engine's markers,
  // or the engine's markers with the gameplay script on Lua.
  bool markers = false;
  std::string lua;  // the Lua library of a Lua run; empty: no Lua
  std::string slow;  // an engine marker made three times slower, for regression tests
};

const char kUsage[] =
    "usage: zym_game [--markers | --lua PATH|default] [--frames N] [--out DIR] [--key TEXT] [--agent PATH]\n"
    "  (no run option)  the managed run: the game's C# behaviours on Mono, their methods recorded\n"
    "                   (Linux; elsewhere the engine-marker run)\n"
    "  --markers        the engine-marker run: the engine's player-loop markers recorded\n"
    "  --lua PATH       the engine-marker run with the gameplay script on this Lua 5.4 library,\n"
    "                   profiled as a Lua call tree (default: Debian's; none: no Lua)\n"
    "  --frames N       frames to play (default 300)\n"
    "  --out DIR        capture folder (default ./capture)\n"
    "  --key TEXT       keyed id maps under this key (default plain)\n"
    "  --agent PATH     the agent library (default: the one beside zym_game)\n"
    "  --slow NAME      a planted regression: the engine marker NAME does three times its work\n"
    "                   (Physics.Simulate, BehaviourUpdate, Drawing, ...)\n";

// False, with the reason on stderr, for an unknown option, a missing value
// or a frame count that is not a positive number; help asks for the usage.
bool ParseOptions(int argc, char** argv, Options* o, bool* help) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      *help = true;
      return true;
    }
    if (flag == "--markers") {
      o->markers = true;
      continue;
    }
    if (flag != "--frames" && flag != "--out" && flag != "--agent" && flag != "--key" && flag != "--lua" &&
        flag != "--slow") {
      std::fprintf(stderr, "zym_game: unknown option '%s'\n", flag.c_str());
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zym_game: %s needs a value\n", flag.c_str());
      return false;
    }
    const char* value = argv[++i];
    if (flag == "--frames") {
      char* end = nullptr;
      const long n = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || n <= 0 || n > 10000000) {
        std::fprintf(stderr, "zym_game: --frames wants a positive number, not '%s'\n", value);
        return false;
      }
      o->frames = int(n);
    } else if (flag == "--out") {
      o->out = value;
    } else if (flag == "--agent") {
      o->agent = value;
    } else if (flag == "--lua") {
      const std::string v = value;
      o->lua = v == "none" ? "" : v == "default" ? zym::game::DefaultLuaLibrary() : v;
      if (v != "none") o->markers = true;
    } else if (flag == "--slow") {
      o->slow = value;
    } else {
      o->key = value;
    }
  }
  if (o->agent.empty()) {
    o->agent = (std::filesystem::path(argv[0]).parent_path() / ZYM_AGENT_FILE).string();
  }
  return true;
}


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

  // The marker named by --slow, or null.
  static inline Marker slowed = nullptr;

  static void Scope(EngineDouble& e, Marker m, int workMicros, void (*inner)(EngineDouble&) = nullptr) {
    e.Emit(m, 0);
    zym::game::Work(m == slowed ? 3 * workMicros : workMicros);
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
  Options opt;
  bool help = false;
  if (!ParseOptions(argc, argv, &opt, &help)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  zym::testing::LoadedAgent loaded(opt.agent);
  if (!loaded.ok()) {
    std::fprintf(stderr, "zym_game: cannot load the agent from %s\n", opt.agent.c_str());
    return 1;
  }
  const zym::testing::ZymApi& agent = loaded.api();
  zym::game::GameValues values(agent);
  zym::game::GameSamples samples(agent);
  zym::game::GameLua lua(agent);
  zym::game::GameScreenshots screenshots(agent);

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
  if (!opt.slow.empty()) {
    // Only the markers that do work of their own can be slowed.
    for (EngineFrame::Marker m : {frame.physics, frame.physicsSync, frame.scripts, frame.animators, frame.renderers,
                                  frame.culling, frame.clear, frame.drawing, frame.present}) {
      if (opt.slow == m->name) EngineFrame::slowed = m;
    }
    if (EngineFrame::slowed == nullptr) {
      std::fprintf(stderr, "zym_game: --slow names no engine marker that does work: '%s'\n", opt.slow.c_str());
      return 2;
    }
  }

  const std::filesystem::path exeDir = std::filesystem::path(argv[0]).parent_path();
#if defined(ZYM_MANAGED_GAME)
  // The managed run's session is the zym package's: its component starts
  // it in OnEnable, the game's scripts record through the package, and the
  // component's frame end and stop do the rest.
  zym::game::ManagedScripts scripts;
  if (managed) {
    if (!scripts.Start(agent, opt.agent, exeDir.string(), opt.out, opt.key)) {
      std::fprintf(stderr, "zym_game: the managed game did not start\n");
      return 1;
    }
    if (!scripts.Awake()) {
      std::fprintf(stderr, "zym_game: the session did not start through the package\n");
      return 1;
    }
  }
#endif

  // The gameplay script on a real Lua, profiled as a Lua call tree: its
  // settings come first and point the CPU channel at "lua.lp".
  const bool withLua = !opt.lua.empty() && lua.Load(opt.lua, (exeDir / "gameplay.lua").string());
  if (!managed) {
    if (!opt.key.empty()) agent.MarkStartTime(opt.key.c_str());
    if (withLua) lua.Configure(opt.out, file("node_idmap.txt"));
    // The managed side's call sequence for a sample-mode run without a
    // runtime: on an engine with marker support it records the markers.
    agent.StartProfilerOn(nullptr, false, true, false, nullptr, withLua);
    if (!withLua) agent.LogCpuFile(file("cpu.txt").c_str());
    agent.LogFpsFile(file("fps.txt").c_str());
    agent.LogGraphicsFile(file("graphics.txt").c_str());
    agent.LogTimeFile(file("time.txt").c_str());
    agent.LogMemoryFile(file("memory.txt").c_str());
    agent.FrameIdMapFile(file("frame_idmap.txt").c_str());
    values.Open(opt.out);
    samples.Open(opt.out);
  }
  // Under Windows a Direct3D 11 device of the game's own, drawn into each
  // frame, with a screenshot every 100th frame into the capture folder.
#if defined(_WIN32)
  screenshots.Start(std::filesystem::absolute(out).string());
#endif

  using Clock = std::chrono::steady_clock;
  const auto framePeriod = std::chrono::microseconds(16667);
  auto next = Clock::now();
  const auto begin = next;
  for (int i = 0; i < opt.frames; ++i) {
    screenshots.BeginFrame(i);
    frame.Play(engine);
#if defined(ZYM_MANAGED_GAME)
    if (managed) {
      scripts.PlayFrame(i);
      scripts.EndOfFrame();
    }
#endif
    if (!managed) {
      values.LogFrame(i);
      samples.PlayFrame(i);
      lua.PlayFrame(i);
      // The kit reports a little of its own time now and then.
      if (i % 50 == 25) agent.AddOverhead(1);
      agent.SetFrameAtEnd(i);
    }
    engine.RunFrameCallbacks();
    screenshots.EndFrame(i);
    next += framePeriod;
    std::this_thread::sleep_until(next);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

#if defined(ZYM_MANAGED_GAME)
  if (managed) scripts.Quit();
#endif
  if (!managed) {
    agent.StopProfiling();
    values.Close();
  }
  screenshots.Stop();
  agent.UnityPluginUnload();

  std::printf("zym_game: %d frames in %.2f s (%.1f frames per second)\n", opt.frames, seconds,
              opt.frames / seconds);
  std::printf("zym_game: FPS records: %d\n", CountFrameBlocks(file("fps.txt")));
  std::printf("zym_game: %s run, %d managed methods named in node_idmap.txt\n",
              managed ? "managed" : withLua ? "Lua" : "engine-marker", CountMethodNames(file("node_idmap.txt")));
  if (screenshots.requested() > 0) std::printf("zym_game: %d screenshots requested\n", screenshots.requested());
  std::printf("zym_game: capture folder %s\n", std::filesystem::absolute(out).string().c_str());
  for (const std::string& name : zym::testing::ListFiles(opt.out)) {
    std::printf("  %-20s %10lld bytes\n", name.c_str(), zym::testing::FileSize(file(name.c_str())));
  }
  return 0;
}
