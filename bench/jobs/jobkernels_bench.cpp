// Each job's variants against its scalar reference, single-threaded so that the
// figures compare code, not scheduling. A closing summary prints the ratios
// (from the medians when run with --benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jobs/cpu_features.h"
#include "jobs/entry_table.h"
#include "testing/jobs/job_runtime_double.h"
#include "testing/jobs/scalar_reference.h"

namespace jobkernels::testing {
namespace {

constexpr int32_t kTrails = 10000;
constexpr int32_t kHistoryLength = 16;
// With 10000 trails this makes 320000 samples, and at three vertices a sample 960000 vertices and
// as many uvs per call.
constexpr int32_t kSamplesPerTrail = 32;
constexpr int32_t kTransforms = 100000;
// Distinct anchor sets cycled through, so the history keeps a curved shape.
constexpr int kAnchorSets = 16;
constexpr int32_t kTrailBatch = 64;

// The reference sits outside the installable variants, and Prepare returns it before any variant
// is chosen.
enum Kernel { kReference = -1, kFirst = 0, kAvx2 = 1 };

bool Avx2Available() { return SelectVariant(ReadCpuid()) == Variant::kAvx2; }

// Installs the kernel's variant and returns the entry to call.
JobEntryFn Prepare(Kernel kernel, int slot, JobEntryFn reference) {
  if (kernel == kReference) return reference;
  // Installed anew for each benchmark, because all of them share one process and the one before
  // may have left the other variant in place.
  Initialize(ResolveEngineFunction, kernel == kAvx2 ? Variant::kAvx2 : Variant::kFirst);
  return Entry(slot);
}

// Owns all the memory the trail job reads and writes. Data hands out bare pointers into these
// vectors, so the workload must outlive the job data and the vectors must not be resized in
// between.
struct TrailWorkload {
  std::vector<TrailState> trails;
  std::vector<std::vector<Float3>> anchorSets;
  std::vector<TrailPoint> history;
  std::vector<Float3> vertices;
  std::vector<Float2> uvs;

  TrailWorkload()
      : trails(kTrails),
        anchorSets(kAnchorSets, std::vector<Float3>(2 * kTrails)),
        history(static_cast<size_t>(kTrails) * kHistoryLength),
        vertices(3 * static_cast<size_t>(kTrails) * kSamplesPerTrail),
        uvs(vertices.size()) {
    // A fixed seed gives the reference and both variants identical input, so a ratio reflects the
    // code alone.
    std::mt19937 random(2026);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    std::uniform_real_distribution<float> fraction(0.5f, 1.0f);
    for (int32_t i = 0; i < kTrails; ++i) {
      trails[i] = {kHistoryLength, kSamplesPerTrail, fraction(random), 0.25f};
      Float3 a{coordinate(random), coordinate(random), coordinate(random)};
      for (auto& set : anchorSets) {
        // Each set moves the anchor at most one unit per axis from the set before. Going from set
        // 15 back to set 0 undoes 15 steps at once, so that jump can reach 15 units per axis.
        a = {a.x + step(random), a.y + step(random), a.z + step(random)};
        set[2 * i] = a;
        // The trail's second anchor lies 0.4 to 0.6 beyond the first in x and 0.2 in z, so the two
        // never coincide and the ribbon keeps a width.
        set[2 * i + 1] = {a.x + 0.5f + step(random) * 0.1f, a.y + step(random) * 0.1f, a.z + 0.2f};
      }
    }
  }

