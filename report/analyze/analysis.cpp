/*
 * Turns a loaded capture into the figures that reports print, without changing it. TotalsByKey
 * works on the tree already aggregated in memory, while TopNodesOfFrames reads the tree file again
 * through ForEachTreeBlock, because the aggregated nodes hold sums over frames. FrameTimes and
 * SlowestFrames both skip frames with a negative time, so they draw on the same set of frames.
 */
#include "report/analyze/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

namespace zym::report {

namespace {

// Whether each node has an ancestor of its own key below the root: a call
// within a recursion, whose inclusive time the outermost call already
// holds. One walk down the tree with the keys open on the way, so a deep
// tree costs its nodes, not nodes times depth.
std::vector<bool> NestedInItsOwnKey(const TreeModel& tree) {
  const std::vector<NodeStats>& nodes = tree.nodes;
  std::vector<bool> nested(nodes.size(), false);
  // Counts, per key, the nodes on the path from below the root to the current node.
  std::unordered_map<uint32_t, uint32_t> open;
  std::vector<std::pair<uint32_t, bool>> stack;  // node, whether it is being left
  for (uint32_t r : tree.roots) stack.emplace_back(r, false);
  while (!stack.empty()) {
    const auto [n, leaving] = stack.back();
    stack.pop_back();
    const bool below = nodes[n].parent >= 0;  // a root is nobody's recursion
    if (leaving) {
      if (below) --open[nodes[n].key];
      continue;
    }
    // The old count is tested before this node adds itself. On a path root, A, B, A the first A
    // sees 0 and the second sees 1, so only the second is nested.
    if (below) nested[n] = open[nodes[n].key]++ > 0;
    // Pushed before the children, so it comes off the stack after the whole subtree and lowers the
    // count only then.
    stack.emplace_back(n, true);
    for (uint32_t child : nodes[n].children) stack.emplace_back(child, false);
  }
  return nested;
}

}  // namespace

std::vector<KeyTotals> TotalsByKey(const Capture& c, const Filters& rows) {
  const std::vector<NodeStats>& nodes = c.cpu.nodes;
  const std::vector<bool> nested = NestedInItsOwnKey(c.cpu);
  std::unordered_map<uint32_t, KeyTotals> byKey;
  RowFilter filter(c, rows);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeStats& n = nodes[i];
    if (n.parent < 0 || !filter.Keeps(n.key, n.depth)) continue;
    KeyTotals& t = byKey[n.key];
    t.key = n.key;
    t.exclusive += n.time;
    t.calls += n.calls;
    // Nodes of one key can share frames, so their counts are not added: 40 and 25 frames give 40.
    t.frames = std::max(t.frames, n.frames);
    if (!nested[i]) t.inclusive += n.inclusive;
  }
  std::vector<KeyTotals> out;
  out.reserve(byKey.size());
  for (auto& [key, t] : byKey) {
    t.name = c.NodeName(key);
    out.push_back(std::move(t));
  }
  // The name breaks ties, as the hash map's own order is not fixed.
  std::sort(out.begin(), out.end(), [](const KeyTotals& a, const KeyTotals& b) {
    return a.exclusive != b.exclusive ? a.exclusive > b.exclusive : a.name < b.name;
  });
  return out;
}

double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  // With 10 values, q 0.95 gives 9.5, rounded up to rank 10, the last value; rank 1 is index 0.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  // A q of 0 gives rank 0, which would index before the start.
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

FrameTimeStats FrameTimes(const Capture& c) {
  FrameTimeStats s;
  std::vector<double> times;
  double sum = 0;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const double ms = c.FrameTimeMs(i);
    if (ms < 0) continue;
    // The empty test lets a first frame of 0 ms set maxFrame; among equal times the earliest row
    // wins.
    if (ms > s.max || times.empty()) {
      s.max = ms;
      s.maxFrame = c.frames[i].frame;
    }
    times.push_back(ms);
    sum += ms;
  }
  std::sort(times.begin(), times.end());
  s.frames = times.size();
  if (times.empty()) return s;
  s.median = Quantile(times, 0.5);
  s.p95 = Quantile(times, 0.95);
  s.p99 = Quantile(times, 0.99);
  s.mean = sum / static_cast<double>(times.size());
  return s;
}

std::vector<size_t> SlowestFrames(const Capture& c, size_t n) {
  std::vector<size_t> rows;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    if (c.FrameTimeMs(i) >= 0) rows.push_back(i);
  }
  const size_t k = std::min(n, rows.size());
  std::partial_sort(rows.begin(), rows.begin() + static_cast<long>(k), rows.end(), [&](size_t a, size_t b) {
    const double ta = c.FrameTimeMs(a), tb = c.FrameTimeMs(b);
    return ta != tb ? ta > tb : c.frames[a].frame < c.frames[b].frame;
  });
  rows.resize(k);
  return rows;
}

std::vector<std::vector<NodeShare>> TopNodesOfFrames(const Capture& c, const std::vector<int32_t>& frames, size_t n,
                                                     const Filters& rows) {
  RowFilter filter(c, rows);
  std::vector<std::vector<NodeShare>> out(frames.size());
  std::map<int32_t, size_t> wanted;
  for (size_t i = 0; i < frames.size(); ++i) wanted[frames[i]] = i;
  std::vector<std::map<uint32_t, uint64_t>> byKey(frames.size());
  ForEachTreeBlock(c, [&](const TreeBlock& block, const std::vector<uint32_t>&) {
    auto it = wanted.find(block.frame);
    if (it == wanted.end()) return;
    for (const TreeLine& line : block.lines) {
      // Adds up by key, since several nodes of a frame can share one.
      if (line.depth > 0 && filter.Keeps(line.key, line.depth)) byKey[it->second][line.key] += c.cpu.Measure(line);
    }
  });
  for (size_t i = 0; i < frames.size(); ++i) {
    for (const auto& [key, us] : byKey[i]) out[i].push_back({c.NodeName(key), us});
    std::sort(out[i].begin(), out[i].end(), [](const NodeShare& a, const NodeShare& b) { return a.us > b.us; });
    if (out[i].size() > n) out[i].resize(n);
  }
  return out;
}

std::string FormatMs(double ms) {
  char buf[32];
  // Keeps about three digits: 123.4 gives 123 and 12.34 gives 12.3. The branch is chosen before
  // rounding, so 9.999 prints as 10.00.
  if (ms >= 100) {
    std::snprintf(buf, sizeof buf, "%.0f", ms);
  } else if (ms >= 10) {
    std::snprintf(buf, sizeof buf, "%.1f", ms);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", ms);
  }
  return buf;
}

std::string FormatNumber(double v) {
  char buf[32];
  // Below 1e15 a double holds whole numbers exactly. 3 prints as 3, and 2.5 as 2.500.
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f", v);
  }
  return buf;
}

}  // namespace zym::report
