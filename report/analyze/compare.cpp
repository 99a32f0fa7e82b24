/*
 * Compares two captures call path by call path and says whether B got slower than A, as text
 * tables or as a verdict. Compare fills a Comparison: both folders are read side by side, paths
 * are matched by their names from the root, and the rows are ordered by how much their median
 * exclusive time changed. CompareText and Gate only read that result, so they belong after a
 * Compare that returned true. A row points into each side's own path list by index, with -1 for a
 * side that lacks the path. Node times are in microseconds and frame times in milliseconds.
 */
#include "report/analyze/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <unordered_map>

#include "report/analyze/analysis.h"

namespace zym::report {
namespace {

// Sorts (time, frame) pairs, so equal times stand in frame order, and takes every figure from that
// order. When the filters leave no frame, only the count of 0 is set and hasMedianFrame is left as
// it was.
FrameTimeSummary FrameTimeOf(const CompareSide& s, const Filters& filters) {
  FrameTimeSummary f;
  std::vector<std::pair<double, int32_t>> times;
  for (const auto& [frame, ms] : s.stats.frameMs) {
    if (filters.Frame(frame)) times.emplace_back(ms, frame);
  }
  f.frames = times.size();
  if (times.empty()) return f;
  std::sort(times.begin(), times.end());
  std::vector<double> sorted;
  sorted.reserve(times.size());
  for (const auto& t : times) sorted.push_back(t.first);
  // Nearest rank, as the summary gives them.
  f.median = Quantile(sorted, 0.5);
  f.p95 = Quantile(sorted, 0.95);
  f.p99 = Quantile(sorted, 0.99);
  f.q1 = Quantile(sorted, 0.25);
  f.q3 = Quantile(sorted, 0.75);
  f.max = sorted.back();
  // The first frame of the slowest time, as the summary names it.
  f.maxFrame = std::lower_bound(times.begin(), times.end(), std::make_pair(f.max, INT32_MIN))->second;
  // The median frame: among frames whose tree was written, the one whose
  // time is nearest the median.
  const std::vector<int32_t>& tops = s.stats.topFrames;
  double best = 0;
  for (const auto& t : times) {
    // Needs topFrames ascending, as does the lookup in Heaviest.
    if (!std::binary_search(tops.begin(), tops.end(), t.second)) continue;
    const double d = std::fabs(t.first - f.median);
    // The strict comparison keeps the earlier pair on a tie: with a median of 12 whose frame has
    // no tree, times of 10 and 14 are equally near and the 10 is taken.
    if (!f.hasMedianFrame || d < best) {
      f.hasMedianFrame = true;
      f.medianFrame = t.second;
      best = d;
    }
  }
  return f;
}

// Frame times in microseconds as ascending (value, count) runs.
std::vector<std::pair<uint64_t, uint64_t>> FrameTimeCounts(const CompareSide& s, const Filters& filters) {
  Distribution us;
  for (const auto& [frame, ms] : s.stats.frameMs) {
    // Rounded to whole microseconds, so 16.6667 ms counts as 16667 and equal times fall into one
    // run. A negative time is skipped, as it has no unsigned value.
    if (filters.Frame(frame) && ms >= 0) us.Add(static_cast<uint64_t>(std::llround(ms * 1000)));
  }
  return us.Counts();
}

std::string PText(const RankTest& t) {
  char buf[32];
  // Three decimals would show a smaller value as 0.000, which would read as an impossible
  // certainty.
  if (t.p < 0.001) return "p < 0.001";
  std::snprintf(buf, sizeof buf, "p = %.3f", t.p);
  return buf;
}

// Copies the top nodes of the median frame, so FrameTimeOf must have filled frameTime before. That
// frame was picked from topFrames, so the search lands exactly on it.
void Heaviest(CompareSide* s) {
  if (!s->frameTime.hasMedianFrame) return;
  const auto& tops = s->stats.topFrames;
  const size_t at = std::lower_bound(tops.begin(), tops.end(), s->frameTime.medianFrame) - tops.begin();
  for (size_t i = 0; i < CaptureStats::kTopPerFrame; ++i) {
    // top is one flat array with kTopPerFrame slots for each entry of topFrames: the frame at
    // place 2 starts at slot 2 * kTopPerFrame. A slot whose path is UINT32_MAX is unused.
    const auto& e = s->stats.top[at * CaptureStats::kTopPerFrame + i];
    if (e.first != UINT32_MAX) s->heaviest.push_back(e);
  }
}

// Whole values are printed without decimals, others with one: 12 gives "12" and 12.5 gives "12.5".
std::string Us(double v) {
  char buf[32];
  if (v == std::floor(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", v);
  }
  return buf;
}

// Adds only the plus sign: a negative number brings its minus in the text, and zero gets no sign.
std::string Signed(double v, const std::string& text) { return v > 0 ? "+" + text : text; }

// The new value comes first: Ratio(30, 20) is "1.50". With nothing in A there is no quotient, so
// the result is "new", or "1.00" when both are zero.
std::string Ratio(double b, double a) {
  if (a == 0) return b == 0 ? "1.00" : "new";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", b / a);
  return buf;
}

// Takes its arguments in the same order as Ratio: Percent(30, 20) is "+50.0%".
std::string Percent(double b, double a) {
  if (a == 0) return b == 0 ? "0.0%" : "new";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.1f%%", (b - a) / a * 100.0);
  return buf;
}

// Columns padded to the widest cell; 'r' in align right-aligns a column.
std::string Aligned(const std::vector<std::vector<std::string>>& rows, const std::string& align) {
  std::vector<size_t> width;
  for (const auto& r : rows) {
    // Rows may differ in length; the widths grow to the longest row, and a shorter row simply ends
    // early.
    width.resize(std::max(width.size(), r.size()));
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  }
  std::string out;
  for (const auto& r : rows) {
    std::string line = " ";
    for (size_t i = 0; i < r.size(); ++i) {
      const std::string pad(width[i] - r[i].size(), ' ');
      line += " ";
      // A column beyond the end of align is left-aligned.
      line += i < align.size() && align[i] == 'r' ? pad + r[i] : r[i] + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// The order must match the column titles of WideNodeTable and its fa and fb arrays, which are
// paired with these cells by position.
std::vector<std::string> Stats(const Summary6& s) {
  return {Us(s.min), Us(s.q1), Us(s.median), Us(s.q3), Us(s.max), Us(s.mean)};
}

// Each path's place in a walk from the root with siblings in name order.
std::vector<uint64_t> PathOrder(const std::vector<PathInfo>& paths) {
  std::vector<std::vector<uint32_t>> children(paths.size() + 1);  // the last: the root's
  for (uint32_t i = 0; i < paths.size(); ++i) {
    children[paths[i].parent == PathInfo::kNoParent ? paths.size() : paths[i].parent].push_back(i);
  }
  std::vector<uint64_t> rank(paths.size(), 0);
  std::vector<uint32_t> stack;
  auto push = [&](size_t of) {
    std::vector<uint32_t>& kids = children[of];
    // Sorted in descending order because the stack hands out its last entry first. For siblings
    // "a" and "b", "a" is popped first, and its children go on top of "b", so the whole subtree of
    // "a" is ranked before "b".
    std::sort(kids.begin(), kids.end(), [&](uint32_t x, uint32_t y) { return paths[x].name > paths[y].name; });
    stack.insert(stack.end(), kids.begin(), kids.end());
    // Each list is walked once, so its memory is given back at once.
    kids = {};
  };
  push(paths.size());
  uint64_t next = 0;
  while (!stack.empty()) {
    const uint32_t p = stack.back();
    stack.pop_back();
    rank[p] = next++;
    push(p);
  }
  return rank;
}

// Declared ahead because CompareText calls them before their definitions.
std::string NarrowNodeTable(const Comparison& c, size_t shown);
std::string WideNodeTable(const Comparison& c, size_t shown);

}  // namespace

// An index means something only in its own side's path list. A matched row has the same names on
// both sides, so A's list serves whenever the row has an A index.
std::string Comparison::Path(const CompareRow& row, size_t atMost) const {
  return row.a >= 0 ? PathText(a.stats.paths, static_cast<uint32_t>(row.a), atMost)
                    : PathText(b.stats.paths, static_cast<uint32_t>(row.b), atMost);
}

const std::string& Comparison::Name(const CompareRow& row) const {
  return row.a >= 0 ? a.stats.paths[row.a].name : b.stats.paths[row.b].name;
}

// Walks the rows in their sorted order and returns the first whose full path is the text, or null.
// The pointer refers into rows and lasts only while they are unchanged.
const CompareRow* Comparison::Find(std::string_view text) const {
  for (const CompareRow& r : rows) {
    if (r.a >= 0 ? PathIs(a.stats.paths, static_cast<uint32_t>(r.a), text)
                 : PathIs(b.stats.paths, static_cast<uint32_t>(r.b), text)) {
      return &r;
    }
  }
  return nullptr;
}

namespace {

// Both captures read: their folders, their statistics (each folder checked
// beside, as check would: compare reads only part of it), and what leaves
// a side unusable or is worth a note.
bool CollectSides(const std::string& dirA, const std::string& dirB, const CaptureOptions& options,
                  const Filters& filters, Comparison* out, std::string* error) {
  out->filters = filters;
  out->a.label = "A";
  out->b.label = "B";
  CompareSide* sides[2] = {&out->a, &out->b};
  const std::string dirs[2] = {dirA, dirB};
  // Both folders are tested before any reading starts, so a mistyped second folder fails at once.
  for (int i = 0; i < 2; ++i) {
    // With an error code these calls report a failure as false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::exists(dirs[i], ec)) {
      *error = "capture " + sides[i]->label + ": " + dirs[i] + ": no such folder";
      return false;
    }
    if (!std::filesystem::is_directory(dirs[i], ec)) {
      *error = "capture " + sides[i]->label + ": " + dirs[i] + ": not a folder";
      return false;
    }
  }
  // std::async copies its arguments, so each check works on its own folder name and options while
  // the statistics are gathered.
  std::future<Problems> checks[2] = {std::async(std::launch::async, CheckCapture, dirs[0], options),
                                     std::async(std::launch::async, CheckCapture, dirs[1], options)};
  {
    // B is read on a second thread and A on this one. Each writes only its own side's stats, and
    // options and filters are only read, so no lock is needed.
    std::thread other([&] { CollectStats(dirs[1], options, filters, &sides[1]->stats); });
    CollectStats(dirs[0], options, filters, &sides[0]->stats);
    // Must come before anything reads B's stats, and a std::thread still joinable when destroyed
    // would end the program.
    other.join();
  }
  // get() waits for the check to end and rethrows an exception raised in it.
  const Problems found[2] = {checks[0].get(), checks[1].get()};
  for (int i = 0; i < 2; ++i) {
    CompareSide& s = *sides[i];
    if (s.stats.treeFile.empty()) {
      *error = "capture " + s.label + " (" + dirs[i] + ") has no call tree (no cpu.txt, no Lua .lp file)";
      return false;
    }
    // Paths are matched across the captures by name, so without readable names a match would mean
    // nothing.
    if (s.stats.namesUnreadable) {
      *error = "capture " + s.label + " (" + dirs[i] + ") has keyed id maps that cannot be read: " +
               (options.key ? "wrong --key" : "give its --key");
      return false;
    }
    if (s.stats.treeFrames == 0) {
      *error = "capture " + s.label + " (" + dirs[i] + ") has no call-tree frames" +
               (filters.framesLimited() ? " in " + filters.Describe() : "");
      return false;
    }
    // This order matters: Heaviest looks up the median frame that FrameTimeOf chooses.
    s.frameTime = FrameTimeOf(s, filters);
    Heaviest(&s);
    // Problems in a folder do not stop the comparison; they set a flag and leave a note for the
    // report.
    if (!found[i].empty()) {
      out->problems = true;
      out->notes.push_back("capture " + s.label + " has " + Counted(found[i].count(), "problem") +
                           " (zym-report check " + dirs[i] +
                           "); what could not be read is left out");
    }
    if (s.stats.treeFrames == 1) {
      out->notes.push_back("capture " + s.label + " has one frame only: its medians rest on that frame");
    }
  }

  return true;
}

// For each of A's paths, B's path with the same names from the root, or
// kNoParent: matched one level at a time, by the parents' match and the
// name, so no path's text is built.
std::vector<uint32_t> MatchPaths(const std::vector<PathInfo>& pathsA, const std::vector<PathInfo>& pathsB) {
  std::unordered_map<std::string, uint32_t> inB;
  // The key joins the parent's index in B with the name, so equal names under different parents
  // stay apart. Should a key come twice, emplace keeps the first.
  for (uint32_t i = 0; i < pathsB.size(); ++i) inB.emplace(SiblingKey(pathsB[i].parent, pathsB[i].name), i);
  std::vector<uint32_t> match(pathsA.size(), PathInfo::kNoParent);
  for (uint32_t i = 0; i < pathsA.size(); ++i) {
    const uint32_t parent = pathsA[i].parent;
    // Nothing below an unmatched path can match. The test relies on parents standing before their
    // children in pathsA, so that match[parent] is already settled.
    if (parent != PathInfo::kNoParent && match[parent] == PathInfo::kNoParent) continue;
    // The parent's index is translated to B before the lookup: if A's path 5 has parent 2 and
    // match[2] is 7, its name is sought among the children of B's path 7. Top-level paths use
    // kNoParent on both sides.
    auto it = inB.find(SiblingKey(parent == PathInfo::kNoParent ? parent : match[parent], pathsA[i].name));
    if (it != inB.end()) match[i] = it->second;
  }
  return match;
}

// A row per path listed on either side, largest change of the median
// exclusive time first.
void BuildRows(Comparison* out) {
  const std::vector<PathInfo>& pathsA = out->a.stats.paths;
  const std::vector<PathInfo>& pathsB = out->b.stats.paths;
  const std::vector<uint32_t> match = MatchPaths(pathsA, pathsB);
  // The path lists can also hold entries that get no row: those not kept, and those written in no
  // frame.
  auto listed = [](const CompareSide& s, uint32_t i) { return s.stats.paths[i].kept && s.stats.dist[i].frames > 0; };
  // Leaves the row's defaults in place for a side without the path. Calls are a mean over the
  // frames the node was written in, not over all frames: 30 calls in 10 frames give 3.
  auto fill = [](const CompareSide& s, int64_t at, Summary6* ex, Summary6* in, uint32_t* frames, double* calls) {
    if (at < 0) return;
    const PathDistribution& d = s.stats.dist[at];
    *ex = Summarise(d.exclusive);
    *in = Summarise(d.inclusive);
    *frames = d.frames;
    *calls = d.frames == 0 ? 0 : static_cast<double>(d.calls) / d.frames;
  };
  std::vector<bool> matched(pathsB.size(), false);
  {
    size_t rows = 0;
    for (uint32_t i = 0; i < pathsA.size(); ++i) rows += listed(out->a, i) ? 1 : 0;
    for (uint32_t j = 0; j < pathsB.size(); ++j) rows += listed(out->b, j) ? 1 : 0;
    out->rows.reserve(rows);  // at most; no doubling on the way
  }
  auto add = [&](int64_t a, int64_t b) {
    CompareRow r;
    r.depth = a >= 0 ? pathsA[a].depth : pathsB[b].depth;
    r.a = a;
    r.b = b;
    fill(out->a, a, &r.exclusiveA, &r.inclusiveA, &r.framesA, &r.callsA);
    fill(out->b, b, &r.exclusiveB, &r.inclusiveB, &r.framesB, &r.callsB);
    // Positive when B is slower.
    r.change = r.exclusiveB.median - r.exclusiveA.median;
    // A rank test needs samples from both sides, so a row with one side keeps the default test
    // results.
    if (a >= 0 && b >= 0) {
      r.exclusiveTest = MannWhitney(out->a.stats.dist[a].exclusive.Counts(), out->b.stats.dist[b].exclusive.Counts());
      r.inclusiveTest = MannWhitney(out->a.stats.dist[a].inclusive.Counts(), out->b.stats.dist[b].inclusive.Counts());
    }
    out->rows.push_back(std::move(r));
  };
  for (uint32_t i = 0; i < pathsA.size(); ++i) {
    if (!listed(out->a, i)) continue;
    const uint32_t j = match[i];
    // A match that is not listed in B counts as absent, so the path is reported as only in A.
    if (j != PathInfo::kNoParent && listed(out->b, j)) {
      matched[j] = true;
      ++out->common;
      add(i, j);
    } else {
      ++out->onlyA;
      add(i, -1);
    }
  }
  for (uint32_t j = 0; j < pathsB.size(); ++j) {
    // The reverse case also ends here: a B path whose partner in A is not listed was never marked
    // as matched and becomes a row only in B.
    if (listed(out->b, j) && !matched[j]) {
      ++out->onlyB;
      add(-1, j);
    }
  }
  // Ties in path order, name by name from the root: each row's rank in a
  // walk of the paths with siblings in name order.
  std::vector<uint64_t> rankA = PathOrder(pathsA), rankB = PathOrder(pathsB);
  // Path indices have 32 bits, so A's ranks stay below 2^32. The offset puts rows only in B after
  // all rows with an A path when their changes are equal.
  auto rank = [&](const CompareRow& r) { return r.a >= 0 ? rankA[r.a] : (uint64_t{1} << 32) + rankB[r.b]; };
  std::sort(out->rows.begin(), out->rows.end(), [&](const CompareRow& x, const CompareRow& y) {
    const double cx = std::fabs(x.change), cy = std::fabs(y.change);
    // Sorted by size of change whatever its sign, so a gain of 50 us stands above a loss of 40.
    // The ranks settle ties, which std::sort alone would leave in no certain order.
    return cx != cy ? cx > cy : rank(x) < rank(y);
  });
}

}  // namespace

bool Compare(const std::string& dirA, const std::string& dirB, const CaptureOptions& options, const Filters& filters,
             Comparison* out, std::string* error) {
  if (!CollectSides(dirA, dirB, options, filters, out, error)) return false;
  // A goes first, here and in the node tests; Gate reads a positive z as B having the larger
  // times.
  out->frameTest = MannWhitney(FrameTimeCounts(out->a, filters), FrameTimeCounts(out->b, filters));
  BuildRows(out);
  // Without a common path there is nothing to compare, so this fails even though rows may hold
  // paths of one side.
  if (out->common == 0) {
    *error = out->rows.empty() ? "no node path is left to compare" + (filters.any() ? " under " + filters.Describe() : std::string())
                               : "the captures have no node path in common (" + std::to_string(out->onlyA) +
                                     " only in A, " + std::to_string(out->onlyB) + " only in B)";
    return false;
  }
  if (out->onlyA + out->onlyB > 0) {
    out->notes.push_back(std::to_string(out->onlyA) + " node paths only in A and " + std::to_string(out->onlyB) +
                         " only in B: compared against nothing (ratio \"new\" or 0.00)");
  }
  return true;
}

std::string CompareText(const Comparison& c, const CompareTextOptions& options) {
  std::string out;
  for (const CompareSide* s : {&c.a, &c.b}) {
    out += s->label + ": " + s->stats.dir + " (" + std::to_string(s->stats.treeFrames) + " frames in " +
           s->stats.treeFile + ")\n";
  }
  if (c.filters.any()) out += "filters: " + c.filters.Describe() + "\n";

  out += "\nFrame time (ms)\n";
  {
    std::vector<std::vector<std::string>> t = {{"", "frames", "median", "IQR", "p95", "p99", "max"}};
    for (const CompareSide* s : {&c.a, &c.b}) {
      const FrameTimeSummary& f = s->frameTime;
      t.push_back({s->label, std::to_string(f.frames), FormatMs(f.median), FormatMs(f.q3 - f.q1), FormatMs(f.p95),
                   FormatMs(f.p99), FormatMs(f.max) + " (frame " + std::to_string(f.maxFrame) + ")"});
    }
    const FrameTimeSummary &fa = c.a.frameTime, &fb = c.b.frameTime;
    // Takes B before A, like Percent: medians of 22 and 20 give a rise of 2 ms and "+10.0%".
    auto d = [](double b, double a) { return Signed(b - a, FormatMs(b - a)) + " (" + Percent(b, a) + ")"; };
    t.push_back({"B-A", "", d(fb.median, fa.median), "", d(fb.p95, fa.p95), d(fb.p99, fa.p99), d(fb.max, fa.max)});
    out += Aligned(t, "lrrrrrr");
    out += "  rank test (Mann-Whitney U) of the frame times: " + PText(c.frameTest) +
           (c.frameTest.p >= kNoiseP ? ", within the noise\n" : ", the distributions differ\n");
  }

  out += "\nNodes by change in median exclusive time (us per frame, over the frames each node was written in)\n";
  // rows are already sorted, so the cut drops the smallest changes.
  const size_t shown = std::min(options.rows, c.rows.size());
  if (!options.wide) {
    out += NarrowNodeTable(c, shown);
  } else {
    out += WideNodeTable(c, shown);
  }
  if (shown < c.rows.size()) {
    out += "  ... " + std::to_string(c.rows.size() - shown) + " more node paths (--top N shows more)\n";
  }

  for (const CompareSide* s : {&c.a, &c.b}) {
    const FrameTimeSummary& f = s->frameTime;
    if (!f.hasMedianFrame) {
      out += "\nHeaviest nodes of " + s->label + "'s median frame: no frame with both a frame time and a tree\n";
      continue;
    }
    out += "\nHeaviest nodes of " + s->label + "'s median frame (frame " + std::to_string(f.medianFrame) + ", " +
           FormatMs(f.median) + " ms)\n";
    std::vector<std::vector<std::string>> h = {{"", "node", "excl us"}};
    for (size_t i = 0; i < s->heaviest.size(); ++i) {
      // The narrow form keeps 20 columns free for the rank and the time beside the path.
      const std::string path = PathText(s->stats.paths, s->heaviest[i].first, options.wide ? SIZE_MAX : kNarrowColumns - 20);
      h.push_back({std::to_string(i + 1), path,
                   std::to_string(s->heaviest[i].second)});
    }
    out += Aligned(h, "rlr");
  }
  if (!c.notes.empty()) {
    out += "\nLeft out\n";
    for (const std::string& n : c.notes) out += "  " + n + "\n";
  }
  return out;
}

namespace {

// Each path on a line of its own, then A, B, B-A and B/A: the median,
// quartiles and max of its exclusive and inclusive time.
std::string NarrowNodeTable(const Comparison& c, size_t shown) {
  std::vector<std::vector<std::string>> t = {{"", "excl median", "q1", "q3", "max", "incl median", "q1", "q3", "max"}};
  auto stats = [](const Summary6& ex, const Summary6& in) {
    // The order must follow the column titles above, exclusive time before inclusive.
    return std::vector<double>{ex.median, ex.q1, ex.q3, ex.max, in.median, in.q1, in.q3, in.max};
  };
  for (size_t i = 0; i < shown; ++i) {
    const CompareRow& r = c.rows[i];
    const std::vector<double> a = stats(r.exclusiveA, r.inclusiveA), b = stats(r.exclusiveB, r.inclusiveB);
    std::vector<std::string> ra = {"A"}, rb = {"B"}, d = {"B-A"}, q = {"B/A"};
    for (size_t k = 0; k < a.size(); ++k) {
      // A missing side shows "-", while B-A and B/A are still worked out from the defaults its
      // summary kept.
      ra.push_back(r.a >= 0 ? Us(a[k]) : "-");
      rb.push_back(r.b >= 0 ? Us(b[k]) : "-");
      d.push_back(Signed(b[k] - a[k], Us(b[k] - a[k])));
      q.push_back(Ratio(b[k], a[k]));
    }
    for (auto* row : {&ra, &rb, &d, &q}) t.push_back(std::move(*row));
  }
  // All paths are aligned as one table, so the columns line up from block to block. The paths are
  // left out of it, since a long one would widen the first column for every line.
  const std::string aligned = Aligned(t, "lrrrrrrrr");
  // The aligned lines, with each path's line put in above its four.
  std::string out;
  size_t at = 0, line = 0;
  while (at < aligned.size()) {
    // Aligned ends each line with a newline, so the search always finds one.
    const size_t end = aligned.find('\n', at) + 1;
    if (line > 0 && (line - 1) % 4 == 0) out += "  " + c.Path(c.rows[(line - 1) / 4], kNarrowColumns - 2) + "\n";
    out += "  " + aligned.substr(at, end - at);
    at = end;
    ++line;
  }
  return out;
}

std::string WideNodeTable(const Comparison& c, size_t shown) {
  std::vector<std::vector<std::string>> t = {
      {"node", "", "frames", "calls/f", "excl min", "q1", "median", "q3", "max", "mean", "incl min", "q1", "median", "q3",
       "max", "mean", "excl p"}};
  for (size_t i = 0; i < shown; ++i) {
    const CompareRow& r = c.rows[i];
    std::vector<std::string> a = {c.Path(r), "A"}, b = {"", "B"}, d = {"", "B-A"}, q = {"", "B/A"};
    auto side = [](std::vector<std::string>* row, bool present, uint32_t frames, double calls, const Summary6& ex,
                   const Summary6& in) {
      // A missing side gets one "-" under frames, and the rest of its line stays blank.
      if (!present) {
        row->push_back("-");
        return;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f", calls);
      row->push_back(std::to_string(frames));
      row->push_back(buf);
      for (const std::string& v : Stats(ex)) row->push_back(v);
      for (const std::string& v : Stats(in)) row->push_back(v);
    };
    side(&a, r.a >= 0, r.framesA, r.callsA, r.exclusiveA, r.inclusiveA);
    side(&b, r.b >= 0, r.framesB, r.callsB, r.exclusiveB, r.inclusiveB);
    const double fa[] = {r.exclusiveA.min, r.exclusiveA.q1, r.exclusiveA.median, r.exclusiveA.q3, r.exclusiveA.max,
                         r.exclusiveA.mean, r.inclusiveA.min, r.inclusiveA.q1, r.inclusiveA.median, r.inclusiveA.q3,
                         r.inclusiveA.max, r.inclusiveA.mean};
    const double fb[] = {r.exclusiveB.min, r.exclusiveB.q1, r.exclusiveB.median, r.exclusiveB.q3, r.exclusiveB.max,
                         r.exclusiveB.mean, r.inclusiveB.min, r.inclusiveB.q1, r.inclusiveB.median, r.inclusiveB.q3,
                         r.inclusiveB.max, r.inclusiveB.mean};
    // Made signed before subtracting, as the unsigned counts would wrap: 90 frames against 100
    // must give -10.
    d.push_back(std::to_string(static_cast<int64_t>(r.framesB) - static_cast<int64_t>(r.framesA)));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.2f", r.callsB - r.callsA);
    d.push_back(buf);
    // The frame counts get no ratio; the empty cell keeps the later ones under their titles.
    q.push_back("");
    q.push_back(Ratio(r.callsB, r.callsA));
    // Six exclusive figures, then six inclusive ones.
    for (size_t k = 0; k < 12; ++k) {
      d.push_back(Signed(fb[k] - fa[k], Us(fb[k] - fa[k])));
      q.push_back(Ratio(fb[k], fa[k]));
    }
    // The rank test of the exclusive times, on the B-A line.
    if (r.a >= 0 && r.b >= 0) {
      char p[16];
      // Below 0.001 the format has no placeholder, and snprintf ignores the spare argument.
      std::snprintf(p, sizeof p, r.exclusiveTest.p < 0.001 ? "<0.001" : "%.3f", r.exclusiveTest.p);
      d.push_back(p);
    }
    t.push_back(a);
    t.push_back(b);
    t.push_back(d);
    t.push_back(q);
  }
  return Aligned(t, "llrrrrrrrrrrrrrrr");
}

}  // namespace

// Judges B against A by the median frame time, or by one node's median inclusive time when a node
// is given. The early returns explain why no judgement is possible and leave the verdict at its
// default. Only a slower verdict goes on to list culprits.
GateResult Gate(const Comparison& c, const GateOptions& o) {
  GateResult g;
  char buf[2048];
  double a = 0, b = 0, iqrA = 0, iqrB = 0;
  size_t framesA = 0, framesB = 0;
  RankTest test;
  std::string what;
  if (o.node) {
    const CompareRow* row = c.Find(*o.node);
    if (row == nullptr || row->a < 0 || row->b < 0) {
      g.text = "gate: cannot judge: node path \"" + *o.node + "\" is not in both captures" +
               (c.filters.any() ? " under " + c.filters.Describe() : "") + "\n";
      return g;
    }
    // Node times are in microseconds; dividing by 1000 lets both kinds of judgement share the text
    // in ms below: 2500 us becomes 2.5.
    a = row->inclusiveA.median / 1000.0;
    b = row->inclusiveB.median / 1000.0;
    iqrA = (row->inclusiveA.q3 - row->inclusiveA.q1) / 1000.0;
    iqrB = (row->inclusiveB.q3 - row->inclusiveB.q1) / 1000.0;
    framesA = row->framesA;
    framesB = row->framesB;
    test = row->inclusiveTest;
    what = *o.node + " median inclusive time";
  } else {
    a = c.a.frameTime.median;
    b = c.b.frameTime.median;
    iqrA = c.a.frameTime.q3 - c.a.frameTime.q1;
    iqrB = c.b.frameTime.q3 - c.b.frameTime.q1;
    framesA = c.a.frameTime.frames;
    framesB = c.b.frameTime.frames;
    test = c.frameTest;
    what = "median frame time";
  }
  std::snprintf(buf, sizeof buf, "%s: %s ms in A (median of %zu frames, IQR %s), %s ms in B (median of %zu frames, IQR %s)",
                what.c_str(), FormatMs(a).c_str(), framesA, FormatMs(iqrA).c_str(), FormatMs(b).c_str(), framesB,
                FormatMs(iqrB).c_str());
  // Copied out because buf is written again below with this text as an argument, and snprintf must
  // not read from the buffer it fills.
  const std::string measured = buf;
  // One side with too few frames is enough to refuse, however large the change.
  if (framesA < kGateMinFrames || framesB < kGateMinFrames) {
    std::snprintf(buf, sizeof buf, "gate: cannot judge: %s; a median needs at least %zu frames\n", measured.c_str(),
                  kGateMinFrames);
    g.text = buf;
    return g;
  }
  // Any time in B against none in A is infinite growth, which exceeds every finite limit; zero on
  // both sides is no change. From 20 to 22 ms is 10 percent.
  const double change = a == 0 ? (b == 0 ? 0 : INFINITY) : (b - a) / a * 100.0;
  // Growth of exactly the limit still passes.
  const bool larger = change > o.percent;
  // The test must be significant and point towards B being slower; a significant gain in speed has
  // a z that is not positive.
  const bool differ = test.p < kNoiseP && test.z > 0;
  // Both are required: a large shift that could be noise passes, and so does a certain shift
  // within the limit.
  const bool slower = larger && differ;
  std::snprintf(buf, sizeof buf, "gate: %s: %s; %+.1f%%, %s %g%%; rank test (Mann-Whitney U) %s, %s\n",
                slower ? "FAIL, B is slower" : "pass", measured.c_str(), change, larger ? "more than" : "within",
                o.percent, PText(test).c_str(),
                differ ? "B's frames are slower" : test.p < kNoiseP ? "B's frames are faster" : "within the noise");
  g.text = buf;
  g.verdict = slower ? GateResult::kSlower : GateResult::kPass;
  if (!slower) return g;
  // The culprits: the paths (under the node judged) whose median exclusive
  // time grew most.
  std::vector<const CompareRow*> grown;
  // Cannot be null when a node was given, since the same lookup succeeded above and the row has
  // both indices.
  const CompareRow* judged = o.node ? c.Find(*o.node) : nullptr;
  for (const CompareRow& r : c.rows) {
    // Each row is tested in the path list it belongs to, with the judged node's index on that same
    // side. Rows that exist only in B count too, as new work can be the cause.
    const bool under = judged == nullptr || (r.a >= 0 && PathUnder(c.a.stats.paths, r.a, judged->a)) ||
                       (r.a < 0 && PathUnder(c.b.stats.paths, r.b, judged->b));
    // Exclusive time is used here so that a parent is not blamed for growth that happened in its
    // children.
    if (under && r.change > 0) grown.push_back(&r);
  }
  std::sort(grown.begin(), grown.end(), [](const CompareRow* x, const CompareRow* y) { return x->change > y->change; });
  // The rows are sorted by growth first, so the five largest remain.
  if (grown.size() > 5) grown.resize(5);
  g.text += grown.empty() ? "  no node's median exclusive time grew\n"
                          : "  culprits, by growth of their median exclusive time:\n";
  for (const CompareRow* r : grown) {
    std::snprintf(buf, sizeof buf, "  %s  %s us -> %s us (%s, %s)  medians of %u and %u frames\n",
                  c.Path(*r, kNarrowColumns).c_str(),
                  Us(r->exclusiveA.median).c_str(), Us(r->exclusiveB.median).c_str(),
                  Signed(r->change, Us(r->change)).c_str(), Percent(r->exclusiveB.median, r->exclusiveA.median).c_str(),
                  r->framesA, r->framesB);
    g.text += buf;
  }
  return g;
}

}  // namespace zym::report