  TrailRibbonJobData Data(int set) {
    auto array = [](auto& v) { return NativeArray{v.data(), static_cast<int32_t>(v.size()), 4}; };
    return {kHistoryLength, kSamplesPerTrail, array(trails), array(anchorSets[set]), array(history),
            array(vertices), array(uvs)};
  }
};

void TrailRibbon(benchmark::State& state, Kernel kernel) {
  // Checked before Prepare, so that AVX2 code is neither installed nor run on a processor without
  // it.
  if (kernel == kAvx2 && !Avx2Available()) {
    state.SkipWithError("AVX2 variant not available on this processor");
    return;
  }
  const JobEntryFn entry = Prepare(kernel, kTrailRibbonSlot, ReferenceTrailRibbonJob);
  TrailWorkload workload;
  JobRangesDouble ranges(kTrails, 1, kTrailBatch);
  // Fill every history before measuring.
  for (int set = 0; set < kAnchorSets; ++set) {
    // The 16 sets match the history length of 16, so one pass adds enough points to fill a
    // history. Raising kHistoryLength alone would leave the first measured calls working on partly
    // filled ones.
    TrailRibbonJobData data = workload.Data(set);
    ranges.Rewind();
    entry(&data, nullptr, nullptr, ranges.ranges(), 0);
  }
  // The filling pass ended with set 15, so starting at 0 carries on the same cycle.
  int set = 0;
  for (auto _ : state) {
    TrailRibbonJobData data = workload.Data(set);
    set = (set + 1) % kAnchorSets;
    // Rewinding and building the job data happen inside the timed loop, so their small cost is
    // part of the figure for each kernel alike.
    ranges.Rewind();
    entry(&data, nullptr, nullptr, ranges.ranges(), 0);
    // Together with the clobber this makes the compiler treat the vertices as read, so the writes
    // cannot be dropped as unused.
    benchmark::DoNotOptimize(workload.vertices.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTrails);
}

void TransformPosition(benchmark::State& state, Kernel kernel) {
  if (kernel == kAvx2 && !Avx2Available()) {
    state.SkipWithError("AVX2 variant not available on this processor");
    return;
  }
  const JobEntryFn entry = Prepare(kernel, kTransformPositionSlot, ReferenceTransformPositionJob);
  std::vector<Float3> sourcePositions(kTransforms);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
  for (Float3& p : sourcePositions) p = {coordinate(random), coordinate(random), coordinate(random)};
  TransformAccessArrayDouble array(sourcePositions, 8);
  std::vector<Float3> positions(kTransforms);
  TransformPositionJobData data{{positions.data(), kTransforms, 4}};
  // The whole range forms a single batch here, whereas the trails go in batches of 64.
  JobRangesDouble ranges(kTransforms, 1, kTransforms);
  for (auto _ : state) {
    entry(&data, array.additionalPtr(), nullptr, ranges.ranges(), 0);
    benchmark::DoNotOptimize(positions.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTransforms);
}

// The function and capture names form the key, such as "TrailRibbon/reference", that PrintRatios
// looks up. Renaming either one here without changing it there turns the ratio into 0.
BENCHMARK_CAPTURE(TrailRibbon, reference, kReference)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TrailRibbon, first, kFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TrailRibbon, avx2, kAvx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TransformPosition, reference, kReference)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TransformPosition, first, kFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TransformPosition, avx2, kAvx2)->Unit(benchmark::kMicrosecond);

// Console output as usual, keeping each run's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the median stands for the benchmark.
      if (run.run_type == Run::RT_Iteration) {
        // Holds the latest plain run until a median arrives, then leaves the median alone.
        // Repetitions of 10, 12 and 14 leave 14 here, and the median replaces it with 12.
        if (!medians_.count(run.run_name.str())) times_[run.run_name.str()] = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "median") {
        medians_.insert(run.run_name.str());
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    // The console still gets the full list, including the failed runs that the summary leaves out.
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nspeed-up over the scalar reference (higher is faster):\n");
    for (const char* job : {"TrailRibbon", "TransformPosition"}) {
      const double reference = Time(job, "reference");
      const double first = Time(job, "first");
      const double avx2 = Time(job, "avx2");
      std::printf("  %-18s first %5.2fx", job, Ratio(reference, first));
      // A skipped AVX2 run recorded no time, so its columns are left out instead of showing zeros.
      if (avx2 > 0) {
        std::printf("   avx2 %5.2fx   avx2 over first %5.2fx", Ratio(reference, avx2), Ratio(first, avx2));
      }
      std::printf("\n");
    }
  }

 private:
  double Time(const std::string& job, const std::string& kernel) const {
    auto found = times_.find(job + "/" + kernel);
    // Zero stands for "not measured", which Ratio and the AVX2 check both rely on.
    return found == times_.end() ? 0.0 : found->second;
  }
  // A reference of 900 against a variant of 300 gives 3.00x. A missing time on either side gives
  // 0, without a division by zero.
  static double Ratio(double slower, double faster) { return faster > 0 ? slower / faster : 0.0; }

  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace
}  // namespace jobkernels::testing

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever is left is a mistyped or
  // foreign argument and ends the program before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  jobkernels::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, since the reporter collects its times while the benchmarks report.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
