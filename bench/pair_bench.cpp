// The push/pop pair as the managed side pays it: through the exports of
// the library loaded by path, by id and by name, on one node and in a
// realistic frame (50 names two deep), against the four counter reads a
// pair must make, and against a toy pair in a library of its own (the
// least a pair can do, called the same way), so that a reader sees at once
// how far the agent is from a minimal implementation on the machine at
// hand. In a tight loop, and inside a frame of work: a walk over a buffer
// larger than the second-level cache before every pair, each pair timed
// alone. The cost has been seen to depend on where the loader and the
// allocator put the hot state, so every case runs in several fresh
// processes and the worst one is the figure.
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
#include "testing/agent_loader.h"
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
constexpr int kFramePairsPerRound = 200;

// The toy pair's exports.
struct ToyPair {
  void (*push)(const char*) = nullptr;
  void (*pushId)(int32_t) = nullptr;
  void (*pop)() = nullptr;
};

std::string ToyPath() {
  const std::string agent = zym::testing::DefaultAgentPath();
  return agent.substr(0, agent.rfind('/') + 1) + "libzym_toy_pair.so";
}

// Three ways measured in the same rounds, the order rotating.
struct Triple {
  double caseNs = 0, floorNs = 0, toyNs = 0;
};
template <class A, class B, class C>
Triple Interleave3(int rounds, double units, A&& a, B&& b, C&& c) {
  std::vector<double> x, y, z;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      switch ((r + k) % 3) {
        case 0: x.push_back(a() / units); break;
        case 1: y.push_back(b() / units); break;
        default: z.push_back(c() / units); break;
      }
    }
  }
  return {zym::bench::Median(x), zym::bench::Median(y), zym::bench::Median(z)};
}

// The game's work between two pairs inside a frame: a walk over more than
// the second-level cache holds, so that the pair meets its state out of
// the first two levels, as it does in a game.
struct Evictor {
  std::vector<uint64_t> buffer = std::vector<uint64_t>(1024 * 1024 / sizeof(uint64_t) * 2, 1);
  uint64_t sum = 0;
  void Walk() {
    for (size_t i = 0; i < buffer.size(); i += 8) sum += buffer[i]++;
    benchmark::DoNotOptimize(sum);
  }
};

