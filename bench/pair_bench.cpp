// The push/pop pair as the managed side pays it: through the exports of
// the library loaded by path, by id and by name, on one node and in a
// realistic frame (50 names two deep), against the four counter reads a
// pair must make. The cost has been seen to depend on where the loader
// and the allocator put the hot state, so every case runs in several
// fresh processes and the worst one is the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent/platform/platform.h"
#include "bench/interleave.h"
#include "bench/ratio_main.h"
#include "testing/engine_double.h"
#include "testing/zym_api.h"

namespace {

using zym::bench::Interleave;
using zym::bench::PairTimes;
using zym::bench::TimeNs;

constexpr int kProcesses = 6;
constexpr int kRounds = 31;
constexpr int kPairsPerRound = 4000;

// Names as a game's systems give them: long, sharing their prefixes.
std::vector<std::string> FrameNames() {
  std::vector<std::string> names;
  for (int g = 0; g < 10; ++g) {
    names.push_back("GameSystems.Update.System" + std::to_string(g));
    for (int j = 0; j < 4; ++j) {
      names.push_back("GameSystems.Update.System" + std::to_string(g) + ".Stage" + std::to_string(j));
    }
  }
  return names;
}

double FourReads(int pairs) {
  return TimeNs([&] {
    for (int i = 0; i < pairs; ++i) {
      benchmark::DoNotOptimize(zym::platform::ReadCounter());
      benchmark::DoNotOptimize(zym::platform::ReadCounter());
      benchmark::DoNotOptimize(zym::platform::ReadCounter());
      benchmark::DoNotOptimize(zym::platform::ReadCounter());
    }
  });
}

// One fresh process: prints "pair <case> <ns> <floor ns>" lines.
int RunPairChild() {
  // ZYM_BENCH_AGENT names another build of the library to compare with.
  const char* other = std::getenv("ZYM_BENCH_AGENT");
  zym::testing::LoadedAgent agent(other != nullptr ? other : zym::testing::DefaultAgentPath());
  if (!agent.ok()) {
    std::fprintf(stderr, "pair: cannot load the agent\n");
    return 1;
  }
  const zym::testing::ZymApi& api = agent.api();
  api.UnityPluginLoad(zym::testing::EngineDouble::Instance().Interfaces());
  // Sample mode; false only says that no scripting runtime is bound.
  api.StartProfilerOn(nullptr, false, 1, false, nullptr, false);

  const std::vector<std::string> names = FrameNames();
  std::vector<const char*> text;
  for (const std::string& n : names) text.push_back(n.c_str());
  // 50 pairs: each system around its four stages.
  auto nestedByName = [&] {
    for (int g = 0; g < 10; ++g) {
      api.ZYMEnginePushSample(text[size_t(g) * 5]);
      for (int j = 1; j <= 4; ++j) {
        api.ZYMEnginePushSample(text[size_t(g) * 5 + size_t(j)]);
        api.ZYMEnginePopSample();
      }
      api.ZYMEnginePopSample();
    }
  };
  auto nestedById = [&] {
    for (int g = 0; g < 10; ++g) {
      api.ZYMEnginePushSampleId(g * 5);
      for (int j = 1; j <= 4; ++j) {
        api.ZYMEnginePushSampleId(g * 5 + j);
        api.ZYMEnginePopSampleId();
      }
      api.ZYMEnginePopSampleId();
    }
  };
  struct Case {
    const char* name;
    std::function<double()> run;
  };
  const Case cases[] = {
      {"Pair/by_id/one_node",
       [&] {
         return TimeNs([&] {
           for (int i = 0; i < kPairsPerRound; ++i) {
             api.ZYMEnginePushSampleId(7);
             api.ZYMEnginePopSampleId();
           }
         });
       }},
      {"Pair/by_name/one_node",
       [&] {
         return TimeNs([&] {
           for (int i = 0; i < kPairsPerRound; ++i) {
             api.ZYMEnginePushSample("Update");
             api.ZYMEnginePopSample();
           }
         });
       }},
      {"Pair/by_id/nested_50",
       [&] {
         return TimeNs([&] {
           for (int i = 0; i < kPairsPerRound / 50; ++i) nestedById();
         });
       }},
      {"Pair/by_name/nested_50",
       [&] {
         return TimeNs([&] {
           for (int i = 0; i < kPairsPerRound / 50; ++i) nestedByName();
         });
       }},
  };
  for (const Case& c : cases) {
    c.run();  // makes the nodes
    const PairTimes t = Interleave(kRounds, kPairsPerRound, c.run, [] { return FourReads(kPairsPerRound); });
    std::printf("pair %s %.3f %.3f\n", c.name, t.caseNs, t.floorNs);
  }
  api.StopProfiling();
  api.UnityPluginUnload();
  return 0;
}

void PairInFreshProcesses(benchmark::State& state) {
  for (auto _ : state) {
    // case -> (ratio, ns, floor) per process
    std::map<std::string, std::vector<PairTimes>> runs;
    for (int p = 0; p < kProcesses; ++p) {
      const std::string out = zym::bench::RunSelf("pair", {});
      if (out.empty()) {
        state.SkipWithError("a pair process failed");
        return;
      }
      std::istringstream lines(out);
      std::string tag, name;
      PairTimes t;
      while (lines >> tag >> name >> t.caseNs >> t.floorNs) {
        if (tag == "pair") runs[name].push_back(t);
      }
    }
    for (const auto& [name, times] : runs) {
      std::printf("%-26s", name.c_str());
      PairTimes worst;
      for (const PairTimes& t : times) {
        std::printf(" %5.2f", t.ratio());
        if (t.ratio() > worst.ratio()) worst = t;
      }
      std::printf("   (ratio to the floor, one process each)\n");
      std::vector<PairTimes> sorted = times;
      std::sort(sorted.begin(), sorted.end(), [](const PairTimes& a, const PairTimes& b) { return a.ratio() < b.ratio(); });
      const PairTimes& middle = sorted[sorted.size() / 2];
      zym::bench::RecordRatio(name + "/worst_of_" + std::to_string(kProcesses), worst.caseNs, worst.floorNs);
      zym::bench::RecordRatio(name + "/median_process", middle.caseNs, middle.floorNs);
      state.counters[name] = worst.ratio();
    }
  }
}
BENCHMARK(PairInFreshProcesses)->Name("Pair/fresh_processes")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = zym::bench::ChildRole()) return std::string(role) == "pair" ? RunPairChild() : 2;
  benchmark::Initialize(&argc, argv);
  zym::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
