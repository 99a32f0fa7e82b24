// A benchmark main that, after the run, prints each measured case's ratio
// to its floor: pairs are named "<case>" and "<case>/floor", or recorded
// with RecordRatio by a benchmark that times case and floor itself.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace zym::bench {

inline std::map<std::string, std::pair<double, double>>& RecordedRatios() {
  static std::map<std::string, std::pair<double, double>> ratios;
  return ratios;
}

// A case's time against its floor's, both in nanoseconds, for the summary.
inline void RecordRatio(const std::string& name, double caseNs, double floorNs) {
  RecordedRatios()[name] = {caseNs, floorNs};
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.error_occurred == false) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, time] : times_) {
      const std::string::size_type at = name.find("/floor");
      if (at == std::string::npos) continue;
      const std::string measured = name.substr(0, at) + name.substr(at + 6);
      auto it = times_.find(measured);
      if (it == times_.end()) continue;
      Print(measured, it->second, time);
    }
    for (const auto& [name, t] : RecordedRatios()) Print(name, t.first, t.second);
  }

 private:
  static void Print(const std::string& name, double caseNs, double floorNs) {
    std::printf("ratio %-48s %8.2f  (%.1f ns vs floor %.1f ns)\n", name.c_str(), floorNs > 0 ? caseNs / floorNs : 0.0,
                caseNs, floorNs);
  }
  std::map<std::string, double> times_;
};

}  // namespace zym::bench

#define ZYM_BENCHMARK_MAIN()                              \
  int main(int argc, char** argv) {                       \
    benchmark::Initialize(&argc, argv);                   \
    zym::bench::RatioReporter reporter;                   \
    benchmark::RunSpecifiedBenchmarks(&reporter);         \
    benchmark::Shutdown();                                \
    return 0;                                             \
  }
