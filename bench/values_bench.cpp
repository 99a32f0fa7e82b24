// One value logged on an existing name among 16, against the floor of the
// ordered map lookup it must make; and the frame's value block for 1,000 values
// against formatting the same records with std::to_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <map>
#include <string>

#include "agent/control/session_control.h"
#include "agent/instrumentation/custom_values.h"
#include "bench/ratio_main.h"
#include "testing/capture_files.h"

namespace {

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  zym::StartProfiler(nullptr, false, 0, false, false);
  zym::OpenValueIdMap((zym::testing::MakeTempDir("zym-bench-values") + "/map.txt").c_str());
  // A game's handful of float values, and a thousand ints for the block.
  for (int i = 0; i < 16; ++i) zym::LogFloatValue(("value." + std::to_string(i)).c_str(), 1.0f);
  for (int i = 0; i < 1000; ++i) zym::LogIntValue(("value." + std::to_string(i)).c_str(), 1);
  std::string drain;
  zym::AppendValueBlock(drain);
}

void LogFloat(benchmark::State& state) {
  Setup();
  float v = 0;
  for (auto _ : state) zym::LogFloatValue("value.9", v += 1.0f);
}
BENCHMARK(LogFloat)->Name("LogFloat existing name of 16");

void LogFloatFloor(benchmark::State& state) {
  std::map<std::string, float, std::less<>> table;
  for (int i = 0; i < 16; ++i) table["value." + std::to_string(i)] = 0;
  float v = 0;
  for (auto _ : state) {
    auto it = table.find(std::string_view("value.9"));
    it->second = (v += 1.0f);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(LogFloatFloor)->Name("LogFloat existing name of 16/floor");

void ValueBlock(benchmark::State& state) {
  Setup();
  std::string out;
  out.reserve(64 * 1024);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) zym::LogIntValue(("value." + std::to_string(i)).c_str(), i);
    out.clear();
    state.ResumeTiming();
    zym::AppendValueBlock(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(ValueBlock)->Name("value block of 1000");

void ValueBlockFloor(benchmark::State& state) {
  std::string out;
  out.reserve(64 * 1024);
  for (auto _ : state) {
    out.clear();
    char buf[24];
    for (int i = 0; i < 1000; ++i) {
      out.append("2,");
      out.append(buf, std::to_chars(buf, buf + 24, 123456789u + unsigned(i)).ptr);
      out.append(",0,");
      out.append(buf, std::to_chars(buf, buf + 24, int64_t(i) * 1000).ptr);
      out.append("\r\n");
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(ValueBlockFloor)->Name("value block of 1000/floor");

}  // namespace

ZYM_BENCHMARK_MAIN();
