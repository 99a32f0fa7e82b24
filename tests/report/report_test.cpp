// The capture reader against fixture folders in the agent's formats: every
// file kind read and cross-checked, and each kind of bad input reported
// with its file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "report/analyze/analysis.h"
#include "report/analyze/capture.h"
#include "report/cli/cli.h"
#include "report/export/exports.h"
#include "report/analyze/lua_snapshot.h"
#include "report/export/summary.h"
#include "report/export/table.h"
#include "tests/report/fixture_capture.h"

namespace zym::report {
namespace {

using testing::FixtureCapture;

// Builds capture folders from FixtureCapture, loads them through LoadCapture and checks the model,
// the problem lines, the summary, the exports and the command line. Tests edit the fixture's
// in-memory files first and then call Load, which writes the folder and reads it. The Loaded it
// returns owns that folder and deletes it at the end of its scope, along with exports written
// there. The command-line tests write their own folders, pass the paths to RunReport and remove
// them at the end. Expected numbers come from one small tree of 9.7 ms a frame, with 5 ms more in
// frame 2.
struct Loaded {
  std::string dir;
  Capture capture;
  std::vector<std::string> problems;
  ~Loaded() { std::filesystem::remove_all(dir); }
};

// key is what the reader gets and is separate from the key the fixture's maps were written with,
// so a test can make the two differ. afterWrite runs between writing and reading, for damage the
// files map cannot express, such as a folder in place of a file.
std::unique_ptr<Loaded> Load(const FixtureCapture& fixture, std::optional<std::string> key = std::nullopt,
                             const std::function<void(const std::string&)>& afterWrite = nullptr) {
  auto l = std::make_unique<Loaded>();
  l->dir = fixture.Write();
  if (afterWrite) afterWrite(l->dir);
  CaptureOptions o;
  o.key = key;
  std::string error;
  // Damaged content must still load, as it shows up in the problem lines; false is for a folder
  // that does not exist, as MissingAndEmptyFolders checks.
  EXPECT_TRUE(LoadCapture(l->dir, o, &l->capture, &error)) << error;
  l->problems = l->capture.problems.Lines();
  return l;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST(ReportCapture, ReadsEveryFileKindOfAGoodCapture) {
  // The same checks run on plain and on keyed maps, as the form of the maps must not change what
  // is read.
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("k3y")}) {
    auto l = Load(FixtureCapture(4, key), key);
    const Capture& c = l->capture;
    EXPECT_TRUE(l->problems.empty()) << Joined(l->problems);
    EXPECT_EQ(c.nodeMap.keyed, key.has_value());
    ASSERT_EQ(c.frames.size(), 4u);
    EXPECT_EQ(c.frames[2].frameMs, 21);
    // Frames 1 to 3 take 16, 21 and 16 ms, counted from the end of frame 0, which makes 53.
    EXPECT_EQ(c.frames[3].endMs, 53);
    EXPECT_EQ(c.cpu.nodes.size(), 6u);
    EXPECT_EQ(c.cpu.blocks, 4u);
    EXPECT_EQ(c.NodeName(12), "Physics.Simulate");
    // PlayerLoop: 200 us of its own per frame, plus its children.
    const NodeStats& loop = c.cpu.nodes[c.cpu.byNode.at(1100)];
    EXPECT_EQ(loop.time, 800u);
    // 25,800 us: 800 of its own, 3000 + 2000 from its two children in each of four frames, and the
    // 5000 that frame 2 adds to Physics.Simulate.
    EXPECT_EQ(loop.inclusive, 800u + 4 * 5000 + 5000);
    EXPECT_EQ(c.gc.nodes.size(), 2u);
    EXPECT_EQ(c.census.classes.front().name, "System.String");
    EXPECT_EQ(c.census.classes.back().name, "Dictionary`2[[System.Int32, mscorlib]]");
    ASSERT_EQ(c.screenshots.size(), 1u);
    EXPECT_TRUE(c.screenshots[0].valid);
    EXPECT_EQ(c.screenshots[0].frame, 2);
    std::map<std::string, const Series*> series;
    for (const Series& s : c.series) series[s.name] = &s;
    ASSERT_TRUE(series.count("working set"));
    EXPECT_DOUBLE_EQ(series["working set"]->max, 3003.5);
    ASSERT_TRUE(series.count("Int/enemies.alive"));
    EXPECT_EQ(series["Int/enemies.alive"]->min, 20);
    ASSERT_TRUE(series.count("Vector/player.position.y"));
    // The stored maximum has to be multiplied by the series' scale to give the real coordinate.
    EXPECT_DOUBLE_EQ(series["Vector/player.position.y"]->max * series["Vector/player.position.y"]->scale, -2.25);
    ASSERT_TRUE(series.count("Lua heap"));
    ASSERT_EQ(c.lua.snapshots.size(), 2u);
    EXPECT_EQ(c.lua.snapshots[1].kindCounts.at(101), 6u);
    EXPECT_EQ(c.lua.snapshots[1].destroyed, 1u);
  }
}

// The diff compares the two snapshots, taken at frames 1 and 3. New objects are grouped by holding
// path with the variable parts folded, so the three tables held under leak form one group instead
// of three.
TEST(ReportCapture, LuaDiffGroupsNewObjectsByTheirHoldingPath) {
  auto l = Load(FixtureCapture());
  const LuaDiff& d = l->capture.lua.diff;
  ASSERT_TRUE(d.available);
  EXPECT_EQ(d.fromFrame, 1);
  EXPECT_EQ(d.toFrame, 3);
  EXPECT_EQ(d.added, 5u);
  EXPECT_EQ(d.gone, 0u);
  ASSERT_EQ(d.groups.size(), 3u);
  EXPECT_EQ(d.groups[0].path, "[registry] > [2] > leak > [n]");
  EXPECT_EQ(d.groups[0].objects, 3u);
  EXPECT_EQ(d.groups[0].kinds.at("table"), 3u);
  ASSERT_EQ(d.destroyedHeld.size(), 1u);
  EXPECT_EQ(d.destroyedHeld[0].second, 1u);
  // Folding covers numbers in exponent form and drops addresses, which would otherwise keep like
  // paths apart; a boolean key stays as it is.
  EXPECT_EQ(FoldPathPart("[1e+06]"), "[n]");
  EXPECT_EQ(FoldPathPart("[table:0x55d0c0]"), "[table]");
  EXPECT_EQ(FoldPathPart("[true]"), "[true]");
}

TEST(ReportCapture, LuaCallTreeStandsInForTheCpuChannel) {
  FixtureCapture f;
  f.files.erase("cpu.txt");
  f.files["game.lp"] = f.luaTree;
  auto l = Load(f);
  EXPECT_TRUE(l->problems.empty()) << Joined(l->problems);
  EXPECT_EQ(l->capture.cpu.file, "game.lp");
  EXPECT_TRUE(l->capture.cpu.allCounters);
  // Each kind's time as its node holds it: Lua functions, the marker with
  // a Lua call inside (both its parts), a marker and a custom sample.
  const TreeModel& t = l->capture.cpu;
  const struct {
    uint32_t node;
    uint64_t time, heapKb;
  } want[] = {{3100, 700, 8}, {3410, 400, 1}, {3400, 350, 0}, {3500, 2000, 0}, {3300, 150, 0}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.node);
    const NodeStats& n = t.nodes[t.byNode.at(w.node)];
    EXPECT_EQ(n.time, 4 * w.time);
    EXPECT_EQ(n.heapKb, 4 * w.heapKb);
  }
  // 3410 and 3500 lie below 3400, so its inclusive time is its own 350 plus their 400 and 2000 us,
  // four times: 11,000 us.
  EXPECT_EQ(t.nodes[t.byNode.at(3400)].inclusive, 4 * (350u + 400 + 2000));
  // The same times in the summary, the speedscope weights and compare's paths.
  SummaryOptions so;
  so.rows.name = "Drawing";
  // The custom sample's 2000 us over four frames is 8 ms, printed as 8.00.
  EXPECT_NE(Summary(l->capture, so).find("8.00"), std::string::npos) << Summary(l->capture, so);
  const std::string out = l->dir + "/lua.speedscope.json";
  std::string error;
  ASSERT_TRUE(WriteSpeedscope(l->capture, std::nullopt, out, &error)) << error;
  std::ifstream in(out);
  const nlohmann::json j = nlohmann::json::parse(in);
  double total = 0;
  for (const auto& w : j["profiles"][0]["weights"]) total += w.get<double>();
  EXPECT_EQ(total, 4 * (700.0 + 350 + 400 + 2000 + 150));
}

