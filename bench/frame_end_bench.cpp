// Main-thread cost of one whole frame end (SetFrameAtEnd) with every
// statistics channel, the value file and the CPU channel open, at a game's
// frame spacing: frames 4 to 16 ms apart, the game's own work between them
// (a walk over a buffer larger than the second-level cache) and 56 samples
// by name in each frame. The floor is what the frame end did on the main
// thread before its writes moved to the background writer: the same bytes
// with one fwrite and one flush per block, at the same spacing. Case and
// floor interleave round by round; each prints its median and its 99th
// percentile over every frame end of the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "agent/base/background_writer.h"
#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/control/entry.h"
#include "agent/control/session_control.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/instrumentation/custom_values.h"
#include "bench/interleave.h"
#include "bench/ratio_main.h"
#include "include/zym.h"
#include "testing/engine_double.h"
#include "testing/mono_host.h"

namespace {

using zym::Channel;
using zym::bench::Clock;
using zym::bench::TimeNs;

constexpr int kRounds = 11;
constexpr int kFramesPerRound = 40;
constexpr int kSamples = 56;

// The game's frame: buffer walks until the frame's end is due.
struct Game {
  std::vector<uint64_t> buffer = std::vector<uint64_t>(4 * 1024 * 1024 / sizeof(uint64_t), 1);
  std::mt19937 random{7};
  uint64_t sum = 0;
  void Walk(size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) sum += buffer[(from + i * 8) % buffer.size()]++;
  }
  // Work until `until`, samples spread over it.
  void Frame(Clock::time_point until, const std::vector<std::string>& names, bool samples) {
    const auto start = Clock::now();
    const auto step = (until - start) / (kSamples + 1);
    for (int i = 0; i < kSamples; ++i) {
      while (Clock::now() < start + step * (i + 1)) Walk(random(), 4096);
      if (samples) zym::PushCustomSample(names[size_t(i)].c_str());
      Walk(random(), 256);
      if (samples) zym::PopCustomSample();
    }
    while (Clock::now() < until) Walk(random(), 4096);
    benchmark::DoNotOptimize(sum);
  }
  Clock::duration Spacing() { return std::chrono::microseconds(4000 + random() % 12001); }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void FinishFrame(benchmark::State& state) {
  const std::string& dir = zym::bench::TempDir("zym-bench-frame");
  zym::PluginLoad(zym::testing::EngineDouble::Instance().Interfaces());
  // Managed capture on, so that Memory opens, with the heap sizes of a
  // real runtime; call-tree mode, so that SetFrameAtEnd ends the frame.
  auto& mono = zym::testing::TheMonoHost();
  const bool monoUp = mono.Start(zym::testing::MonoRuntimePath(), "");
  zym::StartProfiler(monoUp ? mono.runtimePath().c_str() : nullptr, true, 1, false, false);
  LogTimeFile((dir + "/time.txt").c_str());
  LogFpsFile((dir + "/fps.txt").c_str());
  LogGraphicsFile((dir + "/graphics.txt").c_str());
  LogMemoryFile((dir + "/memory.txt").c_str());
  LogLogFile((dir + "/values.txt").c_str());
  LogCpuFile((dir + "/cpu.txt").c_str());
  zym::OpenValueIdMap((dir + "/value_map.txt").c_str());
  zym::OpenIdMapFiles((dir + "/node_map.txt").c_str(), (dir + "/samples.txt").c_str());
  std::vector<std::string> names;
  for (int i = 0; i < kSamples; ++i) names.push_back("Game.System" + std::to_string(i));

  int frame = zym::Session().lastFrameIndex.load() + 1;
  const char* floorNames[] = {"f_time", "f_fps", "f_graphics", "f_memory", "f_values"};
  std::vector<FILE*> files;
  for (const char* n : floorNames) files.push_back(std::fopen((dir + "/" + n + ".txt").c_str(), "wb"));
  const std::string time = "1234,.567\r\n", fps = "#1230\r\n1,100,0,60\r\n",
                    graphics = "#1234\r\n1,208,0,0\r\n2,209,0,16\r\n",
                    memory = "#1230\r\n1,101,0,0\r\n2,102,0,12288\r\n2,103,0,20480\r\n",
                    values = "#1234\r\n1,100,0,0\r\n2,200,0,60\r\n";
  auto put = [](FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
  };
  Game game;
  std::vector<double> caseAll, floorAll;
  int floorFrame = 0;
  zym::bench::PairTimes t;
  for (auto _ : state) {
    t = zym::bench::Interleave(
        kRounds, kFramesPerRound,
        [&] {
          double ns = 0;
          for (int i = 0; i < kFramesPerRound; ++i) {
            game.Frame(Clock::now() + game.Spacing(), names, true);
            zym::LogIntValue("hp", i);
            const double one = TimeNs([&] { SetFrameAtEnd(frame++); });
            caseAll.push_back(one);
            ns += one;
          }
          return ns;
        },
        [&] {
          double ns = 0;
          for (int i = 0; i < kFramesPerRound; ++i) {
            game.Frame(Clock::now() + game.Spacing(), names, false);
            const double one = TimeNs([&] {
              put(files[4], values);
              put(files[0], time);
              if (floorFrame % 30 == 0) put(files[1], fps);
              put(files[2], graphics);
              if (floorFrame % 30 == 0) put(files[3], memory);
            });
            floorAll.push_back(one);
            ns += one;
            ++floorFrame;
          }
          return ns;
        });
  }
  for (FILE* f : files) std::fclose(f);
  zym::StopProfiler();
  zym::bench::ReportPair(state, "SetFrameAtEnd, frames 4-16 ms apart (median ns)", t);
  const double p99 = Percentile(caseAll, 0.99), floorP99 = Percentile(floorAll, 0.99);
  state.counters["p99_ns"] = p99;
  state.counters["floor_p99_ns"] = floorP99;
  zym::bench::RecordRatio("SetFrameAtEnd, frames 4-16 ms apart (p99 ns)", p99, floorP99);
}
BENCHMARK(FinishFrame)->Name("FinishFrame")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZYM_BENCHMARK_MAIN();
