// Main-thread cost of one whole frame end with every statistics channel
// and the CPU channel open (the tree dump itself runs on the background
// writer), against writing the same bytes with one fwrite and one flush
// per block (the agent flushes each block so that a crash of the game
// loses nothing). Interleaved round by round; each side times its own
// calls the same way, and the wait for the previous dump stays outside.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/base/background_writer.h"
#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/control/entry.h"
#include "agent/control/frame_end.h"
#include "agent/control/session_control.h"
#include "bench/interleave.h"
#include "bench/ratio_main.h"
#include "testing/engine_double.h"
#include "testing/mono_host.h"

namespace {

using zym::Channel;
using zym::bench::TimeNs;

constexpr int kFramesPerRound = 200;

void FinishFrame(benchmark::State& state) {
  const std::string& dir = zym::bench::TempDir("zym-bench-frame");
  zym::PluginLoad(zym::testing::EngineDouble::Instance().Interfaces());
  // Managed capture on, so that Memory opens, with the heap sizes of a
  // real runtime.
  auto& mono = zym::testing::TheMonoHost();
  const bool monoUp = mono.Start(zym::testing::MonoRuntimePath(), "");
  zym::StartProfiler(monoUp ? mono.runtimePath().c_str() : nullptr, false, 1, false, false);
  for (auto [c, name] : {std::pair{Channel::kTime, "time"}, {Channel::kFps, "fps"}, {Channel::kGraphics, "graphics"},
                         {Channel::kMemory, "memory"}, {Channel::kValue, "values"}, {Channel::kCpu, "cpu"}}) {
    zym::OpenChannel(c, (dir + "/" + name + ".txt").c_str());
  }
  int frame = zym::Session().lastFrameIndex.load() + 1;
  const char* names[] = {"f_time", "f_fps", "f_graphics", "f_memory", "f_values"};
  std::vector<FILE*> files;
  for (const char* n : names) files.push_back(std::fopen((dir + "/" + n + ".txt").c_str(), "wb"));
  const std::string time = "1234,.567\r\n", fps = "#1230\r\n1,100,0,60\r\n",
                    graphics = "#1234\r\n1,208,0,0\r\n2,209,0,16\r\n",
                    memory = "#1230\r\n1,101,0,0\r\n2,102,0,12288\r\n2,103,0,20480\r\n", values = "#1234\r\n";
  auto put = [](FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
  };
  int floorFrame = 0;
  zym::bench::PairTimes t;
  for (auto _ : state) {
    t = zym::bench::Interleave(
        21, kFramesPerRound,
        [&] {
          double ns = 0;
          for (int i = 0; i < kFramesPerRound; ++i) {
            // A game's frame gives the dump a whole frame to finish.
            zym::WaitForWriter();
            ns += TimeNs([&] { zym::FinishFrame(frame++); });
          }
          return ns;
        },
        [&] {
          double ns = 0;
          for (int i = 0; i < kFramesPerRound; ++i) {
            ns += TimeNs([&] {
              put(files[4], values);
              put(files[0], time);
              if (floorFrame % 30 == 0) put(files[1], fps);
              put(files[2], graphics);
              if (floorFrame % 30 == 0) put(files[3], memory);
            });
            ++floorFrame;
          }
          return ns;
        });
  }
  for (FILE* f : files) std::fclose(f);
  zym::WaitForWriter();
  zym::bench::ReportPair(state, "FinishFrame (ns per frame end)", t);
}
BENCHMARK(FinishFrame)->Name("FinishFrame")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZYM_BENCHMARK_MAIN();
