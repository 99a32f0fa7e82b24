// Parse rate of zym-report on a large generated capture (100,000 frames of
// 200 nodes, set ZYM_REPORT_BENCH_FRAMES for another size) against reading
// the same bytes with fread into a buffer, the floor no parser can beat.
// Rounds alternate floor and parse. The peak memory the parse adds is
// printed beside the capture's size: it is bounded by the node table, not
// by the file. The capture is removed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_main.h"
#include "bench/report/generated_capture.h"
#include "report/analyze/capture.h"

namespace {

constexpr int kRounds = 3;

struct Generated {
  std::string dir;
  uint64_t bytes = 0;  // of every file the parse reads
  Generated() {
    char pattern[] = "/tmp/zym-bench-report-XXXXXX";
    dir = mkdtemp(pattern);
    const char* env = std::getenv("ZYM_REPORT_BENCH_FRAMES");
    const int frames = env != nullptr ? std::atoi(env) : 100000;
    bytes = zym::bench::WriteCapture(dir, frames, 0, -1);
  }
  ~Generated() { std::filesystem::remove_all(dir); }
};

Generated& Capture() {
  static Generated g;
  return g;
}

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Floor(benchmark::State& state) {
  Generated& g = Capture();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    uint64_t total = 0;
    for (const char* name : {"cpu.txt", "time.txt", "node_idmap.txt"}) {
      FILE* f = std::fopen((g.dir + "/" + name).c_str(), "rb");
      size_t got;
      while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) total += got;
      std::fclose(f);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(g.bytes) * state.iterations());
}

void Parse(benchmark::State& state) {
  Generated& g = Capture();
  const long before = PeakRssKiB();
  size_t nodes = 0;
  for (auto _ : state) {
    zym::report::Capture c;
    std::string error;
    if (!zym::report::LoadCapture(g.dir, {}, &c, &error) || !c.problems.empty()) {
      const std::string first = c.problems.empty() ? error : c.problems.Lines().front();
      state.SkipWithError(("the generated capture did not read cleanly: " + first).c_str());
      return;
    }
    nodes = c.cpu.nodes.size();
    benchmark::DoNotOptimize(c.cpu.nodes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(g.bytes) * state.iterations());
  state.counters["MB"] = static_cast<double>(g.bytes) / 1e6;
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakRssKiB() - before) / 1024.0;
}

// Rounds alternate, so that both sides see the same cache and machine load.
const bool kRegistered = [] {
  for (int r = 0; r < kRounds; ++r) {
    const std::string round = "report_parse/round" + std::to_string(r);
    benchmark::RegisterBenchmark((round + "/floor").c_str(), Floor)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(round.c_str(), Parse)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

ZYM_BENCHMARK_MAIN();