TEST(ReportCapture, NodesNewInALaterFrameHangUnderTheRightParents) {
  // Frame 3 adds a grandchild in the middle of the tree and a child at its
  // end: the lines after the new one no longer repeat frame 2's places.
  FixtureCapture f;
  std::string& cpu = f.files["cpu.txt"];
  // Searching from frame 3's header leaves frames 0 to 2 as they were, so the tree changes only
  // there.
  const size_t frame3 = cpu.find("#3\r\n");
  const size_t mid = cpu.find("2,1300,13,", frame3);
  // Depth 3 right after the depth 2 line of 1200 makes 1250 its child; 1300, back at depth 2, must
  // still find 1100.
  cpu.insert(mid, "3,1250,15,10,1\r\n");
  // The text ends inside frame 3's block, so this line joins it as the last child of 1400.
  cpu += "2,1600,13,50,1\r\n";
  auto l = Load(f);
  EXPECT_TRUE(l->problems.empty()) << Joined(l->problems);
  const TreeModel& t = l->capture.cpu;
  auto parentOf = [&](uint32_t node) { return t.nodes[t.nodes[t.byNode.at(node)].parent].node; };
  EXPECT_EQ(parentOf(1250), 1200u);
  EXPECT_EQ(parentOf(1300), 1100u);
  EXPECT_EQ(parentOf(1500), 1400u);
  EXPECT_EQ(parentOf(1600), 1400u);
  EXPECT_EQ(t.nodes[t.byNode.at(1500)].frames, 4u);
  // 500 + 4000 us in each of four frames, and 50 from the new child in frame 3: 18,050 us.
  EXPECT_EQ(t.nodes[t.byNode.at(1400)].inclusive, 4u * 4500 + 50);
}

