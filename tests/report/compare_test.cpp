// compare, table and the filters on fixture captures: exact order
// statistics, paths merged across a frame's blocks, what compare refuses,
// and the CSV's quoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "report/cli/args.h"
#include "report/cli/cli.h"
#include "report/analyze/compare.h"
#include "report/analyze/compare_stats.h"
#include "report/analyze/filters.h"
#include "report/export/table.h"
#include "tests/report/fixture_capture.h"

namespace zym::report {
namespace {

using testing::FixtureCapture;

// Owns one fixture folder on disk for the length of a test. The constructor stores what Write
// returns, so edits to the fixture's files have to come before the Folder is made. The destructor
// removes the whole tree, so a copy would point at a folder that goes away with whichever object
// dies first.
struct Folder {
  std::string dir;
  explicit Folder(const FixtureCapture& f) : dir(f.Write()) {}
  ~Folder() { std::filesystem::remove_all(dir); }
};

// The reference: sort, then interpolate between the order statistics.
double ReferenceQuantile(std::vector<uint64_t> v, double q) {
  // v must not be empty, since size() - 1 would wrap below. It is taken by value, so sorting
  // leaves the caller's order alone.
  std::sort(v.begin(), v.end());
  // The position runs from 0 to n - 1: ten values and q 0.25 give 2.25, a quarter of the way from
  // v[2] to v[3].
  const double pos = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  // At q = 1, or with a single value, lo is already the last index, and the clamp keeps hi inside
  // the vector.
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return static_cast<double>(v[lo]) + (static_cast<double>(v[hi]) - static_cast<double>(v[lo])) * (pos - static_cast<double>(lo));
}

TEST(ReportCompare, DistributionQuantilesAreExactAcrossTheDenseRangeAndBeyond) {
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (size_t n : {1u, 2u, 3u, 10u, 1001u}) {
    // A spread of 50 forces many duplicates in the larger samples. Three times kDense puts values
    // on both sides of that limit, so one distribution has to merge both ranges in order.
    for (uint64_t spread : {uint64_t{50}, Distribution::kDense * 3}) {
      Distribution d;
      std::vector<uint64_t> values;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t v = rng() % spread;
        values.push_back(v);
        d.Add(v);
      }
      const std::vector<double> qs = {0, 0.25, 0.5, 0.75, 1};
      const std::vector<double> got = d.Quantiles(qs);
      for (size_t i = 0; i < qs.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i], ReferenceQuantile(values, qs[i])) << "n " << n << " spread " << spread << " q " << qs[i];
      }
      EXPECT_EQ(d.min(), *std::min_element(values.begin(), values.end()));
      EXPECT_EQ(d.max(), *std::max_element(values.begin(), values.end()));
      // The bins run from the smallest to the largest value. Their sum must still be n, which
      // fails if the maximum falls off the upper edge, or if a single value, where both ends are
      // equal, lands in no bin.
      const std::vector<uint64_t> bins = d.Bins(static_cast<double>(d.min()), static_cast<double>(d.max()), 7);
      uint64_t total = 0;
      for (uint64_t b : bins) total += b;
      EXPECT_EQ(total, n);
    }
  }
}

// Runs of (value, count) from values.
std::vector<std::pair<uint64_t, uint64_t>> Runs(std::vector<uint64_t> v) {
  Distribution d;
  for (uint64_t x : v) d.Add(x);
  return d.Counts();
}

TEST(ReportCompare, RankTestAgainstKnownValues) {
  struct Case {
    std::vector<uint64_t> a, b;
    // u counts the pairs in which b's value is the larger, a tie counting half. In the third case
    // b's 7 beats both fives and ties with the 7 for 2.5, and each 9 beats all three, so 2.5 + 3 +
    // 3 = 8.5.
    double u, p;  // p from the normal approximation with tie and continuity corrections
  } cases[] = {
      // Fully separated: U = 25, z = 12 / sqrt(22.917).
      {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 25, 0.012186},
      // The same, one side beyond the dense range.
      {{1, 2, 3, 4, 5}, {70000, 70001, 70002, 70003, 70004}, 25, 0.012186},
      // Ties across the sides: ranks 1.5 1.5 3.5 | 3.5 5.5 5.5, U = 14.5 - 6.
      {{5, 5, 7}, {7, 9, 9}, 8.5, 0.110149},
      // Identical samples: no evidence either way.
      {{3, 4, 5, 6}, {3, 4, 5, 6}, 8, 1.0},
      // Every value the same: no variance, no judgement.
      {{4, 4, 4}, {4, 4}, 3, 1.0},
  };
  for (const Case& c : cases) {
    const RankTest t = MannWhitney(Runs(c.a), Runs(c.b));
    EXPECT_DOUBLE_EQ(t.u, c.u) << c.a.size() << " vs " << c.b.size();
    EXPECT_NEAR(t.p, c.p, 1e-5) << c.u;
    // Swapped sides: the same p, the other direction.
    const RankTest back = MannWhitney(Runs(c.b), Runs(c.a));
    EXPECT_NEAR(back.p, t.p, 1e-12);
    // The sign of z carries the direction, so swapping the sides must flip it while p stays put.
    EXPECT_NEAR(back.z, -t.z, 1e-12);
  }
  // With one side empty there are no pairs to rank, and the result is p = 1 rather than a division
  // by zero.
  EXPECT_EQ(MannWhitney({}, Runs({1, 2})).p, 1.0);
}

