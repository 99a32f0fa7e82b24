/*
 * Writes the comparison of two captures as one HTML page with its styles, script and data inside.
 * WriteCompareHtml first gathers all the data in one JSON object: a summary of each side, the
 * leading rows with a histogram each, the frame times and the flame graph's tree. Only then does
 * it open the output, so the file is not touched while the data is built. Both sides of a
 * histogram share one range and can be laid over each other. What a side lacks is null in the rows
 * and -1 in the tree.
 */
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "compare_assets.h"
#include "report/analyze/compare_paths.h"
#include "report/export/exports.h"
#include "report/export/json_text.h"
#include "report/export/output.h"
#include "report_assets.h"

namespace zym::report {
namespace {

using nlohmann::json;

// What the page holds, so that it opens at once whatever the captures:
// the rows with the largest change, each with its histogram.
constexpr size_t kRows = 300;
constexpr size_t kBins = 40;
// Parents come before their children, so stopping at this many rows never leaves a listed row
// whose parent was cut off.
constexpr size_t kDiffPaths = 20000;

// A bare array, so the positions carry the meaning; the boxes in Histogram use the same order
// without the mean.
json Six(const Summary6& s) { return {s.min, s.q1, s.median, s.q3, s.max, s.mean}; }

// Either side may be null or empty. It then adds nothing to the range and has a null box, and a
// null side gets kBins zeros so that both lists keep the same length.
json Histogram(const Distribution* a, const Distribution* b) {
  double lo = 0, hi = 0;
  bool any = false;
  for (const Distribution* d : {a, b}) {
    if (d == nullptr || d->count() == 0) continue;
    lo = any ? std::min(lo, static_cast<double>(d->min())) : static_cast<double>(d->min());
    hi = any ? std::max(hi, static_cast<double>(d->max())) : static_cast<double>(d->max());
    any = true;
  }
  // The bins need a range with some width. If every value is 7 the range becomes 7 to 8, and with
  // no values at all it is 0 to 1.
  if (hi <= lo) hi = lo + 1;
  auto bins = [&](const Distribution* d) { return d ? json(d->Bins(lo, hi, kBins)) : json(std::vector<uint64_t>(kBins, 0)); };
  auto box = [](const Distribution* d) -> json {
    if (d == nullptr || d->count() == 0) return nullptr;
    const Summary6 s = Summarise(*d);
    return {s.min, s.q1, s.median, s.q3, s.max};
  };
  return {{"lo", lo}, {"hi", hi}, {"a", bins(a)}, {"b", bins(b)}, {"boxA", box(a)}, {"boxB", box(b)}};
}

// Frame times in tenths of a millisecond, as distributions for the page.
Distribution FrameTimes(const CompareSide& s, const Filters& filters) {
  Distribution d;
  for (const auto& [frame, ms] : s.stats.frameMs) {
    // Adding 0.5 rounds to the nearest tenth: 16.68 ms becomes 167, which WriteCompareHtml turns
    // back into 16.7.
    if (filters.Frame(frame)) d.Add(static_cast<uint64_t>(ms * 10 + 0.5));
  }
  return d;
}

json Side(const CompareSide& s) {
  const FrameTimeSummary& f = s.frameTime;
  json heaviest = json::array();
  // Paths are spelled out here because their numbers mean something only within this side's own
  // path list.
  for (const auto& [path, us] : s.heaviest) heaviest.push_back({PathText(s.stats.paths, path), us});
  return {{"dir", s.stats.dir},
          {"frames", s.stats.treeFrames},
          {"tree", s.stats.treeFile},
          {"frameTime", {{"frames", f.frames}, {"median", f.median}, {"iqr", f.q3 - f.q1}, {"p95", f.p95}, {"p99", f.p99},
                         {"max", f.max}}},
          {"medianFrame", f.hasMedianFrame ? json(f.medianFrame) : json(nullptr)},
          {"heaviest", heaviest}};
}

// B's tree for the differential flame graph: per path of B, parents first,
// [name, parent row, B exclusive, B inclusive, A inclusive or -1, path,
// B median inclusive, A median inclusive or -1]: the widths in microseconds
// per frame over the side's frames, the colours from the medians, which a
// few slow frames of a busy machine do not move.
json DiffTree(const Comparison& c) {
  // B's paths matched to A's through their parents, and their rows.
  const std::vector<PathInfo>& pathsA = c.a.stats.paths;
  const std::vector<PathInfo>& pathsB = c.b.stats.paths;
  // Keyed by the parent's number in A together with the name, so equal names under different
  // parents stay apart.
  std::unordered_map<std::string, uint32_t> inA;
  for (uint32_t i = 0; i < pathsA.size(); ++i) inA.emplace(SiblingKey(pathsA[i].parent, pathsA[i].name), i);
  constexpr uint32_t kNone = PathInfo::kNoParent;
  std::vector<uint32_t> inAOf(pathsB.size(), kNone), row(pathsB.size(), kNone);
  // Needs parents before children, as a path's match is looked up through its parent's, which must
  // be settled by then.
  for (uint32_t i = 0; i < pathsB.size(); ++i) {
    const uint32_t parent = pathsB[i].parent;
    // Below a parent that A lacks nothing can match, so the whole subtree stays kNone.
    if (parent != kNone && inAOf[parent] == kNone) continue;
    // The parent's number is translated to A's first. If B's path hangs under 2, and 2 matched A's
    // 7, the search is for the same name under 7.
    auto it = inA.find(SiblingKey(parent == kNone ? kNone : inAOf[parent], pathsB[i].name));
    if (it != inA.end()) inAOf[i] = it->second;
  }
  // A match counts only if A kept the path and saw it in some frame; otherwise the row shows -1,
  // as for a path A never had.
  auto listedInA = [&](uint32_t i) { return i != kNone && pathsA[i].kept && c.a.stats.dist[i].frames > 0; };
  // At least 1, so that a side without tree frames does not divide by zero.
  const double framesA = static_cast<double>(std::max<uint64_t>(1, c.a.stats.treeFrames));
  const double framesB = static_cast<double>(std::max<uint64_t>(1, c.b.stats.treeFrames));
  // Mean times count gives back the sum. Divided by all the side's frames, it also spreads over
  // those where the path did not run: 4 values with a mean of 30 in 10 frames make 12 per frame.
  auto total = [](const Distribution& d) { return d.Mean() * static_cast<double>(d.count()); };
  json names = json::array(), rows = json::array();
  std::unordered_map<std::string, uint32_t> nameIndex;
  for (uint32_t i = 0; i < c.b.stats.paths.size() && rows.size() < kDiffPaths; ++i) {
    const PathInfo& p = c.b.stats.paths[i];
    const PathDistribution& d = c.b.stats.dist[i];
    if (!p.kept || d.frames == 0) continue;
    // When the parent was itself left out, the row gets -1 and stands as a root.
    const int64_t parent = p.parent == kNone || row[p.parent] == kNone ? -1 : static_cast<int64_t>(row[p.parent]);
    // Each name is stored once and rows refer to it by index. The index offered is the current
    // length of names, which is where a new name is then appended.
    auto [name, added] = nameIndex.try_emplace(p.name, static_cast<uint32_t>(names.size()));
    if (added) names.push_back(p.name);
    // Recorded before the row is added, so it equals the row's position, which its children will
    // look up.
    row[i] = static_cast<uint32_t>(rows.size());
    const bool inBoth = listedInA(inAOf[i]);
    auto median = [](const Distribution& x) { return x.Quantiles({0.5})[0]; };
    rows.push_back({name->second, parent, total(d.exclusive) / framesB, total(d.inclusive) / framesB,
                    inBoth ? total(c.a.stats.dist[inAOf[i]].inclusive) / framesA : -1.0, PathText(pathsB, i),
                    median(d.inclusive), inBoth ? median(c.a.stats.dist[inAOf[i]].inclusive) : -1.0});
  }
  return {{"name", names}, {"row", rows}};
}

// Without both sides there is nothing to compare, and null keeps the page from showing a p that
// means nothing.
json P(const RankTest& t, bool both) { return both ? json(t.p) : json(nullptr); }

std::string ScriptSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) out += ch == '<' ? std::string("\\u003c") : std::string(1, ch);
  return out;
}

