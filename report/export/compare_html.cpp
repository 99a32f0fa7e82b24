#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "compare_assets.h"
#include "report/export/exports.h"
#include "report/export/json_text.h"
#include "report_assets.h"

namespace zym::report {
namespace {

using nlohmann::json;

// What the page holds, so that it opens at once whatever the captures:
// the rows with the largest change, each with its histogram.
constexpr size_t kRows = 300;
constexpr size_t kBins = 40;

json Six(const Summary6& s) { return {s.min, s.q1, s.median, s.q3, s.max, s.mean}; }

json Histogram(const Distribution* a, const Distribution* b) {
  double lo = 0, hi = 0;
  bool any = false;
  for (const Distribution* d : {a, b}) {
    if (d == nullptr || d->count() == 0) continue;
    lo = any ? std::min(lo, static_cast<double>(d->min())) : static_cast<double>(d->min());
    hi = any ? std::max(hi, static_cast<double>(d->max())) : static_cast<double>(d->max());
    any = true;
  }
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
    if (filters.Frame(frame)) d.Add(static_cast<uint64_t>(ms * 10 + 0.5));
  }
  return d;
}

json Side(const CompareSide& s) {
  const FrameTimeSummary& f = s.frameTime;
  json heaviest = json::array();
  for (const auto& [path, us] : s.heaviest) heaviest.push_back({s.stats.paths[path].path, us});
  return {{"dir", s.stats.dir},
          {"frames", s.stats.treeFrames},
          {"tree", s.stats.treeFile},
          {"frameTime", {{"frames", f.frames}, {"median", f.median}, {"p95", f.p95}, {"p99", f.p99}, {"max", f.max}}},
          {"medianFrame", f.hasMedianFrame ? json(f.medianFrame) : json(nullptr)},
          {"heaviest", heaviest}};
}

std::string ScriptSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) out += ch == '<' ? std::string("\\u003c") : std::string(1, ch);
  return out;
}

std::string HtmlText(const std::string& text) {
  std::string out;
  for (char ch : text) out += ch == '<' ? "&lt;" : ch == '&' ? "&amp;" : std::string(1, ch);
  return out;
}

}  // namespace

bool WriteCompareHtml(const Comparison& c, const std::string& path, std::string* error) {
  json data;
  data["a"] = Side(c.a);
  data["b"] = Side(c.b);
  data["filters"] = c.filters.Describe();
  data["notes"] = c.notes;
  json rows = json::array();
  for (size_t i = 0; i < c.rows.size() && i < kRows; ++i) {
    const CompareRow& r = c.rows[i];
    const Distribution* a = r.a >= 0 ? &c.a.stats.dist[r.a].exclusive : nullptr;
    const Distribution* b = r.b >= 0 ? &c.b.stats.dist[r.b].exclusive : nullptr;
    rows.push_back({{"path", r.path},
                    {"frames", {r.framesA, r.framesB}},
                    {"calls", {r.callsA, r.callsB}},
                    {"ex", {r.a >= 0 ? Six(r.exclusiveA) : json(nullptr), r.b >= 0 ? Six(r.exclusiveB) : json(nullptr)}},
                    {"in", {r.a >= 0 ? Six(r.inclusiveA) : json(nullptr), r.b >= 0 ? Six(r.inclusiveB) : json(nullptr)}},
                    {"hist", Histogram(a, b)}});
  }
  data["rows"] = rows;
  data["rowsLeftOut"] = c.rows.size() > kRows ? c.rows.size() - kRows : 0;
  const Distribution fa = FrameTimes(c.a, c.filters), fb = FrameTimes(c.b, c.filters);
  if (fa.count() > 0 && fb.count() > 0) {
    json h = Histogram(&fa, &fb);
    // Back to milliseconds.
    h["lo"] = h["lo"].get<double>() / 10;
    h["hi"] = h["hi"].get<double>() / 10;
    for (const char* k : {"boxA", "boxB"}) {
      for (auto& v : h[k]) v = v.get<double>() / 10;
    }
    data["frameHist"] = h;
  }

  std::ofstream out(path, std::ios::binary);
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      << "<title>" << HtmlText("zym compare: " + c.a.stats.dir + " and " + c.b.stats.dir) << "</title>\n<style>\n"
      << kReportCss << kCompareCss << "</style></head>\n<body>\n<div id=\"app\"></div>\n"
      << "<script type=\"application/json\" id=\"zym-data\">" << ScriptSafe(Dump(data)) << "</script>\n<script>\n"
      << kCompareJs << "</script>\n</body></html>\n";
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace zym::report