// Nanoseconds of `pairs` pairs, each timed alone after a walk.
template <class Pair>
double InFrame(Evictor& e, int pairs, Pair&& pair) {
  const double nsPerTick = 1e9 / double(zym::platform::QueryCounterFrequency());
  int64_t ticks = 0;
  for (int i = 0; i < pairs; ++i) {
    e.Walk();
    const int64_t t0 = zym::platform::ReadCounter();
    pair(i);
    ticks += zym::platform::ReadCounter() - t0;
  }
  return double(ticks) * nsPerTick;
}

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
  zym::testing::LoadedLibrary toyLibrary(ToyPath());
  ToyPair toy;
  if (!toyLibrary.Bind("ToyPushSample", toy.push) || !toyLibrary.Bind("ToyPushSampleId", toy.pushId) ||
      !toyLibrary.Bind("ToyPopSample", toy.pop)) {
    return 1;
  }
  auto toyNested = [&](bool byName) {
    for (int g = 0; g < 10; ++g) {
      byName ? toy.push(text[size_t(g) * 5]) : toy.pushId(g * 5);
      for (int j = 1; j <= 4; ++j) {
        byName ? toy.push(text[size_t(g) * 5 + size_t(j)]) : toy.pushId(g * 5 + j);
        toy.pop();
      }
      toy.pop();
    }
  };
  // A case times `pairs` pairs of the agent's (toy false) or the toy's.
  struct Case {
    const char* name;
    std::function<double(bool toy)> run;
  };
  const Case cases[] = {
      {"Pair/by_id/one_node",
       [&](bool t) {
         return TimeNs([&] {
           for (int i = 0; i < kPairsPerRound; ++i) {
             if (t) {
               toy.pushId(7);
               toy.pop();
             } else {
               api.ZYMEnginePushSampleId(7);
               api.ZYMEnginePopSampleId();
             }
           }
         });
       }},
      {"Pair/by_name/one_node",
       [&](bool t) {
         return TimeNs([&] {
           for (int i = 0; i < kPairsPerRound; ++i) {
             if (t) {
               toy.push("Update");
               toy.pop();
             } else {
               api.ZYMEnginePushSample("Update");
               api.ZYMEnginePopSample();
             }
           }
         });
       }},
      {"Pair/by_id/nested_50",
       [&](bool t) {
         return TimeNs([&] {
           for (int i = 0; i < kPairsPerRound / 50; ++i) t ? toyNested(false) : nestedById();
         });
       }},
      {"Pair/by_name/nested_50",
       [&](bool t) {
         return TimeNs([&] {
           for (int i = 0; i < kPairsPerRound / 50; ++i) t ? toyNested(true) : nestedByName();
         });
       }},
  };
  for (const Case& c : cases) {
    c.run(false);  // makes the nodes
    c.run(true);
    const Triple t = Interleave3(
        kRounds, kPairsPerRound, [&] { return c.run(false); }, [] { return FourReads(kPairsPerRound); },
        [&] { return c.run(true); });
    std::printf("pair %s %.3f %.3f %.3f\n", c.name, t.caseNs, t.floorNs, t.toyNs);
  }
  // Inside a frame: one of the 50 names (or ids) per pair, at the root.
  Evictor evictor;
  struct FrameCase {
    const char* name;
    std::function<void(int)> agent, toyPair;
  };
  const FrameCase frameCases[] = {
      {"Pair/by_id/in_frame",
       [&](int i) {
         api.ZYMEnginePushSampleId(i % 50);
         api.ZYMEnginePopSampleId();
       },
       [&](int i) {
         toy.pushId(i % 50);
         toy.pop();
       }},
      {"Pair/by_name/in_frame",
       [&](int i) {
         api.ZYMEnginePushSample(text[size_t(i % 50)]);
         api.ZYMEnginePopSample();
       },
       [&](int i) {
         toy.push(text[size_t(i % 50)]);
         toy.pop();
       }},
  };
  for (const FrameCase& c : frameCases) {
    for (int i = 0; i < 50; ++i) {
      c.agent(i);  // makes the nodes
      c.toyPair(i);
    }
    const Triple t = Interleave3(
        kRounds / 2, kFramePairsPerRound, [&] { return InFrame(evictor, kFramePairsPerRound, c.agent); },
        [&] {
          return InFrame(evictor, kFramePairsPerRound, [](int) { benchmark::DoNotOptimize(FourReads(1)); });
        },
        [&] { return InFrame(evictor, kFramePairsPerRound, c.toyPair); });
    std::printf("pair %s %.3f %.3f %.3f\n", c.name, t.caseNs, t.floorNs, t.toyNs);
  }
  api.StopProfiling();
  api.UnityPluginUnload();
  return 0;
}

void PairInFreshProcesses(benchmark::State& state) {
  for (auto _ : state) {
    // case -> (ns, floor, toy) per process
    std::map<std::string, std::vector<Triple>> runs;
    for (int p = 0; p < kProcesses; ++p) {
      const std::string out = zym::bench::RunSelf("pair", {});
      if (out.empty()) {
        state.SkipWithError("a pair process failed");
        return;
      }
      std::istringstream lines(out);
      std::string tag, name;
      Triple t;
      while (lines >> tag >> name >> t.caseNs >> t.floorNs >> t.toyNs) {
        if (tag == "pair") runs[name].push_back(t);
      }
    }
    for (const auto& [name, times] : runs) {
      // Against each floor: the worst process, and the middle one.
      for (const bool toyFloor : {false, true}) {
        auto ratio = [toyFloor](const Triple& t) {
          const double f = toyFloor ? t.toyNs : t.floorNs;
          return f > 0 ? t.caseNs / f : 0;
        };
        const std::string label = name + (toyFloor ? "/vs_toy" : "/vs_reads");
        std::printf("%-30s", label.c_str());
        for (const Triple& t : times) std::printf(" %5.2f", ratio(t));
        std::printf("   (ratio, one process each)\n");
        std::vector<Triple> sorted = times;
        std::sort(sorted.begin(), sorted.end(), [&](const Triple& a, const Triple& b) { return ratio(a) < ratio(b); });
        const Triple& worst = sorted.back();
        const Triple& middle = sorted[sorted.size() / 2];
        const double worstFloor = toyFloor ? worst.toyNs : worst.floorNs;
        const double middleFloor = toyFloor ? middle.toyNs : middle.floorNs;
        zym::bench::RecordRatio(label + "/worst_of_" + std::to_string(kProcesses), worst.caseNs, worstFloor);
        zym::bench::RecordRatio(label + "/median_process", middle.caseNs, middleFloor);
        state.counters[label] = ratio(worst);
      }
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
