// What the summary and the exports share: node totals by name, frame-time
// statistics, the slowest frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/analyze/capture.h"

namespace zym::report {

struct KeyTotals {
  uint32_t key = 0;
  std::string name;
  uint64_t exclusive = 0;  // microseconds over all frames
  uint64_t inclusive = 0;  // counted once where the name recurses
  uint64_t calls = 0;
  uint32_t frames = 0;     // most frames any of its nodes was written in
};

// Totals per short key, largest exclusive first. The root is left out, and
// so are the nodes the filters' name and depth do not keep (rows: a node's
// own name and depth decide).
std::vector<KeyTotals> TotalsByKey(const Capture& capture, const Filters& rows = {});

struct FrameTimeStats {
  size_t frames = 0;
  double median = 0, p95 = 0, p99 = 0, max = 0, mean = 0;
  int32_t maxFrame = 0;
};

FrameTimeStats FrameTimes(const Capture& capture);

// Value of the q-quantile (nearest rank) of sorted values.
double Quantile(const std::vector<double>& sorted, double q);

// Rows (indices into capture.frames) of the n slowest frames, slowest first.
std::vector<size_t> SlowestFrames(const Capture& capture, size_t n);

struct NodeShare {
  std::string name;
  uint64_t us = 0;
};

// For each frame asked for, its n largest nodes by exclusive time (one
// pass over the tree file).
std::vector<std::vector<NodeShare>> TopNodesOfFrames(const Capture& capture, const std::vector<int32_t>& frames,
                                                     size_t n, const Filters& rows = {});

// Whether the filters' name and depth keep a node as a row, by its key:
// names are looked up once per key.
class RowFilter {
 public:
  RowFilter(const Capture& capture, const Filters& rows) : rows_(rows), names_(capture, rows.name) {}
  bool Keeps(uint32_t key, uint32_t depth) { return (!rows_.depth || depth <= *rows_.depth) && names_.Holds(key); }

 private:
  const Filters& rows_;
  NameMatch names_;
};

std::string FormatMs(double ms);
std::string FormatNumber(double v);

}  // namespace zym::report