TEST(ReportCapture, TheFirstFrameHasNoFrameTime) {
  // Frame 0 has no graphics record and no time line before it: its tree's
  // total (made 60 ms here) is no frame time, in any statistic or output.
  FixtureCapture f;
  std::string& cpu = f.files["cpu.txt"];
  // find stops at the first match, which is frame 0's line. Its tree then takes 200 + 53,000 +
  // 2000 + 500 + 4000 = 59,700 us, far above frame 2's 21 ms, so using it as a frame time would
  // show in the maximum.
  cpu.replace(cpu.find("2,1200,12,3000,1"), 16, "2,1200,12,53000,1");
  auto l = Load(f);
  const Capture& c = l->capture;
  // A negative result stands for a frame without a frame time.
  EXPECT_LT(c.FrameTimeMs(0), 0);
  const FrameTimeStats s = FrameTimes(c);
  EXPECT_EQ(s.frames, 3u);
  EXPECT_EQ(s.max, 21);
  EXPECT_EQ(SlowestFrames(c, 10).size(), 3u);
  std::string error;
  TableOptions o;
  o.framesTable = true;
  TableResult r;
  ASSERT_TRUE(WriteTable({l->dir}, o, l->dir + "/frames.csv", &r, &error)) << error;
  std::ifstream csv(l->dir + "/frames.csv");
  std::string header, frame0;
  std::getline(csv, header);
  std::getline(csv, frame0);
  // The columns between the 0 and 3000.5 must be empty. Both searches have to stop at the same
  // place, so the first ",0," in the row must begin that run.
  EXPECT_EQ(frame0.find(",0,,,,,3000.5,"), frame0.find(",0,")) << "frame 0 has a frame time: " << frame0;
  ASSERT_TRUE(WriteHtml(c, l->dir + "/r.html", &error)) << error;
  std::ifstream html(l->dir + "/r.html");
  const std::string page((std::istreambuf_iterator<char>(html)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("\"ms\":[null,16.0,21.0,16.0]"), std::string::npos) << "no bar for frame 0";
}

// One way to damage a fixture and the problem line it must give. breakIt edits the files in
// memory; expected runs afterwards on the edited fixture, so it can look up line numbers there.
// The two keys are separate, so that maps written with a key can be read without one, or a single
// keyed file can sit in a folder of plain maps.
struct BadCase {
  const char* name;
  std::function<void(FixtureCapture&)> breakIt;
  std::function<std::string(const FixtureCapture&)> expected;  // a problem line starts with this
  std::optional<std::string> key = std::nullopt;      // the maps' key
  std::optional<std::string> readKey = std::nullopt;  // the key given to the reader
  std::function<void(const std::string& dir)> afterWrite = nullptr;  // breaks the written folder
};

TEST(ReportCapture, BadInputIsReportedWithFileAndLine) {
  const std::vector<BadCase> cases = {
      {"truncated last line", [](FixtureCapture& f) { f.files["cpu.txt"].resize(f.files["cpu.txt"].size() - 3); },
       [](const FixtureCapture&) {
         return "cpu.txt:" + std::to_string(4 * 7) + ": truncated last line \"2,1500,15,4000,\"";
       }},
      {"binary file", [](FixtureCapture& f) { f.files["values.txt"] = std::string("\x7f" "ELF\x02\x01\x00\x00\n\x03", 10); },
       [](const FixtureCapture&) { return std::string("values.txt:1: binary data, not a text file"); }},
      {"blocks out of order",
       [](FixtureCapture& f) {
         std::string& g = f.files["graphics.txt"];
         const std::string first = "#1\r\n1,208,0,0\r\n2,209,0,16\r\n";
         g = g.substr(first.size(), first.size()) + first + g.substr(2 * first.size());
       },
       [](const FixtureCapture&) { return std::string("graphics.txt:4: frame block #1 after #2: blocks out of order"); }},
      {"unnamed short key", [](FixtureCapture& f) { f.files["cpu.txt"] += "#4\r\n0,1000,0,0,0\r\n1,1900,999,5,1\r\n"; },
       [](const FixtureCapture&) { return std::string("cpu.txt:31: short key 999 has no name in node_idmap.txt"); }},
      {"malformed tree line", [](FixtureCapture& f) { f.files["cpu.txt"].replace(f.files["cpu.txt"].find("1,1100,11,200,1"), 15, "1,1100,11,2x0,1"); },
       [](const FixtureCapture&) { return std::string("cpu.txt:3: malformed line \"1,1100,11,2x0,1\""); }},
      {"trailing comma after four counters of a repeated line",
       [](FixtureCapture& f) { f.files["cpu.txt"] += "#4\r\n0,1000,0,1,1,2,2\r\n#5\r\n0,1000,0,1,1,2,2,\r\n"; },
       [](const FixtureCapture&) { return std::string("cpu.txt:32: malformed line \"0,1000,0,1,1,2,2,\""); }},
      {"missing level", [](FixtureCapture& f) { f.files["cpu.txt"].replace(f.files["cpu.txt"].find("\r\n1,1400"), 8, "\r\n4,1400"); },
       [](const FixtureCapture&) { return std::string("cpu.txt:6: depth 4 under depth 2: a level is missing"); }},
      {"finalised frame missing from a channel",
       [](FixtureCapture& f) {
         std::string& v = f.files["values.txt"];
         const size_t at = v.find("#2\r\n"), end = v.find("#3\r\n");
         v.erase(at, end - at);
       },
       [](const FixtureCapture&) { return std::string("values.txt: no block for frame 2, which time.txt finalised"); }},
      {"keyed map read without a key", [](FixtureCapture&) {},
       [](const FixtureCapture&) { return std::string("node_idmap.txt: keyed id map: give its key with --key"); }, "k3y"},
      {"line end without CR", [](FixtureCapture& f) { f.files["fps.txt"] = "#30\n1,100,0,60\r\n"; },
       [](const FixtureCapture&) { return std::string("fps.txt:1: line ends in LF without CR"); }},
      {"entry without its group", [](FixtureCapture& f) { f.files["fps.txt"] = "#30\r\n2,100,0,60\r\n"; },
       [](const FixtureCapture&) { return std::string("fps.txt:2: entry (kind 2) without a group"); }},
      {"record before any header", [](FixtureCapture& f) { f.files["fps.txt"] = "1,100,0,60\r\n"; },
       [](const FixtureCapture&) { return std::string("fps.txt:1: line \"1,100,0,60\" before the first \"#frame\" header"); }},
      {"time lines out of order", [](FixtureCapture& f) { f.files["time.txt"] += "2,.99\r\n"; },
       [](const FixtureCapture&) { return std::string("time.txt:5: frame 2 after frame 3: time lines out of order"); }},
      {"unnamed Lua reference name", [](FixtureCapture& f) { f.files["game.lr"] += "41,20,2999\r\n"; },
       [](const FixtureCapture&) { return std::string("game.lr:14: name 2999 has no name in lua_name_idmap.txt"); }},
      {"truncated screenshot", [](FixtureCapture& f) { f.files["shot_2.jpg"].resize(20); },
       [](const FixtureCapture&) { return std::string("shot_2.jpg: JPEG file without its end-of-image marker"); }},
      {"truncated keyed entry",
       [](FixtureCapture& f) {
         f.files["values_idmap.txt"] = FixtureCapture::KeyedMap("k3y", {{100001, "x"}, {511, "enemies.alive"}});
         // Two start bytes, six bytes before the name and the name "x" put the second entry at
         // byte 9. Four bytes less leave nine of its name's thirteen characters.
         f.files["values_idmap.txt"].resize(f.files["values_idmap.txt"].size() - 4);
       },
       [](const FixtureCapture&) { return std::string("values_idmap.txt: entry 2 (id 511) at byte 9 is truncated"); },
       std::nullopt, "k3y"},
      {"kind outside 1 to 3", [](FixtureCapture& f) { f.files["fps.txt"] = "#30\r\n4,100,0,60\r\n"; },
       [](const FixtureCapture&) { return std::string("fps.txt:2: record kind 4"); }},
      {"empty call tree while frames were finalised", [](FixtureCapture& f) { f.files["cpu.txt"] = ""; },
       [](const FixtureCapture&) { return std::string("cpu.txt: empty, though time.txt finalised 4 frames"); }},
      {"missing call tree",
       [](FixtureCapture& f) {
         f.files.erase("cpu.txt");
         f.files.erase("gc.txt");
       },
       [](const FixtureCapture&) { return std::string("cpu.txt: missing, and no other call tree stands in for it"); }},
      {"custom sample ids without a call tree", [](FixtureCapture& f) { f.files.erase("cpu.txt"); },
       [](const FixtureCapture&) { return std::string("sample_ids.txt: custom samples listed, but no call tree holds them"); }},
      {"call tree that is a folder", [](FixtureCapture& f) { f.files.erase("cpu.txt"); },
       [](const FixtureCapture&) { return std::string("cpu.txt: not a file"); }, std::nullopt, std::nullopt,
       [](const std::string& dir) { std::filesystem::create_directory(dir + "/cpu.txt"); }},
      {"tree and its names deleted mid-run, custom sample ids kept",
       [](FixtureCapture& f) {
         f.files.erase("cpu.txt");
         // With cpu.txt alone gone, sample_ids.txt is reported for lacking a call tree; with the
         // names gone too, the report is about the names.
         f.files.erase("node_idmap.txt");
       },
       [](const FixtureCapture&) { return std::string("sample_ids.txt: its names are missing: no node_idmap.txt"); }},
      {"negative frame time", [](FixtureCapture& f) { f.files["graphics.txt"].replace(f.files["graphics.txt"].find("2,209,0,21"), 10, "2,209,0,-16"); },
       [](const FixtureCapture& f) {
         return "graphics.txt:" + std::to_string(f.LineOf("graphics.txt", "2,209,0,-16")) + ": frame time -16 ms out of range";
       }},
  };
  for (const BadCase& bad : cases) {
    SCOPED_TRACE(bad.name);
    FixtureCapture f(4, bad.key);
    bad.breakIt(f);
    auto l = Load(f, bad.readKey, bad.afterWrite);
    const std::string want = bad.expected(f);
    bool found = false;
    // One kind of damage may set off several reports, so one matching line is enough and the
    // others are only printed on failure.
    for (const std::string& p : l->problems) found = found || p.rfind(want, 0) == 0;
    EXPECT_TRUE(found) << "want a line starting with: " << want << "\ngot:\n" << Joined(l->problems);
  }
}

TEST(ReportCapture, WrongKeyIsNamedAsSuch) {
  auto l = Load(FixtureCapture(4, "right"), "wrong");
  const std::string all = Joined(l->problems);
  for (const char* file : {"node_idmap.txt", "values_idmap.txt", "frame_idmap.txt", "hardware_idmap.txt"}) {
    // Read it inside out: both finds failing would give true, so this passes when at least one of
    // the two messages is there. A map may be given away by either id, 0 or 100001, as the one
    // whose name is off.
    EXPECT_NE(all.find(std::string(file) + ": id 0 should be named") == std::string::npos &&
                  all.find(std::string(file) + ": id 100001 should be named") == std::string::npos,
              true)
        << file << "\n" << all;
  }
  EXPECT_NE(all.find("wrong --key"), std::string::npos) << all;
}

TEST(ReportCapture, MissingAndEmptyFolders) {
  Capture c;
  std::string error;
  // A folder that does not exist fails the load, with the reason in error; one that exists but
  // holds nothing loads and gives a single problem.
  EXPECT_FALSE(LoadCapture("/nonexistent/zym/capture", {}, &c, &error));
  EXPECT_EQ(error, "/nonexistent/zym/capture: no such folder");
  FixtureCapture empty;
  empty.files.clear();
  auto l = Load(empty);
  ASSERT_EQ(l->problems.size(), 1u);
  EXPECT_EQ(l->problems[0], l->dir + ": no capture files in this folder");
}

TEST(ReportCapture, ProblemsOfOneFileAreCappedButCounted) {
  FixtureCapture f;
  std::string& cpu = f.files["cpu.txt"];
  for (int i = 0; i < 100; ++i) cpu += "1,1,1,oops\r\n";
  auto l = Load(f);
  EXPECT_EQ(l->capture.problems.CountIn("cpu.txt"), 100u);
  // Twenty problems are listed for the file, and a closing line gives the count of the other 80.
  EXPECT_EQ(l->problems.back(), "cpu.txt: 80 more problems not listed");
}

TEST(ReportCapture, ALongChannelWrittenBackwardsReadsInLinearTime) {
  // 50,000 blocks, each "going back": quadratic work here would take minutes.
  FixtureCapture f;
  f.files.erase("time.txt");
  std::string& cpu = f.files["cpu.txt"];
  cpu.clear();
  for (int frame = 50000; frame-- > 0;) cpu += "#" + std::to_string(frame) + "\r\n0,1000,0,0,0\r\n1,1100,11,200,1\r\n";
  auto l = Load(f);
  EXPECT_EQ(l->capture.problems.CountIn("cpu.txt"), 49999u);
  EXPECT_EQ(l->problems.front().rfind("cpu.txt:4: frame block #49998 after #49999: blocks out of order", 0), 0u);
  // Blocks out of order are reported but still counted into the tree: 50,000 times 200 us.
  EXPECT_EQ(l->capture.cpu.nodes[l->capture.cpu.byNode.at(1100)].time, 50000u * 200);
}

TEST(ReportSummary, ShowsFramesSlowestFramesNodesValuesAndTheDiff) {
  auto l = Load(FixtureCapture());
  const std::string s = Summary(l->capture, {});
  // The frame times are 16, 21 and 16 ms, so the median is 16. Physics.Simulate shows 8.00 ms
  // because frame 2 adds 5 to its usual 3.
  for (const char* want : {"frames      4 (0 to 3)", "frame time  median 16.0 ms", "max 21.0 ms (frame 2)",
                           "Physics.Simulate 8.00", "Top nodes by inclusive time", "PlayerLoop", "Int/enemies.alive",
                           "working set", "Lua snapshot diff, frame 1 to frame 3: 5 objects",
                           "[registry] > [2] > leak > [n]", "System.String", "shot_2.jpg"}) {
    EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
  }
  EXPECT_EQ(s.find("problems"), std::string::npos);
}

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

TEST(ReportExports, SpeedscopeWeightsAreExclusiveMicroseconds) {
  auto l = Load(FixtureCapture());
  const std::string all = l->dir + "/all.speedscope.json", one = l->dir + "/one.speedscope.json";
  std::string error;
  ASSERT_TRUE(WriteSpeedscope(l->capture, std::nullopt, all, &error)) << error;
  ASSERT_TRUE(WriteSpeedscope(l->capture, 2, one, &error)) << error;
  // A frame the tree does not hold is refused with a message instead of giving an empty profile.
  EXPECT_FALSE(WriteSpeedscope(l->capture, 99, l->dir + "/none.json", &error));
  EXPECT_EQ(error, "frame 99 is not in cpu.txt");
  const nlohmann::json a = ReadJson(all), o = ReadJson(one);
  const auto& frames = a["shared"]["frames"];
  const auto& p = a["profiles"][0];
  EXPECT_EQ(p["type"], "sampled");
  EXPECT_EQ(p["unit"], "microseconds");
  // Five samples a frame from six nodes: the root has no time of its own and gets none.
  EXPECT_EQ(p["samples"].size(), 4u * 5);
  uint64_t sum = 0;
  for (const auto& w : p["weights"]) sum += w.get<uint64_t>();
  EXPECT_EQ(sum, 4u * 9700 + 5000);
  EXPECT_EQ(p["endValue"], sum);
  // Full stacks: Drawing under Camera.Render.
  const auto& stack = p["samples"][4];
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(frames[stack[0].get<int>()]["name"], "Camera.Render");
  EXPECT_EQ(frames[stack[1].get<int>()]["name"], "Drawing");
  uint64_t frameSum = 0;
  for (const auto& w : o["profiles"][0]["weights"]) frameSum += w.get<uint64_t>();
  EXPECT_EQ(frameSum, 9700u + 5000);
}

TEST(ReportExports, TraceNestsChildrenInsideParentsInsideTheirFrame) {
  auto l = Load(FixtureCapture());
  const std::string path = l->dir + "/trace.json";
  std::string error;
  ASSERT_TRUE(WriteTrace(l->capture, path, &error)) << error;
  const nlohmann::json t = ReadJson(path);
  // The tree lines hold total times per node and no start times, so the trace must say that its
  // layout is worked out from them.
  EXPECT_NE(t["otherData"]["layout"].get<std::string>().find("reconstructed"), std::string::npos);
  std::map<std::string, nlohmann::json> frame2;
  double lastFrameEnd = -1;
  std::set<std::string> counters;
  for (const auto& e : t["traceEvents"]) {
    if (e["ph"] == "C") counters.insert(e["name"].get<std::string>());
    if (e["ph"] != "X") continue;
    if (e["cat"] == "frame") {
      // Frame events must come in order and not overlap; the start value of -1 lets the first one
      // begin at 0.
      EXPECT_GE(e["ts"].get<double>(), lastFrameEnd);
      lastFrameEnd = e["ts"].get<double>() + e["dur"].get<double>();
    }
    // Frame 2's window is 22,300 to 37,000 us. Names repeat in each frame, so without this filter
    // a later frame's event would replace the one kept under the same name.
    if (e["ts"].get<double>() >= 37000 - 14700 && e["ts"].get<double>() < 37000) frame2[e["name"]] = e;
  }
  // Frame 2 ends at 37 ms and its tree lasts 14.7 ms.
  ASSERT_TRUE(frame2.count("Frame 2"));
  EXPECT_DOUBLE_EQ(frame2["Frame 2"]["ts"].get<double>(), 37000 - 14700);
  EXPECT_EQ(frame2["PlayerLoop"]["dur"], 200 + 8000 + 2000);
  // Children are laid one after the other from the parent's start, with the parent's own time
  // after them: Physics.Simulate from 0 to 8000, BehaviourUpdate to 10,000, then 200 us of
  // PlayerLoop, and Camera.Render at 10,200.
  EXPECT_EQ(frame2["Physics.Simulate"]["ts"], frame2["PlayerLoop"]["ts"]);
  EXPECT_EQ(frame2["BehaviourUpdate"]["ts"].get<double>(), frame2["PlayerLoop"]["ts"].get<double>() + 8000);
  EXPECT_EQ(frame2["Camera.Render"]["ts"].get<double>(), frame2["PlayerLoop"]["ts"].get<double>() + 10200);
  for (const char* c : {"frame time (ms)", "working set (KiB)", "Int/enemies.alive", "Lua heap (KiB)"}) {
    EXPECT_TRUE(counters.count(c)) << c;
  }
}

struct Ran {
  int status;
  std::string out, err;
};

// Runs the command line in this process and returns its status and both streams. argv points into
// the strings of args, which must stay alive and writable until RunCommandLine returns, so args is
// taken by value. Temporary files catch the output, and closing them deletes them.
Ran RunReport(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("zym-report")};
  for (auto& a : args) argv.push_back(a.data());
  FILE* o = std::tmpfile();
  FILE* e = std::tmpfile();
  Ran r;
  r.status = RunCommandLine(static_cast<int>(argv.size()), argv.data(), o, e);
  for (auto [f, s] : {std::pair{o, &r.out}, std::pair{e, &r.err}}) {
    // The stream stands at its end after the writing, so it has to go back to the start before the
    // read.
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
    std::fclose(f);
  }
  return r;
}

