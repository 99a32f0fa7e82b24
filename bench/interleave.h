// What the call-tree benchmarks share: a case and its floor timed in
// alternating rounds (so that a change of clock speed or a neighbour's
// load hits both alike), medians of rounds, fresh processes of the same
// binary, and a temporary folder that is gone when the run ends.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zym::bench {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct PairTimes {
  double caseNs = 0;   // median over rounds, per unit
  double floorNs = 0;  // the same for the floor
  double ratio() const { return floorNs > 0 ? caseNs / floorNs : 0; }
};

// Times `rounds` rounds; in each the case and the floor run once (order
// alternating), each returning the nanoseconds it measured for `units`
// units of work. Per-unit medians.
template <class Case, class Floor>
PairTimes Interleave(int rounds, double units, Case&& measureCase, Floor&& measureFloor) {
  std::vector<double> c, f;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      c.push_back(measureCase() / units);
      f.push_back(measureFloor() / units);
    } else {
      f.push_back(measureFloor() / units);
      c.push_back(measureCase() / units);
    }
  }
  return {Median(c), Median(f)};
}

// Nanoseconds fn takes.
template <class F>
double TimeNs(F&& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Puts a pair's figures on the benchmark's line and its ratio line in the
// summary the ratio reporter prints at the end.
void ReportPair(benchmark::State& state, const std::string& name, const PairTimes& t);

// A folder under the system's temporary folder, removed when the process
// ends normally.
const std::string& TempDir(const char* prefix);

// Runs this binary again with the given arguments and ZYM_BENCH_CHILD set
// to role; its standard output, or empty when it failed.
std::string RunSelf(const std::string& role, const std::vector<std::string>& args);

// The role this process was started with, or null for the parent.
inline const char* ChildRole() { return std::getenv("ZYM_BENCH_CHILD"); }

}  // namespace zym::bench