TEST(ReportFilters, FrameRangesAndFilterOptions) {
  const struct {
    const char* text;
    bool ok;
    int32_t from, to;
  } cases[] = {
      {"10-99", true, 10, 99},         {"5-", true, 5, INT32_MAX},  {"-20", true, INT32_MIN, 20},
      {"-5--1", true, -5, -1},         {"7-7", true, 7, 7},         {"9-3", false, 0, 0},
      {"-", false, 0, 0},              {"", false, 0, 0},           {"a-b", false, 0, 0},
      {"12", false, 0, 0},             {"1-2-3", false, 0, 0},
  };
  // A missing end is open and becomes the INT32 limit, so "-20" means up to frame 20, not frame
  // -20. Negative ends still work: "-5--1" splits at the second dash. A lone number, a lone dash
  // and a reversed range are refused.
  for (const auto& c : cases) {
    Filters f;
    std::string error;
    EXPECT_EQ(ParseFrameRange(c.text, &f, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(f.fromFrame, c.from) << c.text;
      EXPECT_EQ(f.toFrame, c.to) << c.text;
    } else {
      EXPECT_NE(error.find("--frames"), std::string::npos) << c.text;
    }
  }
  Filters f;
  std::string error;
  // Runs the two steps a command takes: split the options, then turn them into filters. f and
  // error are reset first so that no case sees what an earlier one left behind.
  auto parse = [&](std::vector<const char*> argv) {
    ParsedArgs args;
    f = Filters();
    error.clear();
    // argv holds options only, with no program or command name, hence the start index 0 and the
    // command passed separately. FiltersFrom runs only if the split succeeded, so error keeps the
    // message of the first step that failed.
    return ParseArgs(static_cast<int>(argv.size()), const_cast<char**>(argv.data()), 0, "summary", kFilterOptions,
                     &args, &error) &&
           FiltersFrom(args, &f, &error);
  };
  EXPECT_FALSE(parse({"--depth", "0"}));
  EXPECT_NE(error.find("--depth wants a whole number from 1"), std::string::npos) << error;
  EXPECT_FALSE(parse({"--depth", "1", "--name", "Render", "--depth", "2"}));
  EXPECT_EQ(error, "--depth given twice");
  EXPECT_FALSE(parse({"--top", "2"}));
  EXPECT_EQ(error, "summary takes no option --top");
  ASSERT_TRUE(parse({"--name", "Render", "--depth", "2"})) << error;
  // The name matches as a part of the node's name and the depth is an upper bound. Each refusal
  // below breaks just one of the two: depth 3 is too deep, and "Drawing" lacks the text.
  EXPECT_TRUE(f.Node("Camera.Render", 2));
  EXPECT_FALSE(f.Node("Camera.Render", 3));
  EXPECT_FALSE(f.Node("Drawing", 1));
  EXPECT_EQ(f.Describe(), "--name Render --depth 2");
}

// A frame written as two blocks (two thread contexts) with the same paths:
// compare and table see one value per path and frame, their sum.
TEST(ReportCompare, PathsOfAFramesBlocksAreMergedWithInclusiveTimes) {
  FixtureCapture fx(4);
  std::string& cpu = fx.files["cpu.txt"];
  const std::string second = "#3\r\n0,9000,0,0,0\r\n1,9100,11,10,1\r\n2,9200,12,7,1\r\n";
  // The fixture's last block is already frame 3, so this second #3 header continues that frame
  // instead of starting a new one.
  cpu += second;
  Folder folder(fx);
  CaptureStats s;
  CollectStats(folder.dir, {}, {}, &s);
  // Five blocks but four frames: counting blocks would give 5.
  ASSERT_EQ(s.treeFrames, 4u);
  auto find = [&](const std::string& path) {
    for (size_t i = 0; i < s.paths.size(); ++i) {
      if (PathText(s.paths, static_cast<uint32_t>(i)) == path) return static_cast<long>(i);
    }
    // The index is returned signed so that a missing path shows as -1 and stops the test before it
    // is used as an index.
    return -1L;
  };
  const long physics = find("PlayerLoop/Physics.Simulate"), loop = find("PlayerLoop");
  ASSERT_GE(physics, 0);
  ASSERT_GE(loop, 0);
  EXPECT_EQ(s.dist[physics].frames, 4u);
  EXPECT_EQ(s.dist[physics].exclusive.max(), 8000u);  // frame 2: 3000 + 5000
  // By frame the values are 3000, 3000, 8000 and 3007. Sorted, the middle two are 3000 and 3007,
  // which is where the median of 3003.5 comes from.
  EXPECT_EQ(s.dist[physics].exclusive.min(), 3000u);
  // Frame 3: 3000 + 7 in the two blocks.
  EXPECT_DOUBLE_EQ(s.dist[physics].exclusive.Quantiles({0.5})[0], 3003.5);
  // PlayerLoop inclusive: 200 + 3000 + 2000, and frame 3 adds 10 + 7.
  EXPECT_EQ(s.dist[loop].inclusive.min(), 5200u);
  // Frame 2's extra 5000 in Physics.Simulate reaches its parent: 200 + 8000 + 2000.
  EXPECT_EQ(s.dist[loop].inclusive.max(), 10200u);
  // The frame times come from graphics.txt; frame 0, which it does not
  // hold and no time line precedes, has none (its tree's total is not one).
  ASSERT_EQ(s.frameMs.size(), 3u);
  EXPECT_EQ(s.frameMs[0].first, 1);
  // Index 1 is frame 2, because the list starts at frame 1. It is the one frame of 21 ms.
  EXPECT_DOUBLE_EQ(s.frameMs[1].second, 21);
}

TEST(ReportCompare, RefusesWhatCannotBeComparedAndSaysWhatItLeftOut) {
  FixtureCapture plain(4), keyed(4, std::string("k")), other(4);
  // Another game: every name differs.
  other.files["node_idmap.txt"] = FixtureCapture::PlainMap(
      {{0, "[Root]"}, {11, "Main"}, {12, "Sim"}, {13, "Ai"}, {14, "Cam"}, {15, "Draw"}});
  FixtureCapture partial(4);
  // Frame 4 follows the fixture's frames 0 to 3 and brings short key 16. The map needs the line
  // added below, or the key would have no name.
  partial.files["cpu.txt"] += "#4\r\n0,1000,0,0,0\r\n1,1100,11,200,1\r\n1,1600,16,50,1\r\n";
  partial.files["node_idmap.txt"] += "16,Audio\r\n";
  // The folders are written here, after all the edits above.
  Folder a(plain), k(keyed), o(other), p(partial);

  Comparison c;
  std::string error;
  EXPECT_FALSE(Compare(a.dir, o.dir, {}, {}, &c, &error));
  EXPECT_NE(error.find("no node path in common"), std::string::npos) << error;

  Comparison noKey;
  // A is readable without a key and B is not, so the message must say which side needs it.
  EXPECT_FALSE(Compare(a.dir, k.dir, {}, {}, &noKey, &error));
  EXPECT_NE(error.find("capture B"), std::string::npos) << error;
  EXPECT_NE(error.find("--key"), std::string::npos) << error;

  // Plain against keyed with the key: the same paths, nothing changed.
  CaptureOptions withKey;
  withKey.key = "k";
  Comparison same;
  // The key is given for both sides, and the plain capture must still read as before.
  ASSERT_TRUE(Compare(a.dir, k.dir, withKey, {}, &same, &error)) << error;
  // The tree has six nodes, and the root is not counted as a path.
  EXPECT_EQ(same.common, 5u);
  EXPECT_EQ(same.onlyA + same.onlyB, 0u);
  for (const CompareRow& r : same.rows) EXPECT_EQ(r.change, 0) << same.Path(r);

  // B has a path A lacks, and a frame more; it is listed, and said so.
  Comparison more;
  ASSERT_TRUE(Compare(a.dir, p.dir, {}, {}, &more, &error)) << error;
  EXPECT_EQ(more.onlyB, 1u);
  const std::string text = CompareText(more, {});
  EXPECT_NE(text.find("\n  Audio\n"), std::string::npos) << text;
  EXPECT_NE(text.find("0 node paths only in A and 1 only in B"), std::string::npos) << text;

  Comparison missing;
  EXPECT_FALSE(Compare(a.dir, a.dir + "/absent", {}, {}, &missing, &error));
  EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
}

int RunReport(std::vector<std::string> args, std::string* out, std::string* err) {
  std::vector<char*> argv;
  // The program name goes in before any pointer is taken: an insert can move the strings and leave
  // earlier data() pointers dangling.
  args.insert(args.begin(), "zym-report");
  for (std::string& a : args) argv.push_back(a.data());
  // Temporary files stand in for stdout and stderr, and closing them below also deletes them.
  FILE* o = std::tmpfile();
  FILE* e = std::tmpfile();
  const int status = RunCommandLine(static_cast<int>(argv.size()), argv.data(), o, e);
  // Each stream was just written to, so it has to be rewound before it can be read back. The
  // target string is cleared so that one variable can serve many runs.
  for (auto [f, s] : {std::pair{o, out}, std::pair{e, err}}) {
    std::rewind(f);
    s->clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
    std::fclose(f);
  }
  return status;
}

TEST(ReportCompare, GateStatusAndItsFrameCounts) {
  // Forty frames a side clear the gate's minimum of 30, which the --frames case below goes under
  // on purpose.
  FixtureCapture a(40), b(40);
  // B: Drawing takes twice as long in every frame.
  std::string& cpu = b.files["cpu.txt"];
  // Old and new text are both 14 characters long, and the new text no longer matches, so searching
  // again from the same place moves on to the next frame.
  for (size_t at = 0; (at = cpu.find(",1500,15,4000,", at)) != std::string::npos;) cpu.replace(at, 14, ",1500,15,8000,");
  Folder fa(a), fb(b);
  std::string out, err;
  // Status 1 means the gate tripped: Drawing is 100% slower against a limit of 10. Status 0 means
  // it held, as with the limit of 150 below, and 2 means no verdict could be given.
  EXPECT_EQ(RunReport({"compare", fa.dir, fb.dir, "--fail-if-slower", "10", "--node", "Camera.Render"}, &out, &err), 1) << err;
  EXPECT_NE(out.find("Camera.Render/Drawing  4000 us -> 8000 us (+4000, +100.0%)  medians of 40 and 40 frames"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("rank test (Mann-Whitney U) p < 0.001, B's frames are slower"), std::string::npos) << out;
  EXPECT_EQ(RunReport({"compare", fa.dir, fb.dir, "--fail-if-slower", "150", "--node", "Camera.Render"}, &out, &err), 0);
  // Frames 0 to 28 are 29 frames, one short of the minimum.
  EXPECT_EQ(RunReport({"compare", fa.dir, fb.dir, "--fail-if-slower", "10", "--frames", "0-28"}, &out, &err), 2);
  EXPECT_NE(err.find("at least 30 frames"), std::string::npos) << err;
  EXPECT_EQ(RunReport({"compare", fa.dir, fb.dir, "--fail-if-slower", "10", "--node", "Nope"}, &out, &err), 2);
  EXPECT_EQ(RunReport({"compare", fa.dir, "--fail-if-slower", "x"}, &out, &err), 2);
  // --node without --fail-if-slower is refused too.
  EXPECT_EQ(RunReport({"compare", fa.dir, fb.dir, "--node", "Camera.Render"}, &out, &err), 2);
  // The ranking: Drawing's change first; frame 2's spike of Physics.Simulate
  // moves no median, so it is not shown.
  EXPECT_EQ(RunReport({"compare", fa.dir, fb.dir, "--top", "1"}, &out, &err), 0);
  EXPECT_NE(out.find("\n  Camera.Render/Drawing\n    A "), std::string::npos) << out;
  EXPECT_EQ(out.find("PlayerLoop/Physics.Simulate\n"), std::string::npos) << out;
}

TEST(ReportCompare, FitsATerminalUnlessWide) {
  // A path of 30 levels, far wider than a terminal.
  FixtureCapture a(4), b(4);
  for (FixtureCapture* f : {&a, &b}) {
    std::string& cpu = f->files["cpu.txt"];
    std::string chain;
    // Every level reuses short key 15, so each one is named Drawing, at depths 3 to 32 below the
    // existing Drawing at depth 2.
    for (int d = 0; d < 30; ++d) chain += std::to_string(3 + d) + "," + std::to_string(5000 + d) + ",15,10,1\r\n";
    for (size_t at = 0; (at = cpu.find("2,1500,15,4000,2\r\n", at)) != std::string::npos;) {
      // The matched line is 18 characters with its CR LF. Stepping over it puts the chain after
      // its parent, and keeps the next search from finding the same line again.
      at += 18;
      cpu.insert(at, chain);
    }
  }
  Folder fa(a), fb(b);
  std::string out, err;
  ASSERT_EQ(RunReport({"compare", fa.dir, fb.dir}, &out, &err), 0) << err;
  size_t widest = 0;
  // Widths are counted in bytes. The scan relies on the output ending in a newline.
  for (size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    widest = std::max(widest, end - at);
  }
  EXPECT_LE(widest, kNarrowColumns) << out;
  EXPECT_NE(out.find("excl median"), std::string::npos) << out;
  // A narrow path loses its front and keeps its tail, marked by the dots. With --wide the front is
  // back.
  EXPECT_NE(out.find("...Drawing/Drawing"), std::string::npos) << out;
  ASSERT_EQ(RunReport({"compare", fa.dir, fb.dir, "--wide"}, &out, &err), 0) << err;
  for (const char* column : {"frames", "calls/f", "mean", "Camera.Render/Drawing/Drawing/Drawing/Drawing/Drawing"}) {
    EXPECT_NE(out.find(column), std::string::npos) << column;
  }
}

// Both maps hold the same bytes, so one wrong key would garble both sides alike and the paths
// would still agree. The overlap of paths cannot catch this, so the key itself has to be refused.
TEST(ReportCompare, AWrongKeyOnBothSidesCannotBeCompared) {
  FixtureCapture a(40, std::string("right")), b(40, std::string("right"));
  Folder fa(a), fb(b);
  std::string out, err;
  EXPECT_EQ(RunReport({"compare", fa.dir, fb.dir, "--key", "wrong", "--fail-if-slower", "10"}, &out, &err), 2);
  EXPECT_NE(err.find("wrong --key"), std::string::npos) << err;
  EXPECT_EQ(RunReport({"table", fa.dir, fb.dir, "--key", "wrong", "-o", fa.dir + "/t.csv"}, &out, &err), 2);
  EXPECT_NE(err.find("wrong --key"), std::string::npos) << err;
  // The right key passes on the same folders, which shows that the refusals above came from the
  // key and not from the frame count.
  EXPECT_EQ(RunReport({"compare", fa.dir, fb.dir, "--key", "right", "--fail-if-slower", "10"}, &out, &err), 0) << err;
}

TEST(ReportTable, RowsAreQuotedAndStreamedPerCapture) {
  FixtureCapture a(3), b(3);
  // A name with both quotes and a comma needs the field quoted and its inner quotes doubled.
  b.files["node_idmap.txt"] = FixtureCapture::PlainMap({{0, "[Root]"}, {11, "Player \"Loop\", main"}, {12, "Physics.Simulate"},
                                                       {13, "BehaviourUpdate"}, {14, "Camera.Render"}, {15, "Drawing"}});
  Folder fa(a), fb(b);
  // The CSV goes into a fixture folder so that it is removed with it.
  const std::string csv = fa.dir + "/t.csv";
  TableOptions o;
  o.filters.depth = 1;
  TableResult r;
  std::string error;
  // One absent folder does not fail the table: it is skipped with a note as long as others give
  // rows.
  ASSERT_TRUE(WriteTable({fa.dir, fb.dir, fa.dir + "/absent"}, o, csv, &r, &error)) << error;
  EXPECT_EQ(r.captures, 2u);
  EXPECT_EQ(r.rows, 2u * 3 * 2);  // two captures, three frames, two nodes at depth 1
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("absent: not a capture folder"), std::string::npos);
  std::ifstream in(csv);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().substr(0, text.str().find('\n')), "capture,frame,depth,path,name,exclusive_us,inclusive_us,calls");
  // The depth filter drops the children's rows but not their time: inclusive is still 200 + 3000 +
  // 2000 = 5200.
  EXPECT_NE(text.str().find("\"" + fb.dir + "\",1,1,\"Player \"\"Loop\"\", main\",\"Player \"\"Loop\"\", main\",200,5200,1\n"),
            std::string::npos)
      << text.str();
  // Nothing at all to write is an error, not an empty success.
  EXPECT_FALSE(WriteTable({fa.dir + "/absent"}, o, csv, &r, &error));
}

}  // namespace
}  // namespace zym::report
