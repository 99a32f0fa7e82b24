/*
 * Builds the plain-text summary of a capture. Summary calls six section functions in turn, and
 * each appends to the same string, so the call order is the order of the text. Rows are collected
 * in a Table, which lays them out once all of them are known. Parts the capture does not have,
 * such as Lua snapshots or a census, get no title either. The options set the row filters and how
 * many frames and nodes are listed.
 */
#include "report/export/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/analyze/analysis.h"

namespace zym::report {
namespace {

// Columns padded to their widest cell; numbers right-aligned.
class Table {
 public:
  // The header is stored as the first row, so it takes part in the width calculation. rightAligned
  // has one letter per column, 'r' for right; another letter, or a string shorter than the row,
  // means left.
  explicit Table(std::vector<std::string> header, std::string rightAligned)
      : rows_{std::move(header)}, right_(std::move(rightAligned)) {}
  void Row(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // The header is in from the start, so one row means no data.
  bool empty() const { return rows_.size() == 1; }
  // Works in two passes: the first finds the widest cell per column, the second pads to it. In a
  // right-aligned column whose widest cell has 4 characters, "ms" gets 2 blanks in front.
  std::string Text() const {
    std::vector<size_t> width;
    for (const auto& r : rows_) {
      if (width.size() < r.size()) width.resize(r.size());
      for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
    }
    std::string out;
    for (const auto& r : rows_) {
      std::string line = "  ";
      for (size_t i = 0; i < r.size(); ++i) {
        const size_t pad = width[i] - r[i].size();
        const bool right = i < right_.size() && right_[i] == 'r';
        if (right) line.append(pad, ' ');
        line += r[i];
        // A left-aligned last column needs no padding. An empty right-aligned last cell still
        // leaves blanks, which the loop after the cells removes.
        if (!right && i + 1 < r.size()) line.append(pad, ' ');
        if (i + 1 < r.size()) line += "  ";
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    return out;
  }

 private:
  std::vector<std::vector<std::string>> rows_;
  std::string right_;
};

std::string Ms(uint64_t us) { return FormatMs(static_cast<double>(us) / 1000.0); }

// Series values are held unscaled; the scale is applied when they are printed.
std::string Scaled(const Series& s, double v) { return FormatNumber(v * s.scale); }

void Section(std::string* out, const std::string& title) { *out += "\n" + title + "\n"; }

// The capture's lines at the top: frames, frame time, FPS, the tree.
void Overview(const Capture& c, const SummaryOptions& options, std::string* o) {
  std::string& out = *o;
  out += "Capture " + c.dir + "\n";
  // The row filters come from the summary's options but the frame range from the capture's, so the
  // line shows both together.
  Filters shown = options.rows;
  shown.fromFrame = c.options.filters.fromFrame;
  shown.toFrame = c.options.filters.toFrame;
  if (shown.any()) out += "  filters     " + shown.Describe() + "\n";
  char buf[256];
  size_t finalised = 0;
  // Adds 1 for a frame with an end time; a negative endMs marks one without.
  for (const FrameRow& f : c.frames) finalised += f.endMs >= 0;
  if (c.frames.empty()) {
    out += "  no frames\n";
  } else {
    std::snprintf(buf, sizeof buf, "  frames      %zu (%d to %d), %zu finalised in time.txt\n", c.frames.size(),
                  c.frames.front().frame, c.frames.back().frame, finalised);
    out += buf;
  }
  const FrameTimeStats ft = FrameTimes(c);
  if (ft.frames > 0) {
    out += "  frame time  median " + FormatMs(ft.median) + " ms, p95 " + FormatMs(ft.p95) + " ms, p99 " +
           FormatMs(ft.p99) + " ms, max " + FormatMs(ft.max) + " ms (frame " + std::to_string(ft.maxFrame) + ")\n";
  }
  for (const Series& s : c.series) {
    if (s.name != "FPS") continue;
    out += "  FPS         mean " + FormatNumber(std::round(s.sum / s.count)) + ", min " + FormatNumber(s.min) +
           " (frame " + std::to_string(s.minFrame) + "), max " + FormatNumber(s.max) + " over " +
           std::to_string(s.count) + " records\n";
  }
  if (c.cpu.present()) {
    std::snprintf(buf, sizeof buf, "  tree        %s: %llu blocks, %zu nodes, %llu node lines\n", c.cpu.file.c_str(),
                  static_cast<unsigned long long>(c.cpu.blocks), c.cpu.nodes.size(),
                  static_cast<unsigned long long>(c.cpu.lines));
    out += buf;
  }
}

// The slowest frames and the top nodes of the main tree.
void MainTree(const Capture& c, const SummaryOptions& options, std::string* o) {
  std::string& out = *o;
  if (c.cpu.present()) {
    const std::vector<size_t> slow = SlowestFrames(c, options.slowestFrames);
    std::vector<int32_t> frames;
    // slow holds rows of c.frames, while TopNodesOfFrames takes frame numbers. slow, frames and
    // tops run in parallel, so one index reads all three; dropping an entry from one would
    // mislabel the rest.
    for (size_t row : slow) frames.push_back(c.frames[row].frame);
    const auto tops = TopNodesOfFrames(c, frames, 3, options.rows);
    Section(&out, "Slowest frames");
    Table t({"frame", "ms", "top nodes (exclusive ms)"}, "rrl");
    for (size_t i = 0; i < slow.size(); ++i) {
      std::string nodes;
      for (const NodeShare& n : tops[i]) nodes += (nodes.empty() ? "" : ", ") + n.name + " " + Ms(n.us);
      t.Row({std::to_string(frames[i]), FormatMs(c.FrameTimeMs(slow[i])), nodes});
    }
    out += t.Text();

    std::vector<KeyTotals> totals = TotalsByKey(c, options.rows);
    // Per-frame figures divide by the tree's blocks, not by the size of c.frames: 1200000
    // microseconds over 600 blocks is 2 ms per frame. The minimum of 1 avoids a division by zero.
    const double frameCount = static_cast<double>(std::max<uint64_t>(c.cpu.blocks, 1));
    const bool lua = c.cpu.allCounters;
    // Makes both node tables from the same totals. The exclusive one keeps the order TotalsByKey
    // returned; the inclusive one sorts its copy, with the name deciding between equal times so
    // that ties have a fixed order.
    auto table = [&](const char* title, bool inclusive) {
      Section(&out, title);
      Table t({"node", "total ms", "ms/frame", "calls/frame", "frames"}, "lrrrr");
      std::vector<KeyTotals> sorted = totals;
      if (inclusive) {
        std::sort(sorted.begin(), sorted.end(), [](const KeyTotals& a, const KeyTotals& b) {
          return a.inclusive != b.inclusive ? a.inclusive > b.inclusive : a.name < b.name;
        });
      }
      for (size_t i = 0; i < sorted.size() && i < options.topNodes; ++i) {
        const KeyTotals& k = sorted[i];
        const uint64_t v = inclusive ? k.inclusive : k.exclusive;
        t.Row({k.name, Ms(v), FormatMs(static_cast<double>(v) / 1000.0 / frameCount),
               FormatMs(static_cast<double>(k.calls) / frameCount), std::to_string(k.frames)});
      }
      out += t.Text();
      // With no matching node the table is just its header; this line names the filter that left
      // it so.
      if (t.empty() && options.rows.any()) out += "  (no node under " + options.rows.Describe() + ")\n";
    };
    table(lua ? "Top nodes by exclusive time (Lua call tree)" : "Top nodes by exclusive time", false);
    table("Top nodes by inclusive time", true);
  }

}

void Allocations(const Capture& c, const SummaryOptions& options, std::string* o) {
  std::string& out = *o;
  for (const TreeModel* gc : {&c.gc, &c.gc2}) {
    if (!gc->present()) continue;
    Section(&out, "Allocations in " + gc->file + " (bytes, all frames)");
    std::vector<const NodeStats*> nodes;
    RowFilter filter(c, options.rows);
    for (const NodeStats& n : gc->nodes) {
      // In the allocation trees time holds bytes and calls holds objects. Roots (parent below 0)
      // and nodes without bytes are left out before the filter is asked.
      if (n.parent >= 0 && n.time > 0 && filter.Keeps(n.key, n.depth)) nodes.push_back(&n);
    }
    std::sort(nodes.begin(), nodes.end(), [](const NodeStats* a, const NodeStats* b) { return a->time > b->time; });
    Table t({"node", "bytes", "objects"}, "lrr");
    for (size_t i = 0; i < nodes.size() && i < options.topNodes; ++i) {
      t.Row({c.NodeName(nodes[i]->key), std::to_string(nodes[i]->time), std::to_string(nodes[i]->calls)});
    }
    out += t.Text();
  }

}

// The heaps, working set and custom values over time.
void SeriesTables(const Capture& c, std::string* o) {
  std::string& out = *o;
  {
    Table t({"series", "unit", "first", "min", "max", "last", "records"}, "llrrrrr");
    for (const Series& s : c.series) {
      // FPS already stands at the top, and names with a slash go to the custom values table below.
      if (s.name == "FPS" || s.name.find('/') != std::string::npos) continue;
      t.Row({s.name, s.unit, Scaled(s, s.first), Scaled(s, s.min), Scaled(s, s.max), Scaled(s, s.last),
             std::to_string(s.count)});
    }
    // The title waits until a row exists, so no empty section appears.
    if (!t.empty()) {
      Section(&out, "Heaps and working set over time");
      out += t.Text();
    }
  }
  {
    Table t({"value", "frames", "min", "max", "mean", "last"}, "lrrrrr");
    for (const Series& s : c.series) {
      if (s.name.find('/') == std::string::npos) continue;
      // The mean is scaled first and then rounded to three decimals: 12.34567 becomes 12346 / 1000
      // = 12.346.
      t.Row({s.name, std::to_string(s.count), Scaled(s, s.min), Scaled(s, s.max),
             FormatNumber(std::round(s.sum / s.count * s.scale * 1000) / 1000), Scaled(s, s.last)});
    }
    if (!t.empty()) {
      Section(&out, "Custom values");
      out += t.Text();
    }
  }

}

// The Lua snapshots and their diff.
void LuaTables(const Capture& c, std::string* o) {
  std::string& out = *o;
  if (!c.lua.snapshots.empty()) {
    Section(&out, "Lua snapshots");
    Table t({"frame", "form", "tables", "functions", "threads", "userdata", "destroyed"}, "rlrrrrr");
    for (const LuaSnapshotInfo& s : c.lua.snapshots) {
      // A kind missing from the snapshot prints as 0. The calls below put 101, 102, 104 and 105
      // under tables, functions, threads and userdata.
      auto count = [&](uint32_t kind) {
        auto it = s.kindCounts.find(kind);
        return std::to_string(it == s.kindCounts.end() ? 0 : it->second);
      };
      // The destroyed cell stays blank for a counts snapshot, where a 0 would read as a result.
      t.Row({std::to_string(s.frame), s.detailed ? "detailed" : "counts", count(101), count(102), count(104),
             count(105), s.detailed ? std::to_string(s.destroyed) : ""});
    }
    out += t.Text();
  }
  if (c.lua.diff.available) {
    const LuaDiff& d = c.lua.diff;
    Section(&out, "Lua snapshot diff, frame " + std::to_string(d.fromFrame) + " to frame " + std::to_string(d.toFrame) +
                      ": " + std::to_string(d.added) + " objects alive only in the later, " + std::to_string(d.gone) +
                      " gone");
    Table t({"objects", "kinds", "held by"}, "rll");
    for (const DiffGroup& g : d.groups) {
      std::string kinds;
      // The number goes before the kind, joined by commas, as in "12 table, 3 function".
      for (const auto& [k, n] : g.kinds) kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + k;
      t.Row({std::to_string(g.objects), kinds, g.path});
    }
    out += t.Text();
    for (const auto& [path, n] : d.destroyedHeld) {
      out += "  " + std::to_string(n) + " destroyed engine objects still referenced, " + path + "\n";
    }
  }
}

// The census, the screenshots and the problems.
void Rest(const Capture& c, const SummaryOptions& options, std::string* o) {
  std::string& out = *o;
  if (!c.census.file.empty()) {
    Section(&out, "Live objects by class (" + c.census.file + ", frame " + std::to_string(c.census.frame) + ")");
    Table t({"class", "bytes", "objects"}, "lrr");
    // Classes are listed in the order the census holds them and cut at topNodes; no sorting
    // happens here.
    for (size_t i = 0; i < c.census.classes.size() && i < options.topNodes; ++i) {
      const CensusClass& k = c.census.classes[i];
      t.Row({k.name, std::to_string(k.bytes), std::to_string(k.count)});
    }
    out += t.Text();
  }
  if (!c.screenshots.empty()) {
    Section(&out, "Screenshots");
    Table t({"file", "frame", "bytes"}, "lrr");
    for (const Screenshot& s : c.screenshots) {
      // A negative frame number prints as a question mark, and an image that is not valid keeps
      // its row with a note.
      t.Row({s.file + (s.valid ? "" : " (unreadable)"), s.frame < 0 ? "?" : std::to_string(s.frame),
             std::to_string(s.bytes)});
    }
    out += t.Text();
  }

  if (!c.problems.empty()) {
    Section(&out, Counted(c.problems.count(), "problem") + " (what could not be read is left out above)");
    for (const std::string& line : c.problems.Lines()) out += "  " + line + "\n";
  }
}

}  // namespace

std::string Summary(const Capture& c, const SummaryOptions& options) {
  std::string out;
  Overview(c, options, &out);
  MainTree(c, options, &out);
  Allocations(c, options, &out);
  SeriesTables(c, &out);
  LuaTables(c, &out);
  Rest(c, options, &out);
  return out;
}

}  // namespace zym::report
