// compare and table against parsing the same captures (the floor they
// build on): compare of two generated 100,000-frame captures of 200 nodes
// against LoadCapture of both, and table over ten captures (10,000 frames
// each) against LoadCapture of the ten. ZYM_REPORT_BENCH_FRAMES and
// ZYM_REPORT_BENCH_TABLE_FRAMES set other sizes. Rounds alternate floor and
// case. compare reads each capture twice at once (the reader's checks and
// the per-path pass, on threads of their own), so its floor parses both
// captures at once as well; the one-after-the-other floor is printed too.
// table writes about 3.4 bytes of CSV per byte it reads, so it is also
// measured against writing the same bytes to the same place (one fwrite per
// MiB), and into a memory-backed file (/dev/shm, where there is one), which
// shows what the file system's own cost is. Everything generated is removed
// at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_main.h"
#include "bench/report/generated_capture.h"
#include "report/analyze/capture.h"
#include "report/analyze/compare.h"
#include "report/export/table.h"

namespace {

using zym::bench::WriteCapture;

constexpr int kRounds = 3;
constexpr int kTableCaptures = 10;

int EnvFrames(const char* name, int fallback) {
  const char* env = std::getenv(name);
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : fallback;
}

struct Generated {
  std::string root;
  std::string a, b;
  std::vector<std::string> table;
  uint64_t compareBytes = 0, tableBytes = 0;
  std::string memoryRoot;  // empty without /dev/shm
  uint64_t csvBytes = 0;   // the table's size, once written
  Generated() {
    char pattern[] = "/tmp/zym-bench-compare-XXXXXX";
    root = mkdtemp(pattern);
    const int frames = EnvFrames("ZYM_REPORT_BENCH_FRAMES", 100000);
    const int tableFrames = EnvFrames("ZYM_REPORT_BENCH_TABLE_FRAMES", 10000);
    a = root + "/a";
    b = root + "/b";
    std::thread other([&] { compareBytes += WriteCapture(b, frames, 2, 57); });
    compareBytes += WriteCapture(a, frames, 1, -1);
    other.join();
    for (int i = 0; i < kTableCaptures; ++i) {
      table.push_back(root + "/t" + std::to_string(i));
      tableBytes += WriteCapture(table.back(), tableFrames, 10 + i, -1);
    }
    char shm[] = "/dev/shm/zym-bench-table-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && mkdtemp(shm) != nullptr) memoryRoot = shm;
  }
  ~Generated() {
    std::filesystem::remove_all(root);
    if (!memoryRoot.empty()) std::filesystem::remove_all(memoryRoot);
  }
};

Generated& Captures() {
  static Generated g;
  return g;
}

bool Load(const std::string& dir) {
  zym::report::Capture c;
  std::string error;
  const bool ok = zym::report::LoadCapture(dir, {}, &c, &error) && c.problems.empty();
  if (!ok) std::fprintf(stderr, "%s: %s %s\n", dir.c_str(), error.c_str(), c.problems.empty() ? "" : c.problems.Lines()[0].c_str());
  benchmark::DoNotOptimize(c.cpu.nodes.data());
  return ok;
}

void ParseBothAtOnce(benchmark::State& state) {
  Generated& g = Captures();
  for (auto _ : state) {
    bool okA = false;
    std::thread t([&] { okA = Load(g.a); });
    const bool okB = Load(g.b);
    t.join();
    if (!okA || !okB) state.SkipWithError("the generated captures did not read cleanly");
  }
  state.SetBytesProcessed(static_cast<int64_t>(g.compareBytes) * state.iterations());
}

void ParseBothInTurn(benchmark::State& state) {
  Generated& g = Captures();
  for (auto _ : state) {
    if (!Load(g.a) || !Load(g.b)) state.SkipWithError("the generated captures did not read cleanly");
  }
  state.SetBytesProcessed(static_cast<int64_t>(g.compareBytes) * state.iterations());
}

void Compare(benchmark::State& state) {
  Generated& g = Captures();
  for (auto _ : state) {
    zym::report::Comparison c;
    std::string error;
    if (!zym::report::Compare(g.a, g.b, {}, {}, &c, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const std::string text = zym::report::CompareText(c, {});
    benchmark::DoNotOptimize(text.data());
    if (c.rows.empty() || c.Path(c.rows[0]).find("Node.Number57") == std::string::npos) {
      state.SkipWithError("compare did not rank the slowed node first");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(g.compareBytes) * state.iterations());
}

void ParseTen(benchmark::State& state) {
  Generated& g = Captures();
  for (auto _ : state) {
    for (const std::string& dir : g.table) {
      if (!Load(dir)) state.SkipWithError("the generated captures did not read cleanly");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(g.tableBytes) * state.iterations());
}

void TableInto(benchmark::State& state, const std::string& folder) {
  Generated& g = Captures();
  if (folder.empty()) {
    state.SkipWithError("no /dev/shm here");
    return;
  }
  const std::string csv = folder + "/table.csv";
  uint64_t rows = 0, bytes = 0;
  for (auto _ : state) {
    zym::report::TableResult r;
    std::string error;
    if (!zym::report::WriteTable(g.table, {}, csv, &r, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Leaving nothing on disk is not part of the export.
    state.PauseTiming();
    rows = r.rows;
    bytes = std::filesystem::file_size(csv);
    g.csvBytes = bytes;
    std::filesystem::remove(csv);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(g.tableBytes) * state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["csv_MB"] = static_cast<double>(bytes) / 1e6;
}

void Table(benchmark::State& state) { TableInto(state, Captures().root); }
void TableInMemory(benchmark::State& state) { TableInto(state, Captures().memoryRoot); }

// The table's bytes written where the table goes, a MiB at a time.
void WriteSameBytes(benchmark::State& state) {
  Generated& g = Captures();
  const std::string path = g.root + "/same-bytes.csv";
  if (g.csvBytes == 0) {
    state.PauseTiming();
    zym::report::TableResult r;
    std::string error;
    zym::report::WriteTable(g.table, {}, path, &r, &error);
    g.csvBytes = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  std::vector<char> chunk(1 << 20, 'x');
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    for (uint64_t left = g.csvBytes; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      std::fwrite(chunk.data(), 1, n, f);
      left -= n;
    }
    std::fclose(f);
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(g.tableBytes) * state.iterations());
}

// Rounds alternate, so that both sides see the same cache and machine load.
const bool kRegistered = [] {
  auto add = [](const std::string& name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  for (int r = 0; r < kRounds; ++r) {
    const std::string round = "/round" + std::to_string(r);
    add("compare" + round + "/floor", ParseBothAtOnce);
    add("compare" + round, Compare);
    add("compare_vs_parsing_in_turn" + round + "/floor", ParseBothInTurn);
    add("compare_vs_parsing_in_turn" + round, Compare);
    add("table" + round + "/floor", ParseTen);
    add("table" + round, Table);
    add("table_in_memory" + round + "/floor", ParseTen);
    add("table_in_memory" + round, TableInMemory);
    add("table_vs_writing_its_bytes" + round + "/floor", WriteSameBytes);
    add("table_vs_writing_its_bytes" + round, Table);
  }
  return true;
}();

}  // namespace

ZYM_BENCHMARK_MAIN();
