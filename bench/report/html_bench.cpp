// The HTML page of a large generated capture (100,000 frames of 200 nodes;
// ZYM_REPORT_BENCH_FRAMES for another size), as `zym-report html` writes
// it: the load and the page (chart bars with median and slowest, the kept
// frames, every frame summed per group of bars for ranges) against the
// load and one more pass over the tree file, which any page of every frame
// must make. Rounds alternate floor and case; the page's size is printed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/ratio_main.h"
#include "bench/report/generated_capture.h"
#include "report/analyze/capture.h"
#include "report/export/exports.h"

namespace {

constexpr int kRounds = 3;

struct Generated {
  std::string dir, page;
  Generated() {
    char pattern[] = "/tmp/zym-bench-html-XXXXXX";
    dir = mkdtemp(pattern);
    page = dir + ".html";
    const char* env = std::getenv("ZYM_REPORT_BENCH_FRAMES");
    zym::bench::WriteCapture(dir, env != nullptr ? std::atoi(env) : 100000, 0, -1);
  }
  ~Generated() {
    std::filesystem::remove_all(dir);
    std::filesystem::remove(page);
  }
};

Generated& Capture() {
  static Generated g;
  return g;
}

bool Load(benchmark::State& state, zym::report::Capture* c) {
  std::string error;
  if (zym::report::LoadCapture(Capture().dir, {}, c, &error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

void Floor(benchmark::State& state) {
  Capture();  // generated outside the timing
  for (auto _ : state) {
    zym::report::Capture c;
    if (!Load(state, &c)) return;
    uint64_t lines = 0;
    zym::report::ForEachTreeBlock(c, [&](const zym::report::TreeBlock& b, const std::vector<uint32_t>&) { lines += b.lines.size(); });
    benchmark::DoNotOptimize(lines);
  }
}

void Page(benchmark::State& state) {
  Generated& g = Capture();
  for (auto _ : state) {
    zym::report::Capture c;
    if (!Load(state, &c)) return;
    std::string error;
    if (!zym::report::WriteHtml(c, g.page, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["page_MB"] = static_cast<double>(std::filesystem::file_size(g.page)) / 1e6;
}

const bool kRegistered = [] {
  for (int r = 0; r < kRounds; ++r) {
    const std::string round = "report_html/round" + std::to_string(r);
    benchmark::RegisterBenchmark((round + "/floor").c_str(), Floor)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(round.c_str(), Page)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

ZYM_BENCHMARK_MAIN();
