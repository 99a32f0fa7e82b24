// The filters of summary and the exports, through the command line on the
// fixture capture (per frame: PlayerLoop 200 us over Physics.Simulate 3000
// (8000 in frame 2) and BehaviourUpdate 2000; Camera.Render 500 over
// Drawing 4000).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "report/cli/cli.h"
#include "tests/report/fixture_capture.h"

namespace zym::report {
namespace {

using nlohmann::json;
using testing::FixtureCapture;

// Shared setup for the filter tests. Each test gets its own fixture and folder. Run leaves its
// output in out_ and err_, which the next Run overwrites, so a test has to check them before
// running again.
class Filtered : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fixture_.Write(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs zym-report with the capture folder after the command; stdout and
  // stderr end up in out_ and err_.
  int Run(const std::string& command, std::vector<std::string> args) {
    std::vector<std::string> all = {"zym-report", command, dir_};
    // All arguments are in place before the loop below takes pointers into the strings, since
    // growing the vector could move them.
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    const int rc = RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    out_ = Slurp(out);
    err_ = Slurp(err);
    return rc;
  }
  // Returns all that was written to f and closes it, so f must not be used afterwards.
  static std::string Slurp(FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
  }
  // Runs an export with the filters and returns its data as JSON, whichever format it was written
  // in.
  json Export(const std::string& command, std::vector<std::string> filters) {
    // The output lands in the capture folder, so TearDown removes it as well.
    const std::string path = dir_ + "/out." + command;
    filters.insert(filters.end(), {"-o", path});
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(Run(command, filters), 0) << err_;
    std::ifstream in(path);
    if (command != "html") return json::parse(in);
    // The page's data is one JSON script element.
    std::stringstream page;
    page << in.rdbuf();
    const std::string text = page.str(), open = "id=\"zym-data\">";
    const size_t from = text.find(open) + open.size();
    // The data ends at the first closing tag after the opening one, so the page's other scripts
    // are not taken in.
    return json::parse(text.substr(from, text.find("</script>", from) - from));
  }
  // speedscope's samples as "Stack/Of/Names" -> summed weight.
  std::map<std::string, uint64_t> Samples(const json& doc) {
    std::map<std::string, uint64_t> out;
    const json& p = doc["profiles"][0];
    for (size_t i = 0; i < p["samples"].size(); ++i) {
      std::string stack;
      // A sample is a list of indexes into the shared frame table, outermost first, so joining the
      // names gives the path from the top.
      for (const auto& f : p["samples"][i]) stack += (stack.empty() ? "" : "/") + doc["shared"]["frames"][f.get<int>()]["name"].get<std::string>();
      // The same stack comes back in each captured frame, so its weights are summed.
      out[stack] += p["weights"][i].get<uint64_t>();
    }
    return out;
  }

  FixtureCapture fixture_;
  std::string dir_, out_, err_;
};

TEST_F(Filtered, SpeedscopeStacksAreCutAndFocusedAsTheFiltersSay) {
  using Stacks = std::map<std::string, uint64_t>;
  // The sums are over the fixture's four frames, with frame 2's extra 5000 added once. At depth 1
  // PlayerLoop gets 4 * 5200 + 5000 = 25800.
  const struct {
    std::vector<std::string> filters;
    Stacks want;
  } cases[] = {
      // Below the depth, time goes to the ancestor at that depth: nothing is lost.
      {{"--depth", "1"}, {{"PlayerLoop", 4 * 5200 + 5000}, {"Camera.Render", 4 * 4500}}},
      // The subtree of a matching node, whole.
      {{"--name", "Camera"}, {{"Camera.Render", 4 * 500}, {"Camera.Render/Drawing", 4 * 4000}}},
      // Ancestors stay for the stack and carry none of their own time.
      {{"--name", "Draw"}, {{"Camera.Render/Drawing", 4 * 4000}}},
      // A match below the depth charges its ancestor at the depth, and only with its own time.
      {{"--name", "Physics", "--depth", "1"}, {{"PlayerLoop", 4 * 3000 + 5000}}},
      {{"--frames", "2-3"},
       {{"PlayerLoop", 400},
        {"PlayerLoop/Physics.Simulate", 11000},
        {"PlayerLoop/BehaviourUpdate", 4000},
        {"Camera.Render", 1000},
        {"Camera.Render/Drawing", 8000}}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& f : c.filters) shown += f + " ";
    const json doc = Export("speedscope", c.filters);
    EXPECT_EQ(Samples(doc), c.want) << shown;
    uint64_t total = 0;
    for (const auto& [stack, us] : c.want) total += us;
    // The profile must end where its weights do, so time the filters drop may not leave a gap at
    // the end.
    EXPECT_EQ(doc["profiles"][0]["endValue"], total) << shown;
    // The document's name says which filters were used. The cut takes off the space that the loop
    // above left at the end.
    EXPECT_NE(doc["name"].get<std::string>().find(shown.substr(0, shown.size() - 1)), std::string::npos) << shown;
  }
  // One frame, under filters.
  EXPECT_EQ(Samples(Export("speedscope", {"--frame", "2", "--depth", "1"})),
            (Stacks{{"PlayerLoop", 10200}, {"Camera.Render", 4500}}));
  // The single frame has to lie inside the range, and the two options are not quietly reduced to
  // one of them.
  EXPECT_EQ(Run("speedscope", {"--frame", "1", "--frames", "2-3", "-o", dir_ + "/x.json"}), 2);
  EXPECT_NE(err_.find("frame 1 is not in cpu.txt under --frames 2-3"), std::string::npos) << err_;
}

TEST_F(Filtered, TraceAndPageHoldOnlyWhatTheFiltersKeep) {
  const json trace = Export("trace", {"--name", "Draw", "--frames", "2-3"});
  EXPECT_EQ(trace["otherData"]["filters"], "--name Draw --frames 2-3");
  std::map<std::string, std::vector<double>> durations;
  std::set<std::string> counterFrames;
  for (const auto& e : trace["traceEvents"]) {
    // Phase X marks events that carry a duration, and the frames themselves are among them.
    if (e["ph"] == "X") durations[e["name"]].push_back(e["dur"].get<double>());
  }
  // Frames and ancestors shrink to what is kept: Camera.Render lasts 4000 and not 4500, since its
  // own 500 is not under the name filter.
  EXPECT_EQ(durations, (std::map<std::string, std::vector<double>>{{"Frame 2", {4000}},
                                                                   {"Frame 3", {4000}},
                                                                   {"Camera.Render", {4000, 4000}},
                                                                   {"Drawing", {4000, 4000}}}));
  size_t workingSet = 0;
  // Each comparison adds 0 or 1. The counter has one event per frame, so the range 2-3 leaves two.
  for (const auto& e : trace["traceEvents"]) workingSet += e["ph"] == "C" && e["name"] == "working set (KiB)";
  EXPECT_EQ(workingSet, 2u);

  const json page = Export("html", {"--depth", "1", "--frames", "1-2"});
  EXPECT_NE(page["title"].get<std::string>().find("(--depth 1 --frames 1-2)"), std::string::npos);
  std::set<std::string> names;
  for (const auto& n : page["nodes"]["name"]) names.insert(n.get<std::string>());
  // The root stays in the page's node table although no filter names it.
  EXPECT_EQ(names, (std::set<std::string>{"[Root]", "PlayerLoop", "Camera.Render"}));
  EXPECT_EQ(page["stats"]["frames"], 2);
  // Frame 1 took 16 ms and frame 2 took 21, so the maximum comes from within the range.
  EXPECT_EQ(page["stats"]["max"], 21);
  std::set<std::string> stored;
  for (const auto& [frame, rows] : page["frames"].items()) stored.insert(frame);
  EXPECT_EQ(stored, (std::set<std::string>{"1", "2"}));
}

TEST_F(Filtered, SummaryListsTheNodesWhoseOwnNameAndDepthPass) {
  ASSERT_EQ(Run("summary", {"--name", "Camera"}), 0) << err_;
  EXPECT_NE(out_.find("filters     --name Camera"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Camera.Render"), std::string::npos) << out_;
  // Its own name decides: the child is not listed, and nor is anything else.
  for (const char* gone : {"Drawing", "PlayerLoop", "Physics.Simulate"}) {
    EXPECT_EQ(out_.find(gone), std::string::npos) << gone << "\n" << out_;
  }

  // Depth keeps exclusive times as they are: PlayerLoop's own 0.2 ms a frame.
  ASSERT_EQ(Run("summary", {"--depth", "1", "--frames", "2-3"}), 0) << err_;
  EXPECT_NE(out_.find("frames      2 (2 to 3)"), std::string::npos) << out_;
  EXPECT_NE(out_.find("max 21.0 ms (frame 2)"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("Drawing"), std::string::npos) << out_;
  std::istringstream lines(out_);
  std::string line;
  bool exclusive = false, seen = false;
  while (std::getline(lines, line)) {
    // The flag skips any mention of PlayerLoop before this table, and the first match after it is
    // the row to judge.
    if (line.find("Top nodes by exclusive time") != std::string::npos) exclusive = true;
    if (exclusive && line.find("PlayerLoop") != std::string::npos) {
      // Two frames of 200 us make 0.40 ms in total and 0.20 ms a frame.
      EXPECT_NE(line.find("0.40      0.20"), std::string::npos) << line;
      seen = true;
      break;
    }
  }
  EXPECT_TRUE(seen) << out_;
  // Only one detailed Lua snapshot is in range: no diff.
  EXPECT_EQ(out_.find("Lua snapshot diff"), std::string::npos) << out_;
  // The detailed snapshots are at frames 1 and 3, so this range holds both and the diff appears.
  ASSERT_EQ(Run("summary", {"--frames", "1-3"}), 0) << err_;
  EXPECT_NE(out_.find("Lua snapshot diff, frame 1 to frame 3"), std::string::npos) << out_;

  // A summary with no matching node still succeeds and says so, while an export with nothing left
  // is refused with status 2.
  ASSERT_EQ(Run("summary", {"--name", "NoSuchNode"}), 0) << err_;
  EXPECT_NE(out_.find("(no node under --name NoSuchNode)"), std::string::npos) << out_;
}

TEST_F(Filtered, BadFiltersAndEmptyResultsAreRefused) {
  const struct {
    const char* command;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"check", {"--frames", "1-2"}, "check takes no option --frames"},
      {"summary", {"--depth", "0"}, "--depth wants a whole number from 1"},
      {"summary", {"--frames", "3-1"}, "--frames wants FROM-TO"},
      {"summary", {"--name"}, "--name needs a value"},
      {"speedscope", {"--name", "NoSuchNode", "-o", "x.json"}, "nothing is left under --name NoSuchNode"},
      {"trace", {"--frames", "50-60", "-o", "x.json"}, "nothing is left under --frames 50-60"},
  };
  for (const auto& c : cases) {
    // A refusal is status 2 with its reason on stderr, whether the option is unknown, malformed,
    // without a value or leaves nothing.
    EXPECT_EQ(Run(c.command, c.args), 2) << c.message;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
  }
}

TEST_F(Filtered, WhatTheFramesLeaveOutIsStillChecked) {
  // A key no map names, in frame 0 only.
  std::string& cpu = fixture_.files["cpu.txt"];
  // find stops at the first match, which is in frame 0, so the other frames keep their valid key.
  cpu.replace(cpu.find("1,1100,11,"), 10, "1,1100,77,");
  // The folder was written before this edit. It is removed first, because SetUp makes a new one
  // and would lose track of the old path.
  TearDown();
  SetUp();
  // The filter keeps frames 2 and 3 only, yet the problem in frame 0 still sets status 1 and is
  // reported on stdout.
  EXPECT_EQ(Run("summary", {"--frames", "2-3"}), 1);
  EXPECT_NE(out_.find("short key 77 has no name"), std::string::npos) << out_;
}

}  // namespace
}  // namespace zym::report
