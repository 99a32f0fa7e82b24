#include "agent/device/hardware_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "agent/control/session_control.h"
#include "testing/capture_files.h"

#include "include/zym.h"

namespace zym {
namespace {

uint64_t gWorkingSetBytes = 1536;
bool FakeWorkingSet(uint64_t* bytes) {
  *bytes = gWorkingSetBytes;
  return true;
}

class Hardware : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zym-hw");
    gWorkingSetBytes = 1536;
    SetWorkingSetQueryForTesting(FakeWorkingSet);
  }
  void TearDown() override { SetWorkingSetQueryForTesting(nullptr); }
  std::string Path(const char* n) const { return dir_ + "/" + n; }
  std::string dir_;
};

TEST_F(Hardware, PlainIdMapIsTheFixedText) {
  HardwareInit(Path("hw_map.txt").c_str(), Path("hw.txt").c_str(), 1000);
  EXPECT_EQ(testing::ReadFileBytes(Path("hw_map.txt")),
            "0,Root,Root,,,,,,,,,\n1,Network,Network,,,,,,,,,\n2,Memory,Memory,,,,,,,,,\n3,Battery,Battery,,,,,,,,,\n"
            "4,Temperature,Temperature,,,,,,,,,\n5,network.in,network.in,,,,,,,,,\n"
            "6,network.out,network.out,,,,,,,,,\n"
            "7,windows.memory.workingset,windows.memory.workingset,,,,,,,,,\n"
            "8,batterylevel,batterylevel,,,,,,,,,\n9,temperature,temperature,,,,,,,,,\n");
}

TEST_F(Hardware, KeyedIdMapEntriesCarryTheTextWithoutIdOrLineEnd) {
  SetIdMapKey("K");
  HardwareInit(Path("hw_map.bin").c_str(), nullptr, 1000);
  const std::string b = testing::ReadFileBytes(Path("hw_map.bin"));
  ASSERT_GT(b.size(), 8u);
  EXPECT_EQ(b.substr(0, 2), std::string("\x42\x01", 2));
  EXPECT_EQ(b.substr(2, 6), std::string("\0\0\0\0\x12\0", 6));  // id 0, 18 bytes
  std::string root = b.substr(8, 18);
  for (char& ch : root) ch = char(ch ^ 'K');
  EXPECT_EQ(root, "Root,Root,,,,,,,,,");
  const std::string seven = "windows.memory.workingset,windows.memory.workingset,,,,,,,,,";
  std::string scrambled = seven;
  for (char& ch : scrambled) ch = char(ch ^ 'K');
  EXPECT_NE(b.find(std::string("\x07\0\0\0\x3c\0", 6) + scrambled), std::string::npos);
}

TEST_F(Hardware, MasksSelectWhatAFrameWrites) {
  HardwareInit(nullptr, Path("hw.txt").c_str(), 0);
  HardwareCheckAndWrite(1, 0);
  HardwareCheckAndWrite(2, 1);
  HardwareCheckAndWrite(3, 2);
  gWorkingSetBytes = 10 * 1024 * 1024 + 5;
  HardwareCheckAndWrite(4, 3);
  HardwareStop();
  EXPECT_EQ(testing::ReadFileBytes(Path("hw.txt")), "#2\n#3\n1,2,0\n2,7,0,1.50\n#4\n1,2,0\n2,7,0,10240.00\n");
  HardwareCheckAndWrite(5, 2);
  HardwareStop();
  EXPECT_EQ(testing::ReadFileBytes(Path("hw.txt")).find("#5"), std::string::npos);
}

TEST_F(Hardware, FlushesOnlyAfterTheIntervalHasPassed) {
  HardwareInit(nullptr, Path("hw.txt").c_str(), 1000);
  auto lines = [&] { return testing::ReadFileBytes(Path("hw.txt")).size(); };
  for (uint32_t f = 0; f < 1000; ++f) HardwareCheckAndWrite(f, 1);
  EXPECT_EQ(lines(), 0u);
  HardwareCheckAndWrite(1000, 1);
  const size_t atFirstFlush = lines();
  EXPECT_GT(atFirstFlush, 0u);
  for (uint32_t f = 1001; f <= 2000; ++f) HardwareCheckAndWrite(f, 1);
  EXPECT_EQ(lines(), atFirstFlush);
  HardwareCheckAndWrite(2001, 1);
  EXPECT_GT(lines(), atFirstFlush);
  HardwareStop();
}

TEST_F(Hardware, BeforeInitOrWithUnopenableFilesNothingHappens) {
  HardwareCheckAndWrite(1, 2);
  HardwareStop();
  HardwareInit("/nonexistent-dir/m.txt", "/nonexistent-dir/d.txt", 10);
  HardwareCheckAndWrite(2, 2);
  // A second init replaces the first data file.
  HardwareInit(nullptr, Path("a.txt").c_str(), 10);
  HardwareInit(nullptr, Path("b.txt").c_str(), 10);
  HardwareCheckAndWrite(3, 1);
  HardwareStop();
  EXPECT_EQ(testing::ReadFileBytes(Path("a.txt")), "");
  EXPECT_EQ(testing::ReadFileBytes(Path("b.txt")), "#3\n");
}

