// The game's frame end to end: about 4 ms of the game's own work with the
// engine's markers, 500 samples by name (50 names two deep, ten times),
// a few values and the frame end, played without sleeps, in a process
// with the agent loaded by path and profiling and in one without the agent.
// The processes run in pairs, order alternating; the figure is the ratio
// of their median frame times: its median over the pairs and its spread.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/interleave.h"
#include "bench/ratio_main.h"
#include "testing/engine_double.h"
#include "testing/zym_api.h"

namespace {

using zym::testing::EngineDouble;

constexpr int kPairs = 10;
constexpr int kFrames = 90;
constexpr int kChunks = 400;  // the work between samples

// The game's state: what the agent adds to the first-level cache shows in
// the game's own time. Kept within that cache: a larger state makes each
// process's speed depend on where its pages land in the physically
// indexed caches, which drowns the agent's few percent.
std::vector<uint64_t>& State() {
  static std::vector<uint64_t> state(2 * 1024, 1);
  return state;
}

// A fixed amount of work, the same in both processes.
void Work(long steps) {
  std::vector<uint64_t>& s = State();
  uint64_t x = s[0];
  size_t at = 0;
  for (long i = 0; i < steps; ++i) {
    at = (at + 97) & (s.size() - 1);
    x = x * 6364136223846793005ull + s[at];
    s[at] = x;
  }
  benchmark::DoNotOptimize(x);
}

long CalibrateSteps() {
  // Steps of Work for 10 us, from the median of a few tries.
  std::vector<double> perStep;
  for (int i = 0; i < 9; ++i) {
    const double ns = zym::bench::TimeNs([] { Work(100000); });
    perStep.push_back(ns / 100000);
  }
  return long(10000 / zym::bench::Median(perStep));
}

struct Names {
  std::vector<std::string> text;
  Names() {
    for (int g = 0; g < 10; ++g) {
      text.push_back("GameSystems.Update.System" + std::to_string(g));
      for (int j = 0; j < 4; ++j) text.push_back(text[size_t(g) * 5] + ".Stage" + std::to_string(j));
    }
  }
};

int gCpu = -1;

// Puts the calling thread alone on gCpu; threads started before keep
// every processor (the agent's writer must not share the game's).
void PinThisThread() {
  if (gCpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(gCpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

// One process: prints "frame <median ns>".
int RunGameChild(bool withAgent, long stepsPerChunk) {
  std::unique_ptr<zym::testing::LoadedAgent> loaded;
  const zym::testing::ZymApi* api = nullptr;
  EngineDouble& engine = EngineDouble::Instance();
  if (withAgent) {
    const char* other = std::getenv("ZYM_BENCH_AGENT");
    loaded = std::make_unique<zym::testing::LoadedAgent>(other != nullptr ? other : zym::testing::DefaultAgentPath());
    if (!loaded->ok()) return 1;
    api = &loaded->api();
    api->UnityPluginLoad(engine.Interfaces());
  }
  engine.AnnounceCategory(0, "Render");
  engine.AnnounceCategory(1, "Scripts");
  engine.AnnounceCategory(4, "Physics");
  const UnityProfilerMarkerDesc* markers[] = {
      engine.AnnounceMarker("BehaviourUpdate", 1), engine.AnnounceMarker("Physics.Simulate", 4),
      engine.AnnounceMarker("Culling", 0), engine.AnnounceMarker("Drawing", 0)};
  if (api != nullptr) {
    api->StartProfilerOn(nullptr, false, 1, false, nullptr, false);
    const std::string& dir = zym::bench::TempDir("zym-bench-game");
    for (auto [set, name] : {std::pair{api->LogCpuFile, "cpu"}, {api->LogFpsFile, "fps"}, {api->LogTimeFile, "time"},
                             {api->LogGraphicsFile, "graphics"}, {api->LogMemoryFile, "memory"},
                             {api->FrameIdMapFile, "frame_idmap"}}) {
      set((dir + "/" + name + ".txt").c_str());
    }
    api->IdMapFile((dir + "/node_idmap.txt").c_str(), (dir + "/sample_ids.txt").c_str());
    api->LogLogFile((dir + "/values.txt").c_str());
    api->LogIdMapFile((dir + "/values_idmap.txt").c_str());
  }
  const Names names;
  std::vector<double> frames;
  for (int frame = 0; frame < kFrames + 10; ++frame) {
    const double ns = zym::bench::TimeNs([&] {
      int chunk = 0;
      for (int rep = 0; rep < 10; ++rep) {
        const UnityProfilerMarkerDesc* marker = markers[rep % 4];
        engine.Emit(marker, 0);
        for (int g = 0; g < 10; ++g) {
          if (api != nullptr) api->ZYMEnginePushSample(names.text[size_t(g) * 5].c_str());
          for (int j = 1; j <= 4; ++j) {
            if (api != nullptr) api->ZYMEnginePushSample(names.text[size_t(g) * 5 + size_t(j)].c_str());
            Work(stepsPerChunk);
            ++chunk;
            if (api != nullptr) api->ZYMEnginePopSample();
          }
          if (api != nullptr) api->ZYMEnginePopSample();
        }
        engine.Emit(marker, 1);
      }
      if (api != nullptr) {
        api->ZYMEngineLogInt("enemies.alive", 20 + frame % 7);
        api->ZYMEngineLogFloat("player.speed", 4.0f + float(frame % 5));
        api->SetFrameAtEnd(frame);
      }
      engine.RunFrameCallbacks();
    });
    if (frame == 0) PinThisThread();  // the first frame end has started the writer
    if (frame >= 10) frames.push_back(ns);  // the first frames make the nodes
  }
  if (api != nullptr) {
    api->StopProfiling();
    api->UnityPluginUnload();
  }
  std::printf("frame %.1f\n", zym::bench::Median(frames));
  return 0;
}

// Both processes of a pair run on the same processor, so that what its
// neighbours do to it at the time weighs on both alike.
double ChildFrame(const char* role, long steps, int cpu) {
  std::istringstream out(zym::bench::RunSelf(role, {std::to_string(steps), std::to_string(cpu)}));
  std::string tag;
  double ns = 0;
  return out >> tag >> ns && tag == "frame" ? ns : 0;
}

void GameFrame(benchmark::State& state) {
  const long steps = CalibrateSteps() * 4000 / 10 / kChunks;  // about 4 ms a frame
  for (auto _ : state) {
    std::vector<double> ratios, agent, plain;
    for (int p = 0; p < kPairs; ++p) {
      const int cpu = sched_getcpu();
      double a, b;
      if (p % 2 == 0) {
        a = ChildFrame("game_agent", steps, cpu);
        b = ChildFrame("game_plain", steps, cpu);
      } else {
        b = ChildFrame("game_plain", steps, cpu);
        a = ChildFrame("game_agent", steps, cpu);
      }
      if (a <= 0 || b <= 0) {
        state.SkipWithError("a game process failed");
        return;
      }
      agent.push_back(a);
      plain.push_back(b);
      ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("GameFrame: frame %.2f ms with the agent, %.2f ms without; ratio median %.4f, spread %.4f-%.4f\n",
                zym::bench::Median(agent) / 1e6, zym::bench::Median(plain) / 1e6, zym::bench::Median(ratios),
                ratios.front(), ratios.back());
    state.counters["ratio_median"] = zym::bench::Median(ratios);
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    zym::bench::RecordRatio("GameFrame/4ms_500_samples_by_name (median of pairs)",
                            zym::bench::Median(ratios) * zym::bench::Median(plain), zym::bench::Median(plain));
  }
}
BENCHMARK(GameFrame)->Name("GameFrame")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = zym::bench::ChildRole()) {
    if (argc < 3) return 2;
    const long steps = std::atol(argv[1]);
    gCpu = std::atoi(argv[2]);
    const std::string r = role;
    if (r == "game_agent" || r == "game_plain") return RunGameChild(r == "game_agent", steps);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  zym::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
