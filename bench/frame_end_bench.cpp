// Main-thread cost of one frame end with every statistics channel and the
// CPU channel open (the tree dump itself runs on the background writer),
// against writing the same bytes with one fwrite and one flush per block
// (the agent flushes each block so that a crash of the game loses nothing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/base/channels.h"
#include "agent/control/entry.h"
#include "agent/control/frame_end.h"
#include "agent/control/frame_trees.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/base/background_writer.h"
#include "bench/ratio_main.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"
#include "testing/mono_host.h"

namespace {

using zym::Channel;


const std::string& Dir() {
  static const std::string dir = zym::testing::MakeTempDir("zym-bench-frame");
  return dir;
}

void FinishFrameAllChannels(benchmark::State& state) {
  static bool started = false;
  if (!started) {
    zym::PluginLoad(zym::testing::EngineDouble::Instance().Interfaces());
    // Managed capture on, so that Memory opens, with the heap sizes of a
    // real runtime.
    auto& mono = zym::testing::TheMonoHost();
    const bool monoUp = mono.Start(zym::testing::MonoRuntimePath(), "");
    zym::StartProfiler(monoUp ? mono.runtimePath().c_str() : nullptr, false, 1, false, false);
    started = true;
  }
  for (auto [c, name] : {std::pair{Channel::kTime, "time"}, {Channel::kFps, "fps"}, {Channel::kGraphics, "graphics"},
                         {Channel::kMemory, "memory"}, {Channel::kValue, "values"}, {Channel::kCpu, "cpu"}}) {
    zym::OpenChannel(c, (Dir() + "/" + name + ".txt").c_str());
  }
  int frame = zym::Session().lastFrameIndex.load() + 1;
  for (auto _ : state) {
    // A game's frame gives the background dump a whole frame to finish;
    // back-to-back calls would time the wait for it instead.
    state.PauseTiming();
    zym::WaitForWriter();
    state.ResumeTiming();
    zym::FinishFrame(frame++);
  }
}
BENCHMARK(FinishFrameAllChannels)->Name("FinishFrame");

// The same blocks, preformatted, one fwrite and one flush each.
void FwriteFloor(benchmark::State& state) {
  const char* names[] = {"f_time", "f_fps", "f_graphics", "f_memory", "f_values"};
  std::vector<FILE*> files;
  for (const char* n : names) files.push_back(std::fopen((Dir() + "/" + n + ".txt").c_str(), "wb"));
  const std::string time = "1234,.567\r\n", fps = "#1230\r\n1,100,0,60\r\n",
                    graphics = "#1234\r\n1,208,0,0\r\n2,209,0,16\r\n",
                    memory = "#1230\r\n1,101,0,0\r\n2,102,0,12288\r\n2,103,0,20480\r\n", values = "#1234\r\n";
  int frame = 0;
  auto put = [](FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
  };
  for (auto _ : state) {
    put(files[4], values);
    put(files[0], time);
    if (frame % 30 == 0) put(files[1], fps);
    put(files[2], graphics);
    if (frame % 30 == 0) put(files[3], memory);
    ++frame;
  }
  for (FILE* f : files) std::fclose(f);
}
BENCHMARK(FwriteFloor)->Name("FinishFrame/floor");

}  // namespace

ZYM_BENCHMARK_MAIN();
