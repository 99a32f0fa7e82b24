// zym-report compare A B: what changed between two captures, per node path
// and in frame time, and the regression gate a studio's CI runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/analyze/capture.h"
#include "report/analyze/compare_stats.h"
#include "report/analyze/filters.h"

namespace zym::report {

struct FrameTimeSummary {
  size_t frames = 0;  // frames with a known frame time, in the filtered range
  double median = 0, p95 = 0, p99 = 0, max = 0;
  double q1 = 0, q3 = 0;  // the spread: q3 - q1 is the interquartile range
  int32_t maxFrame = 0;
  int32_t medianFrame = 0;  // a frame whose time is the median and whose tree was written
  bool hasMedianFrame = false;
};

struct CompareSide {
  std::string label;  // "A" or "B"
  CaptureStats stats;
  FrameTimeSummary frameTime;
  std::vector<std::pair<uint32_t, uint64_t>> heaviest;  // of the median frame: (path, exclusive us)
};

struct CompareRow {
  uint32_t depth = 0;
  // Indices into each side's paths; -1 where the side lacks the path.
  int64_t a = -1, b = -1;
  Summary6 exclusiveA, exclusiveB, inclusiveA, inclusiveB;
  uint32_t framesA = 0, framesB = 0;
  double callsA = 0, callsB = 0;  // per frame present
  double change = 0;              // B − A of the median exclusive time
  // The rank tests of the per-frame times, where both sides have the path.
  RankTest exclusiveTest, inclusiveTest;
};

struct Comparison {
  CompareSide a, b;
  Filters filters;
  std::vector<CompareRow> rows;  // largest median change first
  RankTest frameTest;            // of the frame times
  size_t common = 0, onlyA = 0, onlyB = 0;
  std::vector<std::string> notes;  // what was left out, and why
  bool problems = false;           // either capture has problems, as check finds them

  // A row's path as text (see PathText), and its last name.
  std::string Path(const CompareRow& row, size_t atMost = SIZE_MAX) const;
  const std::string& Name(const CompareRow& row) const;
  // The row whose path is text, or null.
  const CompareRow* Find(std::string_view text) const;
};

// Reads both captures, one thread each: the tree, the node id map and the
// files that give frame times, each once. False with a message when
// nothing can be compared: a folder that cannot be read, no call tree,
// names that cannot be read, no node path in common.
bool Compare(const std::string& dirA, const std::string& dirB, const CaptureOptions& options, const Filters& filters,
             Comparison* out, std::string* error);

struct CompareTextOptions {
  size_t rows = 25;
  // Every statistic (frames, calls, min, quartiles, median, max, mean) in
  // one wide table; otherwise the median, quartiles and max of exclusive
  // and inclusive time, each path above its rows, in kNarrowColumns.
  bool wide = false;
};
inline constexpr size_t kNarrowColumns = 100;
std::string CompareText(const Comparison& c, const CompareTextOptions& options);

struct GateOptions {
  double percent = 0;
  std::optional<std::string> node;  // a node path; else the frame time
};
// Fewer frames than this under a median and the gate does not judge.
inline constexpr size_t kGateMinFrames = 30;

struct GateResult {
  enum Verdict { kPass, kSlower, kCannotJudge } verdict = kCannotJudge;
  std::string text;
};
// B is slower only when its median grew by more than the percentage and
// the rank test finds the two sides' per-frame values differ (p below
// kNoiseP): two runs of one game differ by a few percent by chance alone.
GateResult Gate(const Comparison& c, const GateOptions& options);

}  // namespace zym::report