TEST(ReportCommandLine, ExitStatusAndWhereEachCommandWrites) {
  FixtureCapture good;
  FixtureCapture bad;
  // Dropping the final LF leaves the last line without its end, which makes exactly one problem.
  bad.files["cpu.txt"].pop_back();
  const std::string goodDir = good.Write(), badDir = bad.Write();
  enum Stream { kOut, kErr };
  // Status 0 is success, 1 a capture with problems and 2 a command that could not be carried out.
  // html on the damaged folder gives 1 but still writes its page, which the size check after the
  // loop confirms.
  const struct {
    std::vector<std::string> args;
    int status;
    Stream stream;        // where the text below must be
    const char* text;
    bool otherEmpty;      // and the other stream holds nothing
  } cases[] = {
      {{"check", goodDir}, 0, kOut, "no problems (4 frames)", true},
      {{"check", badDir}, 1, kOut, ": 1 problem\n", true},
      {{"check", badDir}, 1, kOut, "cpu.txt:", true},
      {{"summary", badDir}, 1, kOut, "1 problem (what could not be read", false},
      {{"html", badDir, "-o", badDir + "/r.html"}, 1, kErr, "1 problem, left out of it", true},
      {{"trace", goodDir, "-o", "-"}, 0, kOut, "\"traceEvents\"", true},
      {{"speedscope", goodDir, "--output", "-"}, 0, kOut, "\"$schema\"", true},
      {{"table", goodDir, "-o", "-"}, 0, kOut, "capture,frame,depth,path,name", false},
      {{"check", "/nonexistent/zym"}, 2, kErr, "no such folder", true},
      {{"html", goodDir, "-o", "/nonexistent/dir/r.html"}, 2, kErr, "cannot write", true},
      {{"nothing is left", goodDir}, 2, kErr, "unknown command nothing is left\nsee 'zym-report --help'\n", true},
      {{}, 2, kErr, "no command given", true},
      // Argument errors: one line, and where the usage is.
      {{"speedscope", goodDir}, 2, kErr, "zym-report: speedscope needs -o FILE\nsee 'zym-report speedscope --help'\n", true},
      {{"summary", goodDir, "-o", "x"}, 2, kErr, "summary takes no option -o\nsee 'zym-report summary --help'\n", true},
      {{"check", goodDir, "-o", "x"}, 2, kErr, "check takes no option -o\n", true},
      {{"check", goodDir, "--name", "x"}, 2, kErr, "check takes no option --name\n", true},
      {{"summary", goodDir, "--top", "3", "--top", "4"}, 2, kErr, "--top given twice\n", true},
      {{"compare", goodDir, goodDir, "--html", "a", "--html", "b"}, 2, kErr, "--html given twice\n", true},
      {{"trace", goodDir, "--frame", "1", "-o", "x"}, 2, kErr, "trace takes no option --frame\n", true},
      // Help: the command's own usage, on standard output.
      {{"--help"}, 0, kOut, "usage: zym-report COMMAND", true},
      {{"-h"}, 0, kOut, "  table DIR... -o FILE.csv", true},
      {{"check", "--help"}, 0, kOut, "usage: zym-report check DIR", true},
      {{"summary", "-h"}, 0, kOut, "usage: zym-report summary DIR", true},
      {{"html", goodDir, "--help"}, 0, kOut, "usage: zym-report html DIR -o FILE", true},
      {{"speedscope", "--help"}, 0, kOut, "--frame N", true},
      {{"trace", "--help"}, 0, kOut, "- for standard output", true},
      {{"compare", "--help"}, 0, kOut, "--fail-if-slower PCT", true},
      {{"table", "-h"}, 0, kOut, "--frames-table", true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Ran r = RunReport(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string& in = c.stream == kOut ? r.out : r.err;
    const std::string& other = c.stream == kOut ? r.err : r.out;
    EXPECT_NE(in.find(c.text), std::string::npos) << "out:\n" << r.out << "err:\n" << r.err;
    if (c.otherEmpty) EXPECT_EQ(other, "") << "out:\n" << r.out << "err:\n" << r.err;
    // Such errors take at most two lines, the message and where to find the usage, so no full
    // usage text may follow.
    if (c.status == 2 && c.stream == kErr) EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  EXPECT_TRUE(std::filesystem::file_size(badDir + "/r.html") > 1000);
  std::filesystem::remove_all(goodDir);
  std::filesystem::remove_all(badDir);
}

TEST(ReportCommandLine, EveryCommandCallsADamagedCaptureSo) {
  // Damage that only check's folder-wide reading sees: every command that
  // reads the capture exits 1, as check does.
  const struct {
    const char* name;
    std::function<void(FixtureCapture&)> breakIt;
    int compareStatus;  // without names no path matches: nothing to compare
  } damages[] = {
      {"block for a negative frame", [](FixtureCapture& f) { f.files["cpu.txt"] += "#-3\r\n0,1000,0,0,0\r\n"; }, 1},
      {"no node id map", [](FixtureCapture& f) { f.files.erase("node_idmap.txt"); }, 2},
      {"malformed time line", [](FixtureCapture& f) { f.files["time.txt"] += "4,x\r\n"; }, 1},
  };
  FixtureCapture good(40);
  const std::string goodDir = good.Write();
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    FixtureCapture f(40);
    d.breakIt(f);
    const std::string dir = f.Write();
    for (std::vector<std::string> args :
         {std::vector<std::string>{"check", dir}, {"summary", dir}, {"html", dir, "-o", dir + "/r.html"},
          {"speedscope", dir, "-o", dir + "/s.json"}, {"trace", dir, "-o", dir + "/t.json"},
          {"table", dir, "-o", dir + "/t.csv"}, {"table", dir, "--frames-table", "-o", dir + "/f.csv"},
          {"compare", goodDir, dir}, {"compare", goodDir, dir, "--fail-if-slower", "50"}}) {
      const Ran r = RunReport(args);
      // Only compare may differ: a tree without names still gives the other commands something to
      // write, so they end with 1.
      EXPECT_EQ(r.status, args[0] == "compare" ? d.compareStatus : 1) << args[0] << "\n" << r.out << r.err;
    }
    std::filesystem::remove_all(dir);
  }
  std::filesystem::remove_all(goodDir);
}

}  // namespace
}  // namespace zym::report
