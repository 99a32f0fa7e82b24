// The readers of the four-field record channels, the time lines, the
// census, the Lua relations and the id list, each on its own file: what
// they hand on and what they report, line by line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/read/channel_files.h"

namespace zym::report {
namespace {

// Each test writes text to a file, runs a reader over it and compares what the callbacks or output
// vectors received with what was written. SetUp makes a folder named after the process and
// TearDown removes it, also after a failed assertion. Write uses the same path each time, so a new
// text replaces the last one, which must have been read by then. Problem lines begin with the name
// handed to the reader, not with the path on disk.
class RecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zym_record_files_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& text) {
    const std::string path = dir_ + "/file.txt";
    // Binary mode keeps CR and LF as given, which the line-end cases depend on; the stream closes
    // with this statement, so the reader sees the full text.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(RecordFiles, RecordBlocksInEachForm) {
  const struct {
    const char* name;
    std::string text;
    RecordFileOptions options;
    std::vector<std::string> want;  // "frame:kind,id,parent,value" per record
    std::string problem;            // the first problem, "" for none
  } cases[] = {
      {"plain", "#1\r\n1,100,0,0\r\n2,101,0,-7\r\n3,102,0,5\r\n", {}, {"1:1,100,0,0", "1:2,101,0,-7", "1:3,102,0,5"}, ""},
      {"device form, LF, decimals and a group without a value",
       "#2\n1,2,0\n2,7,0,3000.50\n",
       {LineEnds::kLf, true, false, nullptr},
       {"2:1,2,0,0", "2:2,7,0,3000.5"},
       ""},
      {"Lua heap: CR LF headers, LF records", "#0\r\n1,1100,0,512\n", {LineEnds::kLuaMemory, false, false, nullptr},
       {"0:1,1100,0,512"}, ""},
      {"two snapshots in one frame", "#3\r\n1,101,0,0\r\n#3\r\n1,101,0,2\r\n", {LineEnds::kCrlf, false, true, nullptr},
       {"3:1,101,0,0", "3:1,101,0,2"}, ""},
      {"the same frame twice where one block a frame is the rule", "#3\r\n1,101,0,0\r\n#3\r\n1,101,0,2\r\n", {},
       {"3:1,101,0,0", "3:1,101,0,2"}, "file.txt:3: frame #3 has more than 1 block"},
      {"component without its entry", "#1\r\n1,5,0,0\r\n3,6,0,1\r\n", {}, {"1:1,5,0,0", "1:3,6,0,1"},
       "file.txt:3: component (kind 3) without an entry"},
      {"a value that is no number", "#1\r\n1,5,0,x\r\n", {}, {}, "file.txt:2: malformed line \"1,5,0,x\""},
      {"a device value with a letter", "#1\n1,2,0\n2,7,0,1e3\n", {LineEnds::kLf, true, false, nullptr}, {"1:1,2,0,0"},
       "file.txt:3: malformed line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Problems problems;
    std::vector<std::string> got;
    ReadRecordFile(Write(c.text), "file.txt", c.options, &problems, [&](int32_t frame, const Record& r, uint64_t) {
      // A whole value prints as an integer; any other is cut to six characters, so 3000.50 becomes
      // "3000.500000" and then "3000.5".
      got.push_back(std::to_string(frame) + ":" + std::to_string(r.kind) + "," + std::to_string(r.id) + "," +
                    std::to_string(r.parent) + "," + (r.real == static_cast<double>(r.value) ? std::to_string(r.value) : std::to_string(r.real).substr(0, 6)));
    });
    EXPECT_EQ(got, c.want);
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty()) << problems.Lines()[0];
    } else {
      ASSERT_FALSE(problems.empty());
      EXPECT_EQ(problems.Lines()[0].rfind(c.problem, 0), 0u) << problems.Lines()[0];
    }
  }
}

TEST_F(RecordFiles, TimeLinesCarryTheirSecondsForward) {
  Problems problems;
  std::vector<TimeLine> lines;
  ReadTimeFile(Write("0,0.0\r\n1,.16\r\n2,.999\r\n60,1.0\r\n61,.16\r\n"), "time.txt", &problems, &lines);
  EXPECT_TRUE(problems.empty()) << problems.Lines()[0];
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2].ms, 999);
  EXPECT_EQ(lines[3].ms, 1000);
  EXPECT_EQ(lines[4].frame, 61);
  EXPECT_EQ(lines[4].ms, 1016);
  // Seconds are expected only when they change, so a repeated 0 is an error, as is a first line
  // without them; four digits are too many for milliseconds.
  for (const auto& [text, problem] : std::vector<std::pair<std::string, std::string>>{
           {"0,.5\r\n", "time.txt:1: milliseconds without the seconds of an earlier line"},
           {"0,0.0\r\n1,0.5\r\n", "time.txt:2: seconds 0 printed again after 0"},
           {"0,0.1000\r\n", "time.txt:1: malformed line"},
           {"4,x\r\n", "time.txt:1: malformed line \"4,x\""}}) {
    Problems p;
    std::vector<TimeLine> l;
    ReadTimeFile(Write(text), "time.txt", &p, &l);
    ASSERT_FALSE(p.empty()) << text;
    EXPECT_EQ(p.Lines()[0].rfind(problem, 0), 0u) << p.Lines()[0];
  }
}

TEST_F(RecordFiles, CensusRelationsAndIdLists) {
  Problems problems;
  std::vector<std::string> census;
  // The second class name holds a comma itself, so splitting at each comma would take part of the
  // name for the byte count.
  ReadCensusFile(Write("#9\r\n2100,System.String,4096,2\r\n2100,Dictionary`2[[System.Int32, mscorlib]],640,1\r\n"),
                 "census.txt", &problems, [&](int32_t frame, const CensusLine& l) {
                   census.push_back(std::to_string(frame) + ":" + l.className + ":" + std::to_string(l.bytes));
                 });
  EXPECT_EQ(census, (std::vector<std::string>{"9:System.String:4096", "9:Dictionary`2[[System.Int32, mscorlib]]:640"}));
  std::vector<uint32_t> holders;
  int blocks = 0;
  // The second field is the holder; the last callback runs once for each block, here for frames 1
  // and 3.
  ReadRelationsFile(
      Write("#1\r\n10,0,2001\r\n20,10,2002\r\n#3\r\n30,20,2003\r\n"), "game.lr", &problems,
      [&](int32_t, const Relation& r, uint64_t) { holders.push_back(r.holder); }, [&](int32_t, uint64_t) { ++blocks; });
  EXPECT_EQ(holders, (std::vector<uint32_t>{0, 10, 20}));
  EXPECT_EQ(blocks, 2);
  std::vector<uint32_t> ids;
  ReadIdList(Write("13\r\n14\r\n"), "sample_ids.txt", &problems, &ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{13, 14}));
  // The three readers above share one Problems object, so this check covers the census and the
  // relations too.
  EXPECT_TRUE(problems.empty()) << problems.Lines()[0];
  Problems bad;
  ReadIdList(Write("13\r\nx\r\n"), "sample_ids.txt", &bad, &ids);
  ASSERT_FALSE(bad.empty());
  EXPECT_EQ(bad.Lines()[0].rfind("sample_ids.txt:2:", 0), 0u) << bad.Lines()[0];
}

}  // namespace
}  // namespace zym::report