// The kit may build the hardware id map on its own thread while the main
// thread replaces the key: each map is wholly plain or wholly keyed, and
// reads back whole.
TEST_F(Hardware, IdMapTakesOneCopyOfAKeyReplacedMeanwhile) {
  SetIdMapKey(nullptr);
  const std::string plain = HardwareIdMap();
  std::atomic<bool> done{false};
  std::atomic<int> toggles{0};
  std::thread keys([&] {
    for (int i = 0; !done.load(); ++i) {
      SetIdMapKey(i % 2 ? "key" : "");
      toggles.fetch_add(1);
    }
  });
  // The key thread may start late on a loaded machine: build maps until it
  // has toggled, then 4000 more, so that both forms are met.
  while (toggles.load() == 0) std::this_thread::yield();
  int keyed = 0;
  for (int i = 0; i < 4000 || (keyed == 0 && i < 4000000); ++i) {
    const std::string map = HardwareIdMap();
    const bool isKeyed = map.compare(0, 2, "\x42\x01") == 0;
    keyed += isKeyed;
    if (!isKeyed) {
      ASSERT_EQ(map, plain) << "map " << i;
      continue;
    }
    const auto entries = testing::ReadIdMap(map, "key");
    ASSERT_EQ(entries.size(), 10u) << "map " << i;
    ASSERT_EQ(entries.at(7), "windows.memory.workingset,windows.memory.workingset,,,,,,,,,") << "map " << i;
  }
  done = true;
  keys.join();
  SetIdMapKey(nullptr);
  EXPECT_GT(keyed, 0);
}

// Two threads driving the hardware exports at once: each start, frame and
// stop runs whole, so no frame is written to a closed file and no file is
// closed twice; every data file ends with whole frame blocks.
TEST_F(Hardware, ExportsFromTwoThreadsAtOnce) {
  auto drive = [&](const std::string& path) {
    for (uint32_t i = 0; i < 300; ++i) {
      HardwareInit(nullptr, path.c_str(), 0);
      HardwareCheckAndWrite(i, 3);
      HardwareCheckAndWrite(i + 1, 1);
      HardwareStop();
    }
  };
  std::thread a(drive, Path("a.txt"));
  std::thread b(drive, Path("b.txt"));
  a.join();
  b.join();
  for (const char* name : {"a.txt", "b.txt"}) {
    const std::string text = testing::ReadFileBytes(Path(name));
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << name;
      const std::string line = text.substr(at, end - at);
      EXPECT_TRUE(line[0] == '#' || line == "1,2,0" || line.rfind("2,7,0,", 0) == 0) << name << ": " << line;
      at = end + 1;
    }
  }
}

// The working set is written without the process locale (a game may set
// one with a decimal comma), in exactly the digits "%.2f" gives in the C
// locale, exact ties to even included.
TEST(WorkingSetNumber, MatchesPrintfInTheCLocale) {
  auto expect = [](uint64_t bytes) {
    char reference[64];
    std::snprintf(reference, sizeof reference, "%.2f", double(bytes) / 1024.0);
    std::string ours;
    AppendKibibytes(ours, bytes);
    ASSERT_EQ(ours, reference) << bytes;
  };
  for (uint64_t b = 0; b < 300000; ++b) expect(b);
  // Exact ties: b * 25 % 256 == 128, i.e. b % 256 == 128 * 41 % 256 (41 = 1/25 mod 256).
  for (uint64_t b = 128 * 41 % 256; b < (uint64_t(1) << 40); b = b * 3 + 256) expect(b - b % 256 + 128 * 41 % 256);
  std::mt19937_64 random(11);
  for (int i = 0; i < 200000; ++i) expect(random() >> (i % 64));
  for (uint64_t b : {uint64_t(1) << 53, (uint64_t(1) << 53) + 1, uint64_t(1) << 63, ~uint64_t(0), ~uint64_t(0) - 1023}) {
    expect(b);
  }
  std::string text;
  AppendKibibytes(text, 1536);
  EXPECT_EQ(text, "1.50");
}

// A decimal-comma locale, built for the test (localedef ships with the C
// library): the working set still reads with a point.
TEST_F(Hardware, WorkingSetIgnoresADecimalCommaLocale) {
  std::ofstream(Path("comma.def")) << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                      "grouping 3;3\nEND LC_NUMERIC\n";
  const std::string build = "localedef -c -i '" + Path("comma.def") + "' '" + Path("comma") + "' >/dev/null 2>&1";
  (void)std::system(build.c_str());
  setenv("LOCPATH", dir_.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "comma"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  ASSERT_STREQ(probe, "1,50");  // the locale is in force
  gWorkingSetBytes = 1536;
  HardwareInit(nullptr, Path("hw.txt").c_str(), 0);
  HardwareCheckAndWrite(1, 2);
  HardwareStop();
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(testing::ReadFileBytes(Path("hw.txt")), "#1\n1,2,0\n2,7,0,1.50\n");
}

}  // namespace
}  // namespace zym
