#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "report/analyze/analysis.h"
#include "report/export/exports.h"
#include "report/export/json_text.h"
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
constexpr size_t kTopNodes = 50;
constexpr uint64_t kScreenshotBytes = 32u << 20;

std::string Base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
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

std::set<int32_t> FramesToStore(const Capture& c) {
  std::set<int32_t> stored;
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

json Chart(const Capture& c) {
  json frames = json::array(), ms = json::array(), span = json::array();
  const size_t n = c.frames.size();
  const size_t per = std::max<size_t>(1, (n + kChartBars - 1) / kChartBars);
  for (size_t start = 0; start < n; start += per) {
    size_t slowest = start;
    for (size_t i = start; i < std::min(n, start + per); ++i) {
      if (c.FrameTimeMs(i) > c.FrameTimeMs(slowest)) slowest = i;
    }
    frames.push_back(c.frames[slowest].frame);
    ms.push_back(std::max(0.0, c.FrameTimeMs(slowest)));
    span.push_back(std::min(n, start + per) - start);
  }
  return {{"frame", frames}, {"ms", ms}, {"span", span}, {"perBar", per}};
}

json Nodes(const Capture& c) {
  json names = json::array(), rows = json::array();
  for (const NodeStats& n : c.cpu.nodes) {
    rows.push_back({names.size(), n.parent, n.time, n.inclusive, n.calls});
    names.push_back(c.NodeName(n.key));
  }
  return {{"name", names}, {"row", rows}};
}

json SeriesJson(const Capture& c) {
  json all = json::array();
  for (const Series& s : c.series) {
    json points = json::array();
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

// Keeps "</script>" and "<!--" inside the embedded data from ending it.
std::string ScriptSafe(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '<') {
      out += "\\u003c";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

bool WriteHtml(const Capture& c, const std::string& path, std::string* error) {
  json data;
  data["title"] = c.dir + (c.options.filters.any() ? " (" + c.options.filters.Describe() + ")" : "");
  data["tree"] = c.cpu.file;
  data["lua"] = c.cpu.allCounters;
  const FrameTimeStats ft = FrameTimes(c);
  data["stats"] = {{"frames", c.frames.size()}, {"median", ft.median}, {"p95", ft.p95}, {"p99", ft.p99},
                   {"max", ft.max},            {"maxFrame", ft.maxFrame}};
  data["chart"] = Chart(c);
  data["nodes"] = Nodes(c);

  // Per-frame trees of the frames kept: [node index, exclusive, calls] per line.
  const std::set<int32_t> keep = FramesToStore(c);
  json stored = json::object();
  ForEachTreeBlock(c, [&](const TreeBlock& block, const std::vector<uint32_t>& index) {
    if (!keep.count(block.frame)) return;
    json& rows = stored[std::to_string(block.frame)];
    if (rows.is_null()) rows = json::array();
    for (size_t i = 0; i < block.lines.size(); ++i) {
      rows.push_back({index[i], c.cpu.Measure(block.lines[i]), block.lines[i].count1});
    }
  });
  data["frames"] = stored;
  json frameMs = json::object();
  for (size_t i = 0; i < c.frames.size(); ++i) {
    if (keep.count(c.frames[i].frame)) frameMs[std::to_string(c.frames[i].frame)] = c.FrameTimeMs(i);
  }
  data["frameMs"] = frameMs;

  json top = json::array();
  std::vector<KeyTotals> totals = TotalsByKey(c);
  const double blocks = static_cast<double>(std::max<uint64_t>(1, c.cpu.blocks));
  for (size_t i = 0; i < totals.size() && i < kTopNodes; ++i) {
    const KeyTotals& k = totals[i];
    top.push_back({k.name, k.exclusive, k.inclusive, k.calls, k.frames, static_cast<double>(k.exclusive) / blocks,
                   static_cast<double>(k.inclusive) / blocks});
  }
  data["top"] = top;
  data["series"] = SeriesJson(c);
  data["luaData"] = Lua(c);
  data["screenshots"] = Screenshots(c);
  data["problems"] = c.problems.Lines();
  data["problemCount"] = c.problems.count();

  std::ofstream out(path, std::ios::binary);
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  const json title = "zym report: " + data["title"].get<std::string>();
  std::string escapedTitle;
  for (char ch : title.get<std::string>()) {
    if (ch == '<') escapedTitle += "&lt;";
    else if (ch == '&') escapedTitle += "&amp;";
    else escapedTitle += ch;
  }
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      << "<title>" << escapedTitle << "</title>\n<style>\n"
      << kReportCss << "</style></head>\n<body>\n<div id=\"app\"></div>\n"
      << "<script type=\"application/json\" id=\"zym-data\">" << ScriptSafe(Dump(data)) << "</script>\n<script>\n"
      << kReportJs << "</script>\n</body></html>\n";
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace zym::report
