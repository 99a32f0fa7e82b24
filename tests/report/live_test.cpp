// The live view's readers on files written while they read: only appended
// bytes are read, a last line without its end waits, a cut or replaced file
// starts over as a new session, and memory stays in fixed rings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/analyze/live_model.h"
#include "report/read/file_tail.h"

namespace zym::report {
namespace {

struct TempDir {
  std::string dir;
  TempDir() {
    dir = (std::filesystem::temp_directory_path() / ("zym-live-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name()))
              .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TempDir() { std::filesystem::remove_all(dir); }
  std::string Path(const std::string& f) const { return dir + "/" + f; }
  void Append(const std::string& f, const std::string& text) const {
    std::ofstream(Path(f), std::ios::binary | std::ios::app) << text;
  }
  void Write(const std::string& f, const std::string& text) const {
    std::ofstream(Path(f), std::ios::binary | std::ios::trunc) << text;
  }
};

std::vector<std::string> Lines(FileTail* t, bool* restarted = nullptr) {
  std::vector<std::string> out;
  const FileTail::Result r = t->Poll([&](std::string_view l) { out.emplace_back(l); });
  if (restarted) *restarted = r.restarted;
  return out;
}

TEST(LiveFileTail, ReadsAppendedBytesOnlyAndWaitsForALinesEnd) {
  TempDir d;
  FileTail t(d.Path("cpu.txt"));
  EXPECT_TRUE(Lines(&t).empty());  // not there yet
  d.Append("cpu.txt", "#0\r\n0,1,0,0,0\r\n1,2,5,12");
  EXPECT_EQ(Lines(&t), (std::vector<std::string>{"#0", "0,1,0,0,0"}));
  d.Append("cpu.txt", "0,1\r\n");
  EXPECT_EQ(Lines(&t), (std::vector<std::string>{"1,2,5,120,1"}));
  EXPECT_TRUE(Lines(&t).empty());
  d.Append("cpu.txt", std::string(FileTail::kMaxLine + 10, '9') + "\r\n#1\n");
  EXPECT_EQ(Lines(&t), (std::vector<std::string>{"#1"}));
  EXPECT_EQ(t.longLines(), 1u);
  EXPECT_EQ(t.bytesRead(), std::filesystem::file_size(d.Path("cpu.txt")));

  // Cut shorter by a new session: from the first byte again.
  bool restarted = false;
  d.Write("cpu.txt", "#0\r\n");
  EXPECT_EQ(Lines(&t, &restarted), (std::vector<std::string>{"#0"}));
  EXPECT_TRUE(restarted);
  // Another file at the path (written beside, renamed over): the same.
  d.Write("new.txt", "#0\r\n0,1,0,0,0\r\n");
  std::filesystem::rename(d.Path("new.txt"), d.Path("cpu.txt"));
  EXPECT_EQ(Lines(&t, &restarted), (std::vector<std::string>{"#0", "0,1,0,0,0"}));
  EXPECT_TRUE(restarted);
}

// A frame block of the simulated game's shape: root, two children, a grandchild.
std::string Block(int frame, int work) {
  return "#" + std::to_string(frame) + "\r\n0,1,0,0,0\r\n1,2,10," + std::to_string(work) + ",1\r\n2,3,11,50,2\r\n1,4,12,300,1\r\n";
}

TEST(LiveModel, FramesArriveAsWrittenAndANewSessionStartsOver) {
  TempDir d;
  d.Write("node_idmap.txt", "0,[Root]\r\n10,Update\r\n11,Move\r\n12,Render\r\n");
  d.Write("frame_idmap.txt", "208,FrameTime\r\n209,frametime\r\n");
  LiveModel m(d.dir);
  d.Append("cpu.txt", Block(0, 1000) + Block(1, 2000) + "#2\r\n0,1,0");
  d.Append("graphics.txt", "#1\r\n1,208,0,0\r\n2,209,0,16\r\n");
  m.Poll();
  nlohmann::json s = m.State(0, 0);
  ASSERT_EQ(s["frames"].size(), 2u) << s.dump();
  EXPECT_EQ(s["frames"][1][0], 1);
  EXPECT_EQ(s["frames"][1][1], 16.0);
  EXPECT_EQ(s["frames"][1][2], 2350);
  EXPECT_EQ(s["top"][0][0], "Update");
  const nlohmann::json tree = m.Frame(1);
  ASSERT_FALSE(tree.is_null());
  EXPECT_EQ(tree["rows"][2], nlohmann::json({"Move", 1, 50, 2, 0}));  // under Update
  EXPECT_TRUE(m.Frame(7).is_null());

  // Only what came after seq; the truncated line of frame 2 waited for its end.
  const uint64_t seq = s["seq"];
  d.Append("cpu.txt", ",0,0\r\n1,2,10,500,1\r\n" + Block(3, 700));
  m.Poll();
  s = m.State(m.session(), seq);
  ASSERT_EQ(s["frames"].size(), 1u) << s.dump();
  EXPECT_EQ(s["frames"][0][0], 2);
  EXPECT_EQ(s["frames"][0][2], 500);
  // Idle: the last block is taken as whole.
  for (int i = 0; i < LiveModel::kIdlePolls; ++i) m.Poll();
  EXPECT_EQ(m.framesSeen(), 4u);
  EXPECT_EQ(m.Stats()["badLines"], 0);

  // A new session truncates the files: frames start over under a new session.
  const uint32_t first = m.session();
  d.Write("cpu.txt", Block(0, 111));
  d.Write("graphics.txt", "");
  m.Poll();
  for (int i = 0; i < LiveModel::kIdlePolls; ++i) m.Poll();
  EXPECT_NE(m.session(), first);
  EXPECT_EQ(m.framesSeen(), 1u);
  s = m.State(first, 999);  // an old session's page gets everything again
  ASSERT_EQ(s["frames"].size(), 1u) << s.dump();
  EXPECT_EQ(s["frames"][0][2], 111 + 350);
}

TEST(LiveModel, KeyedIdMapsAreReadAsTheyGrow) {
  TempDir d;
  const std::string key = "k3y";
  auto entry = [&](uint32_t id, std::string name) {
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>(name[i] ^ key[i % key.size()]);
    std::string e = {static_cast<char>(id), static_cast<char>(id >> 8), static_cast<char>(id >> 16), static_cast<char>(id >> 24),
                     static_cast<char>(name.size()), static_cast<char>(name.size() >> 8)};
    return e + name;
  };
  const std::string map = std::string("B\x01") + entry(0, "[Root]") + entry(10, "Update") + entry(11, "Move") + entry(12, "Render");
  // Cut inside an entry: the rest of it comes with the next read.
  d.Write("node_idmap.txt", map.substr(0, 17));
  LiveModel keyed(d.dir, key), unkeyed(d.dir);
  d.Append("cpu.txt", Block(0, 900) + Block(1, 900));
  keyed.Poll();
  d.Append("node_idmap.txt", map.substr(17));
  keyed.Poll();
  unkeyed.Poll();
  const nlohmann::json tree = keyed.Frame(0);
  ASSERT_FALSE(tree.is_null());
  EXPECT_EQ(tree["rows"][1][0], "Update");
  EXPECT_EQ(tree["rows"][3][0], "Render");
  EXPECT_EQ(unkeyed.Frame(0)["rows"][1][0], "#10");
  EXPECT_EQ(unkeyed.keyedWithoutKey(), 4u);
  EXPECT_EQ(keyed.Stats()["badLines"], 0);
}

TEST(LiveModel, MemoryStaysInItsRingsAndNoByteIsReadTwice) {
  TempDir d;
  d.Write("node_idmap.txt", "0,[Root]\r\n10,Update\r\n11,Move\r\n12,Render\r\n");
  d.Write("values_idmap.txt", "1,Int\r\n2,enemies\r\n");
  LiveModel m(d.dir);
  const int total = static_cast<int>(LiveModel::kFrames) + 500;
  for (int f = 0; f < total;) {
    std::string cpu, values;
    for (int k = 0; k < 97 && f < total; ++k, ++f) {
      cpu += Block(f, 1000 + f % 7);
      values += "#" + std::to_string(f) + "\r\n1,1,0,0\r\n2,2,0," + std::to_string(f % 13) + "\r\n";
    }
    d.Append("cpu.txt", cpu);
    d.Append("values.txt", values);
    m.Poll();
  }
  for (int i = 0; i < LiveModel::kIdlePolls; ++i) m.Poll();
  const nlohmann::json st = m.Stats();
  EXPECT_EQ(st["framesSeen"], total);
  EXPECT_EQ(st["framesKept"], LiveModel::kFrames);
  EXPECT_EQ(st["treesKept"], LiveModel::kTrees);
  const nlohmann::json s = m.State(0, 0);
  EXPECT_EQ(s["series"]["Int/enemies"]["points"].size(), LiveModel::kPoints);
  EXPECT_EQ(s["frames"].back()[0], total - 1);
  uint64_t onDisk = 0;
  for (const auto& e : std::filesystem::directory_iterator(d.dir)) onDisk += e.file_size();
  EXPECT_EQ(st["bytesRead"], onDisk);
}

}  // namespace
}  // namespace zym::report
