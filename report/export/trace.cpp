/*
 * Writes a capture as trace-event JSON for a timeline viewer, with node spans on one thread and
 * counters beside them. FrameStarts first gives each row of c.frames a start in microseconds,
 * which places the spans and some of the counters. ForEachTreeBlock then supplies one block at a
 * time, whose inclusive times, child lists and starts are filled in before its events go out.
 * Events are streamed as they are made, so the opening text must come first and the closing
 * brackets last.
 */
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "report/export/exports.h"
#include "report/export/json_text.h"
#include "report/export/output.h"

namespace zym::report {
namespace {

using nlohmann::json;

constexpr int kPid = 1;
constexpr int kMainTid = 1;

constexpr const char* kLayoutNote =
    "The capture holds per frame each node's exclusive time and calls, not when it ran. Each frame's nodes are laid "
    "out inside the frame's time: children in the order they first appeared in the capture, one after another "
    "from their parent's start, each lasting its inclusive time. The order within a frame is reconstructed.";

// When each frame's tree starts, in microseconds: it ends where time.txt
// says the frame ended and lasts its tree's total, never overlapping the
// frame before. Without time lines the frames follow one another.
std::vector<double> FrameStarts(const Capture& c) {
  std::vector<double> start(c.frames.size());
  double previousEnd = 0;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const FrameRow& f = c.frames[i];
    const double length = static_cast<double>(f.treeUs);
    // With endMs 50 and treeUs 16000 the start is 50000 - 16000 = 34000. If the previous tree ran
    // to 36000, the start moves there and this tree ends at 52000, past its recorded end. As
    // previousEnd begins at 0, no start is negative.
    double s = f.endMs >= 0 ? static_cast<double>(f.endMs) * 1000.0 - length : previousEnd;
    if (s < previousEnd) s = previousEnd;
    start[i] = s;
    previousEnd = s + length;
  }
  return start;
}

}  // namespace

bool WriteTrace(const Capture& c, const std::string& path, std::string* error, FILE* standardOut) {
  Output file(path, standardOut);
  if (!file.Opened(error)) return false;
  std::ostream& out = file.stream();
  const std::vector<double> starts = FrameStarts(c);
  bool first = true;
  // The comma goes before each event but the first, as JSON allows none after the last.
  auto emit = [&](const json& event) {
    out << (first ? "\n" : ",\n") << Dump(event);
    first = false;
  };
  out << "{\"displayTimeUnit\":\"ms\",\"otherData\":"
      << Dump(json({{"exporter", "zym-report"},
                    {"capture", c.dir},
                    {"filters", c.options.filters.Describe()},
                    {"layout", kLayoutNote}}))
      << ",\"traceEvents\":[";
  emit({{"ph", "M"}, {"pid", kPid}, {"tid", kMainTid}, {"name", "process_name"}, {"args", {{"name", "zym capture"}}}});
  emit({{"ph", "M"}, {"pid", kPid}, {"tid", kMainTid}, {"name", "thread_name"}, {"args", {{"name", "main thread"}}}});

  // Per block: inclusive times, then children by first appearance.
  std::vector<uint64_t> inclusive;
  std::vector<std::vector<uint32_t>> children;
  std::vector<double> begin;
  double blockOffset = 0;
  int32_t lastFrame = 0;
  ForEachTreeBlock(c, [&](const TreeBlock& block, const std::vector<uint32_t>& index) {
    const size_t n = block.lines.size();
    if (n == 0) return;
    const long row = c.RowOf(block.frame);
    if (row < 0) return;
    // A second block of the same frame (another thread context) follows the first.
    if (block.frame != lastFrame) blockOffset = 0;
    lastFrame = block.frame;
    inclusive.assign(n, 0);
    children.assign(n, {});
    begin.assign(n, 0);
    for (size_t i = 0; i < n; ++i) inclusive[i] = c.cpu.Measure(block.lines[i]);
    // Going backwards relies on parents preceding their children: a node's sum is complete by the
    // time it is added to its parent. Own times 5, 3, 2 down a chain become 10, 5, 2.
    for (size_t i = n; i-- > 1;) {
      if (block.lines[i].parent >= 0) inclusive[block.lines[i].parent] += inclusive[i];
    }
    for (size_t i = 1; i < n; ++i) {
      if (block.lines[i].parent >= 0) children[block.lines[i].parent].push_back(static_cast<uint32_t>(i));
    }
    begin[0] = starts[row] + blockOffset;
    blockOffset += static_cast<double>(inclusive[0]);
    // Pre-order: a parent's start is set before its children are placed.
    for (size_t i = 0; i < n; ++i) {
      std::vector<uint32_t>& kids = children[i];
      // index maps a line to its node in the whole capture, so siblings are ordered by the node
      // and not by their place in this block.
      std::sort(kids.begin(), kids.end(),
                [&](uint32_t a, uint32_t b) { return c.cpu.nodes[index[a]].order < c.cpu.nodes[index[b]].order; });
      double at = begin[i];
      // Under a parent starting at 1000, children lasting 300 and 200 begin at 1000 and 1300; the
      // parent's own time is what remains after them.
      for (uint32_t k : kids) {
        begin[k] = at;
        at += static_cast<double>(inclusive[k]);
      }
      const TreeLine& line = block.lines[i];
      // A zero sum means everything below is zero too, so skipping the event loses no time.
      if (inclusive[i] == 0) continue;
      const std::string name = i == 0 ? "Frame " + std::to_string(block.frame) : c.NodeName(line.key);
      // Events carry no arguments: viewers that merge events by name
      // and arguments (speedscope) would split a node per frame.
      json event = {{"ph", "X"}, {"pid", kPid},         {"tid", kMainTid},      {"name", name},
                    {"ts", begin[i]}, {"dur", inclusive[i]}, {"cat", i == 0 ? "frame" : "node"}};
      emit(event);
    }
  });

  // Counters, at the end of their frame.
  auto frameEnd = [&](int32_t frame) -> double {
    const long row = c.RowOf(frame);
    if (row < 0) return -1;
    const FrameRow& f = c.frames[row];
    return f.endMs >= 0 ? static_cast<double>(f.endMs) * 1000.0 : starts[row] + static_cast<double>(f.treeUs);
  };
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const double ms = c.FrameTimeMs(i);
    if (ms < 0) continue;
    // Stamped at the tree's start, while the series below go through frameEnd.
    emit({{"ph", "C"}, {"pid", kPid}, {"name", "frame time (ms)"}, {"ts", starts[i]}, {"args", {{"ms", ms}}}});
  }
  for (const Series& s : c.series) {
    const std::string name = s.unit.empty() ? s.name : s.name + " (" + s.unit + ")";
    for (const auto& [frame, value] : s.points) {
      const double ts = frameEnd(frame);
      // frameEnd gives -1 for a frame without a row, and its point is dropped.
      if (ts < 0) continue;
      emit({{"ph", "C"}, {"pid", kPid}, {"name", name}, {"ts", ts}, {"args", {{"value", value * s.scale}}}});
    }
  }
  out << "\n]}\n";
  return file.Finish(error);
}

}  // namespace zym::report
