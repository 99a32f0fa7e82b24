/*
 * Writes a capture as one HTML page that carries its data, style and script inside it. WriteHtml
 * fills a json object piece by piece: the chart bars, the node list, then one walk over the tree
 * blocks that feeds both the per-frame trees and the sums per group of bars. The walk depends on
 * the chart, as it takes the number of bars and the frames per bar from it. Tree rows refer to
 * nodes by index, so a name is not repeated per frame. The output is opened once the data is
 * complete.
 */
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <vector>
#include <cmath>
#include <sstream>

#include "report/analyze/analysis.h"
#include "report/export/exports.h"
#include "report/export/json_text.h"
#include "report/export/output.h"
#include "report_assets.h"

namespace zym::report {
namespace {

using nlohmann::json;

// What the page may hold, so that a 100,000-frame capture still opens at
// once: the chart gets at most kChartBars bars (each the slowest of its
// frames), and per-frame trees are kept for at most kStoredFrames frames and
// kStoredLines node lines (the slowest frames first, then evenly spread).
constexpr size_t kChartBars = 2000;
constexpr size_t kStoredFrames = 3000;
constexpr size_t kStoredLines = 400000;
constexpr size_t kSeriesPoints = 600;
// Counted in image file bytes, before Base64 adds a third: the full 32 MiB becomes about 43 MiB of
// page text.
constexpr uint64_t kScreenshotBytes = 32u << 20;

// Encodes three bytes as four characters, with '=' filling up a last group of one or two bytes.
// The single byte 'M' (0x4D) gives the indices 19 and 16, so "TQ==". Empty input gives an empty
// string.
std::string Base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from being sign-extended over its neighbours' bits.
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// If the capture fits the budget, all its frames are kept; otherwise a quarter of the budget goes
// to the slowest and the rest to frames at even steps. A frame picked both ways counts once in the
// set, so the result can be smaller than the budget.
std::set<int32_t> FramesToStore(const Capture& c) {
  std::set<int32_t> stored;
  // The average number of lines per block turns the line limit into a frame limit: at 400 lines,
  // 400000 / 400 allows 1000 frames; at 50 the quotient is 8000 and kStoredFrames decides. The
  // zero test and the floor of 1 guard the divisions.
  const double perFrame = c.cpu.blocks == 0 ? 1 : static_cast<double>(c.cpu.lines) / static_cast<double>(c.cpu.blocks);
  const size_t budget = std::min(kStoredFrames, static_cast<size_t>(kStoredLines / std::max(perFrame, 1.0)));
  if (c.frames.size() <= budget) {
    for (const FrameRow& f : c.frames) stored.insert(f.frame);
    return stored;
  }
  for (size_t row : SlowestFrames(c, budget / 4)) stored.insert(c.frames[row].frame);
  const size_t spread = budget - stored.size();
  for (size_t i = 0; i < spread; ++i) stored.insert(c.frames[i * c.frames.size() / spread].frame);
  return stored;
}

// Per bar: the slowest frame and its time, the median, the frames it spans,
// and the frame time the tree does not account for (summed over its frames).
json Chart(const Capture& c) {
  json frames = json::array(), ms = json::array(), median = json::array(), from = json::array(), to = json::array(),
       span = json::array(), gap = json::array();
  const size_t n = c.frames.size();
  // Rounded up, so the bars never exceed kChartBars: 100000 frames give 50 per bar, 2001 give 2
  // per bar and 1001 bars. The last bar may span fewer frames.
  const size_t per = std::max<size_t>(1, (n + kChartBars - 1) / kChartBars);
  std::vector<double> times;
  for (size_t start = 0; start < n; start += per) {
    const size_t end = std::min(n, start + per);
    size_t slowest = start;
    double gapUs = 0;
    times.clear();
    for (size_t i = start; i < end; ++i) {
      const double t = c.FrameTimeMs(i);
      // An unknown time is negative, so a known one later in the bar takes over even if the bar
      // starts with an unknown frame.
      if (t > c.FrameTimeMs(slowest)) slowest = i;
      if (t >= 0) times.push_back(t);
      // Times are in ms and treeUs in microseconds: 16.6 ms with 15000 in the tree adds 1600. The
      // clamp at 0 keeps a tree longer than its frame from cancelling the gap of its neighbours.
      if (t >= 0 && c.frames[i].inTree) gapUs += std::max(0.0, t * 1000 - static_cast<double>(c.frames[i].treeUs));
    }
    std::sort(times.begin(), times.end());
    frames.push_back(c.frames[slowest].frame);
    // A bar whose frames' times are all unknown is not drawn.
    const double slowestMs = c.FrameTimeMs(slowest);
    ms.push_back(slowestMs >= 0 ? json(slowestMs) : json(nullptr));
    median.push_back(times.empty() ? json(nullptr) : json(Quantile(times, 0.5)));
    from.push_back(c.frames[start].frame);
    to.push_back(c.frames[end - 1].frame);
    span.push_back(end - start);
    gap.push_back(std::llround(gapUs));
  }
  return {{"frame", frames}, {"ms", ms}, {"median", median}, {"from", from}, {"to", to},
          {"span", span},    {"perBar", per}, {"gapUs", gap}};
}

json Nodes(const Capture& c) {
  json names = json::array(), rows = json::array();
  for (const NodeStats& n : c.cpu.nodes) {
    // The name's index is taken before the name is added, so it equals the node's own position.
    // The per-frame rows refer to these positions; skipping a node here would shift them.
    rows.push_back({names.size(), n.parent, n.time, n.inclusive, n.calls, n.heapKb});
    names.push_back(c.NodeName(n.key));
  }
  return {{"name", names}, {"row", rows}};
}

json SeriesJson(const Capture& c) {
  json all = json::array();
  for (const Series& s : c.series) {
    json points = json::array();
    // 1500 points give a step of 3, so 500 are sent. A peak may fall between the points taken, but
    // min, max and mean come from the series' own totals.
    const size_t step = std::max<size_t>(1, (s.points.size() + kSeriesPoints - 1) / kSeriesPoints);
    for (size_t i = 0; i < s.points.size(); i += step) points.push_back({s.points[i].first, s.points[i].second * s.scale});
    all.push_back({{"name", s.name},
                   {"unit", s.unit},
                   {"min", s.min * s.scale},
                   {"max", s.max * s.scale},
                   {"mean", s.sum / static_cast<double>(s.count) * s.scale},
                   {"value", s.name.find('/') != std::string::npos},
                   {"points", points}});
  }
  return all;
}

json Lua(const Capture& c) {
  json snapshots = json::array();
  for (const LuaSnapshotInfo& s : c.lua.snapshots) {
    json kinds = json::object();
    for (const auto& [k, n] : s.kindCounts) kinds[c.luaTypeMap.NameOr(k)] = n;
    snapshots.push_back({{"frame", s.frame}, {"detailed", s.detailed}, {"kinds", kinds}, {"destroyed", s.destroyed}});
  }
  json diff = nullptr;
  const LuaDiff& d = c.lua.diff;
  if (d.available) {
    json groups = json::array();
    for (const DiffGroup& g : d.groups) groups.push_back({{"path", g.path}, {"objects", g.objects}, {"kinds", g.kinds}});
    json held = json::array();
    for (const auto& [path, n] : d.destroyedHeld) held.push_back({path, n});
    diff = {{"from", d.fromFrame}, {"to", d.toFrame}, {"added", d.added}, {"gone", d.gone},
            {"groups", groups}, {"destroyed", held}};
  }
  return {{"snapshots", snapshots}, {"diff", diff}};
}

json Screenshots(const Capture& c) {
  json shots = json::array();
  uint64_t budget = kScreenshotBytes;
  for (const Screenshot& s : c.screenshots) {
    json shot = {{"file", s.file}, {"frame", s.frame}, {"valid", s.valid}};
    // An image that does not fit is listed without src, and a smaller one after it can still be
    // embedded. The test also keeps the unsigned budget from wrapping below zero.
    if (s.valid && s.bytes <= budget) {
      std::ifstream in(c.Path(s.file), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      shot["src"] = "data:image/jpeg;base64," + Base64(bytes.str());
      budget -= s.bytes;
    }
    shots.push_back(shot);
  }
  return shots;
}

// Tree lines summed per group of chart bars: groups of one bar at first,
// doubled in width whenever the entries pass kRangeLines, so the page's size
// stays bounded whatever the capture.
class RangeTrees {
 public:
  explicit RangeTrees(size_t bars) : bars_(bars), groups_(bars) {}
  void Add(size_t bar, uint32_t node, uint64_t self, uint64_t calls, uint64_t heap) {
    if (bar >= bars_) return;
    auto [it, added] = groups_[bar / step_].try_emplace(node);
    it->second.self += self;
    it->second.calls += calls;
    it->second.heap += heap;
    // entries_ counts the nodes held over all groups, so it grows when a node first appears in a
    // group. Coarsen replaces groups_ and leaves the iterator dangling, so the sums above must
    // come first.
    if (added && ++entries_ > kRangeLines) Coarsen();
  }
  json Json() const {
    json trees = json::array();
    for (const auto& g : groups_) {
      std::vector<std::pair<uint32_t, Sum>> sorted(g.begin(), g.end());
      // The hash map has no fixed order; sorting by node index gives the same output for the same
      // sums.
      std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      json rows = json::array();
      for (const auto& [node, sum] : sorted) rows.push_back({node, sum.self, sum.calls, sum.heap});
      trees.push_back(std::move(rows));
    }
    return {{"step", step_}, {"trees", trees}};
  }

 private:
  static constexpr size_t kRangeLines = 300000;
  struct Sum {
    uint64_t self = 0, calls = 0, heap = 0;
  };
  // Merges neighbouring groups in pairs: old groups 0 and 1 go into 0, 2 and 3 into 1. With 5 bars
  // and a step of 2 there are 3 groups, the last holding one bar. Entries are recounted, since a
  // node present in both halves becomes one.
  void Coarsen() {
    step_ *= 2;
    std::vector<std::unordered_map<uint32_t, Sum>> wider((bars_ + step_ - 1) / step_);
    entries_ = 0;
    for (size_t i = 0; i < groups_.size(); ++i) {
      for (const auto& [node, sum] : groups_[i]) {
        auto [it, added] = wider[i / 2].try_emplace(node);
        Sum& w = it->second;
        entries_ += added ? 1 : 0;
        w.self += sum.self;
        w.calls += sum.calls;
        w.heap += sum.heap;
      }
    }
    groups_ = std::move(wider);
  }
  size_t bars_;
  size_t step_ = 1;
  size_t entries_ = 0;
  std::vector<std::unordered_map<uint32_t, Sum>> groups_;
};

// Keeps "</script>" and "<!--" inside the embedded data from ending it.
std::string ScriptSafe(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // In dumped JSON a '<' can occur only inside a string, where the escape reads back as the same
    // character.
    if (ch == '<') {
      out += "\\u003c";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

bool WriteHtml(const Capture& c, const std::string& path, std::string* error, FILE* standardOut) {
  json data;
  data["title"] = c.dir + (c.options.filters.any() ? " (" + c.options.filters.Describe() + ")" : "");
  data["tree"] = c.cpu.file;
  data["lua"] = c.cpu.allCounters;
  const FrameTimeStats ft = FrameTimes(c);
  data["stats"] = {{"frames", c.frames.size()}, {"median", ft.median}, {"p95", ft.p95}, {"p99", ft.p99},
                   {"max", ft.max},            {"maxFrame", ft.maxFrame}};
  data["chart"] = Chart(c);
  data["nodes"] = Nodes(c);

  // Per-frame trees of the frames kept: [node index, exclusive, calls, Lua
  // heap KB] per line; and every frame's lines summed per group of bars, so
  // a range dragged on the chart shows all its frames.
  const std::set<int32_t> keep = FramesToStore(c);
  json stored = json::object();
  // The chart's own numbers are reused so that bars and groups agree: with 50 frames per bar, row
  // 120 falls in bar 2.
  const size_t per = data["chart"]["perBar"].get<size_t>();
  RangeTrees ranges(data["chart"]["ms"].size());
  ForEachTreeBlock(c, [&](const TreeBlock& block, const std::vector<uint32_t>& index) {
    const long row = c.RowOf(block.frame);
    // A block whose frame has no row in c.frames belongs to no bar and stays out of the sums.
    if (row >= 0) {
      for (size_t i = 0; i < block.lines.size(); ++i) {
        const TreeLine& l = block.lines[i];
        ranges.Add(static_cast<size_t>(row) / per, index[i], c.cpu.Measure(l), l.count1, l.allCounters ? l.value1 : 0);
      }
    }
    if (!keep.count(block.frame)) return;
    json& rows = stored[std::to_string(block.frame)];
    // The lookup makes a null entry on first use; further blocks of the same frame add to the same
    // array.
    if (rows.is_null()) rows = json::array();
    for (size_t i = 0; i < block.lines.size(); ++i) {
      const TreeLine& l = block.lines[i];
      rows.push_back({index[i], c.cpu.Measure(l), l.count1, l.allCounters ? l.value1 : 0});
    }
  });
  data["ranges"] = ranges.Json();
  // With a name filter the tree holds only the subtrees asked for: the rest
  // of the frame is not "time the agent did not see".
  data["gap"] = c.options.filters.name.empty();
  data["frames"] = stored;
  json frameMs = json::object();
  for (size_t i = 0; i < c.frames.size(); ++i) {
    if (keep.count(c.frames[i].frame)) frameMs[std::to_string(c.frames[i].frame)] = c.FrameTimeMs(i);
  }
  data["frameMs"] = frameMs;

  data["series"] = SeriesJson(c);
  data["luaData"] = Lua(c);
  data["screenshots"] = Screenshots(c);
  data["problems"] = c.problems.Lines();
  data["problemCount"] = c.problems.count();

  Output file(path, standardOut);
  if (!file.Opened(error)) return false;
  std::ostream& out = file.stream();
  const json title = "zym report: " + data["title"].get<std::string>();
  std::string escapedTitle;
  for (char ch : title.get<std::string>()) {
    if (ch == '<') escapedTitle += "&lt;";
    else if (ch == '&') escapedTitle += "&amp;";
    else escapedTitle += ch;
  }
  // The policy admits inline style and script and data: images. ScriptSafe runs after Dump,
  // because Dump would escape a backslash put in earlier. The data element stands before the
  // report's script, so it is already in the document when that script runs.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      << "<title>" << escapedTitle << "</title>\n<style>\n"
      << kReportCss << "</style></head>\n<body>\n<div id=\"app\"></div>\n"
      << "<script type=\"application/json\" id=\"zym-data\">" << ScriptSafe(Dump(data)) << "</script>\n<script>\n"
      << kReportJs << "</script>\n</body></html>\n";
  return file.Finish(error);
}

}  // namespace zym::report
