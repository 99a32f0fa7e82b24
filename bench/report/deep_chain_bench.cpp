// Peak memory of the commands on a call tree that is one chain 100,000
// deep (the managed sub-mode and the Lua hook have no depth limit): each
// command runs in a child process of its own, and its peak resident set is
// the child's. The floor is check of the same capture, which reads every
// node once; the goal is under 100 MB for compare and speedscope. table
// writes every path in full on every row, so its output alone grows with
// the square of the depth: it runs on a chain of 3,000. Output goes to
// /dev/null; the captures are removed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_main.h"
#include "report/cli/cli.h"

namespace {

constexpr int kRounds = 3;
constexpr int kFrames = 3;

// One chain, the same every frame: time at the bottom and at every
// thousandth level, so that the exports stay small while every path is
// written in every frame.
void WriteChain(const std::string& dir, int depth) {
  std::filesystem::create_directories(dir);
  FILE* cpu = std::fopen((dir + "/cpu.txt").c_str(), "wb");
  FILE* time = std::fopen((dir + "/time.txt").c_str(), "wb");
  FILE* map = std::fopen((dir + "/node_idmap.txt").c_str(), "wb");
  std::fprintf(map, "0,[Root]\r\n");
  for (int d = 1; d <= depth; ++d) std::fprintf(map, "%d,Level.%d\r\n", 1000 + d, d);
  for (int f = 0; f < kFrames; ++f) {
    std::fprintf(cpu, "#%d\r\n0,5000000,0,0,0\r\n", f);
    for (int d = 1; d <= depth; ++d) {
      const int us = d == depth ? 900 + f : d % 1000 == 0 ? 10 : 0;
      std::fprintf(cpu, "%d,%d,%d,%d,1\r\n", d, 5000000 + d * 64, 1000 + d, us);
    }
    std::fprintf(time, f == 0 ? "%d,0.%d\r\n" : "%d,.%d\r\n", f, f * 16);
  }
  std::fclose(cpu);
  std::fclose(time);
  std::fclose(map);
}

struct Chains {
  std::string root, deep, deepB, shallow;
  Chains() {
    char pattern[] = "/tmp/zym-bench-chain-XXXXXX";
    root = mkdtemp(pattern);
    deep = root + "/deep";
    deepB = root + "/deepB";
    shallow = root + "/shallow";
    WriteChain(deep, 100000);
    WriteChain(deepB, 100000);
    WriteChain(shallow, 3000);
  }
  ~Chains() { std::filesystem::remove_all(root); }
};

Chains& Captures() {
  static Chains c;
  return c;
}

// The command's peak resident set in MB, run in a child; -1 when it failed.
double PeakMb(std::vector<std::string> args) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv{const_cast<char*>("zym-report")};
    for (std::string& a : args) argv.push_back(a.data());
    FILE* sink = std::fopen("/dev/null", "w");
    const int status = zym::report::RunCommandLine(static_cast<int>(argv.size()), argv.data(), sink, sink);
    std::fflush(sink);
    _exit(status);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Peak(benchmark::State& state, const std::string& name, std::vector<std::string> command,
          std::vector<std::string> floor) {
  double peak = 0, floorPeak = 0;
  for (auto _ : state) {
    floorPeak = PeakMb(floor);
    peak = PeakMb(command);
    if (peak < 0 || floorPeak < 0) {
      state.SkipWithError("the command failed on the chain");
      return;
    }
  }
  state.counters["peak_MB"] = peak;
  state.counters["check_peak_MB"] = floorPeak;
  state.counters["ratio"] = peak / floorPeak;
  std::printf("peak %-36s %8.1f MB (check of the same capture %.1f MB, ratio %.2f)\n", name.c_str(), peak,
              floorPeak, peak / floorPeak);
}

const bool kRegistered = [] {
  auto add = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  for (int r = 0; r < kRounds; ++r) {
    const std::string round = "/round" + std::to_string(r);
    add("compare_100000_deep" + round, [round](benchmark::State& s) {
      Chains& c = Captures();
      Peak(s, "compare_100000_deep" + round, {"compare", c.deep, c.deepB}, {"check", c.deep});
    });
    add("speedscope_100000_deep" + round, [round](benchmark::State& s) {
      Chains& c = Captures();
      Peak(s, "speedscope_100000_deep" + round, {"speedscope", c.deep, "-o", "/dev/null"}, {"check", c.deep});
    });
    add("table_3000_deep" + round, [round](benchmark::State& s) {
      Chains& c = Captures();
      Peak(s, "table_3000_deep" + round, {"table", c.shallow, "-o", "/dev/null"}, {"check", c.shallow});
    });
  }
  return true;
}();

}  // namespace

ZYM_BENCHMARK_MAIN();
