// Exact distributions of per-frame values in memory bounded by the range
// of the values, not by the number of frames, and one capture's statistics
// per node path for compare.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "report/analyze/capture.h"
#include "report/analyze/compare_paths.h"
#include "report/analyze/filters.h"

namespace zym::report {

// Counts per value below kDense (per-frame microseconds of nearly every
// node), the rest kept as they come. Order statistics are exact. The first
// kSparse values are kept as they come too: a path written in a few frames
// (every path of a short capture) needs no counts as wide as its values.
class Distribution {
 public:
  static constexpr uint64_t kDense = 1 << 16;
  static constexpr uint64_t kSparse = 64;

  // Called for every path in every frame: one count, nothing else.
  void Add(uint64_t v) {
    ++count_;
    if (v < dense_.size()) {
      ++dense_[v];
    } else {
      AddOutside(v);
    }
  }
  uint64_t count() const { return count_; }
  uint64_t min() const { return Settled().min; }
  uint64_t max() const { return Settled().max; }
  double Mean() const {
    return count_ == 0 ? 0 : static_cast<double>(Settled().sum) / static_cast<double>(count_);
  }
  // Quantiles by linear interpolation between the order statistics around
  // q * (count - 1), as DuckDB's quantile_cont and median compute them.
  std::vector<double> Quantiles(const std::vector<double>& qs) const;
  // Counts in bins of equal width over [lo, hi].
  std::vector<uint64_t> Bins(double lo, double hi, size_t bins) const;
  // Each value held, ascending, with how many times it was added.
  std::vector<std::pair<uint64_t, uint64_t>> Counts() const;

 private:
  struct Totals {
    uint64_t min = 0, max = 0, sum = 0;
  };
  void AddOutside(uint64_t v);
  // min, max and sum from the counts, worked out once after the last Add.
  const Totals& Settled() const;
  // The k-th smallest values (0-based) for ascending ks, in one walk.
  std::vector<uint64_t> OrderStatistics(const std::vector<uint64_t>& ks) const;

  std::vector<uint32_t> dense_;
  mutable std::vector<uint64_t> large_;
  mutable bool largeSorted_ = true;
  uint64_t count_ = 0;
  mutable Totals totals_;
  mutable uint64_t totalsAt_ = 0;  // count_ when totals_ was worked out
};

// The Mann-Whitney U test of two samples given as ascending (value, count)
// runs: whether one tends to be larger than the other, judged by ranks
// alone, so a few slow frames do not decide it. Ties get their mean rank;
// p is two-sided, from the normal approximation with the tie and continuity
// corrections (sound from a few dozen frames a side, which the gate needs
// anyway). p is 1 when either side is empty or every value is the same.
struct RankTest {
  double u = 0;  // U of the second sample: how often one of its values beats one of the first's
  double z = 0;  // > 0: the second tends to be larger
  double p = 1;
};
RankTest MannWhitney(const std::vector<std::pair<uint64_t, uint64_t>>& first,
                     const std::vector<std::pair<uint64_t, uint64_t>>& second);
// Below this p the two samples are taken to differ; above it, within the
// noise. Strict, as a gate that stops a merge should be: two runs of one
// game fail it by chance about once in two hundred (one-sided).
inline constexpr double kNoiseP = 0.01;

// Five numbers and the mean of one distribution.
struct Summary6 {
  double min = 0, q1 = 0, median = 0, q3 = 0, max = 0, mean = 0;
};
Summary6 Summarise(const Distribution& d);

struct PathDistribution {
  uint32_t frames = 0;  // frames in which the path was written
  uint64_t calls = 0;
  Distribution exclusive, inclusive;
};

// What compare needs of one capture, from one pass over its tree and the
// files that give frame times.
struct CaptureStats {
  static constexpr size_t kTopPerFrame = 10;
  std::string dir;
  std::string treeFile;  // "" when the capture has no call tree
  bool namesUnreadable = false;  // keyed id maps without their key (or a wrong one)
  Problems problems;  // of the files read: the tree, the node id map, time.txt, graphics.txt
  // Frames that tell their frame time, ascending: (frame, ms), the time as
  // the summary gives it (graphics, else the step between time lines, else
  // the tree's total).
  std::vector<std::pair<int32_t, double>> frameMs;
  std::vector<PathInfo> paths;
  std::vector<PathDistribution> dist;  // per path
  uint64_t treeFrames = 0;
  // The heaviest kept paths by exclusive time of the frames near the
  // median frame time (of every frame when the time files give none),
  // ascending: topFrames[i] owns top[i * kTopPerFrame ...].
  std::vector<int32_t> topFrames;
  std::vector<std::pair<uint32_t, uint64_t>> top;  // (path, us); path UINT32_MAX pads
};

// Reads what compare needs of the capture folder dir (which must exist).
void CollectStats(const std::string& dir, const CaptureOptions& options, const Filters& filters, CaptureStats* stats);

}  // namespace zym::report