// Enough for text between tags, as in the title; quotes are not escaped, so it does not suit
// attribute values.
std::string HtmlText(const std::string& text) {
  std::string out;
  for (char ch : text) out += ch == '<' ? "&lt;" : ch == '&' ? "&amp;" : std::string(1, ch);
  return out;
}

}  // namespace

// False leaves the message in *error, set by Opened or Finish.
bool WriteCompareHtml(const Comparison& c, const std::string& path, std::string* error, FILE* standardOut) {
  json data;
  data["a"] = Side(c.a);
  data["b"] = Side(c.b);
  data["filters"] = c.filters.Describe();
  data["notes"] = c.notes;
  json rows = json::array();
  for (size_t i = 0; i < c.rows.size() && i < kRows; ++i) {
    const CompareRow& r = c.rows[i];
    // A negative index means the side has no such path; the null pointer tells Histogram so.
    const Distribution* a = r.a >= 0 ? &c.a.stats.dist[r.a].exclusive : nullptr;
    const Distribution* b = r.b >= 0 ? &c.b.stats.dist[r.b].exclusive : nullptr;
    rows.push_back({{"path", c.Path(r)},
                    {"frames", {r.framesA, r.framesB}},
                    {"calls", {r.callsA, r.callsB}},
                    {"ex", {r.a >= 0 ? Six(r.exclusiveA) : json(nullptr), r.b >= 0 ? Six(r.exclusiveB) : json(nullptr)}},
                    {"in", {r.a >= 0 ? Six(r.inclusiveA) : json(nullptr), r.b >= 0 ? Six(r.inclusiveB) : json(nullptr)}},
                    {"hist", Histogram(a, b)},
                    {"p", P(r.exclusiveTest, r.a >= 0 && r.b >= 0)}});
  }
  data["rows"] = rows;
  data["frameP"] = P(c.frameTest, c.a.frameTime.frames > 0 && c.b.frameTime.frames > 0);
  data["noiseP"] = kNoiseP;
  data["diff"] = DiffTree(c);
  // Tells how much the list was cut: 450 rows leave out 150.
  data["rowsLeftOut"] = c.rows.size() > kRows ? c.rows.size() - kRows : 0;
  const Distribution fa = FrameTimes(c.a, c.filters), fb = FrameTimes(c.b, c.filters);
  // If the filters leave either side without frames, frameHist is absent from the data altogether.
  if (fa.count() > 0 && fb.count() > 0) {
    json h = Histogram(&fa, &fb);
    // Back to milliseconds.
    h["lo"] = h["lo"].get<double>() / 10;
    // Only the range and the boxes are in tenths; the bins are counts and need no scaling.
    h["hi"] = h["hi"].get<double>() / 10;
    for (const char* k : {"boxA", "boxB"}) {
      for (auto& v : h[k]) v = v.get<double>() / 10;
    }
    data["frameHist"] = h;
  }

  Output file(path, standardOut);
  if (!file.Opened(error)) return false;
  std::ostream& out = file.stream();
  // The policy forbids loading anything from elsewhere and allows inline styles and scripts, so
  // whatever the page uses has to be embedded below.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      << "<title>" << HtmlText("zym compare: " + c.a.stats.dir + " and " + c.b.stats.dir) << "</title>\n<style>\n"
      << kReportCss << kCompareCss << "</style></head>\n<body>\n<div id=\"app\"></div>\n"
      << "<script type=\"application/json\" id=\"zym-data\">" << ScriptSafe(Dump(data)) << "</script>\n<script>\n"
      << kCompareJs << "</script>\n</body></html>\n";
  // The writes above are not checked one by one; the outcome is taken from here.
  return file.Finish(error);
}

}  // namespace zym::report
