#include "agent/base/channels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/control/entry.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/device/hardware_stats.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/instrumentation/custom_values.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

#include "include/zym.h"

namespace zym {
namespace {

class Channels : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("zym-channels"); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // A session whose guard flags are all true: sample mode on an engine
  // with marker support counts as managed capture.
  void StartManagedSession() {
    PluginLoad(testing::EngineDouble::Instance().Interfaces());
    StartProfiler(nullptr, false, 1, false, false);
    ASSERT_TRUE(Session().managedCaptureActive);
  }
  std::string dir_;
};

TEST_F(Channels, SettersBeforeStartDoNothing) {
  OpenChannel(Channel::kFps, Path("fps.txt").c_str());
  EXPECT_EQ(ChannelFile(Channel::kFps), nullptr);
  EXPECT_FALSE(testing::FileExists(Path("fps.txt")));
}

TEST_F(Channels, ManagedChannelsNeedManagedCapture) {
  StartProfiler(nullptr, false, 0, false, false);  // idle mode, no runtime
  for (Channel c : {Channel::kMemory, Channel::kGc, Channel::kGc2}) {
    OpenChannel(c, Path("m.txt").c_str());
    EXPECT_EQ(ChannelFile(c), nullptr);
  }
  EXPECT_FALSE(testing::FileExists(Path("m.txt")));
  OpenChannel(Channel::kTime, Path("t.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kTime), nullptr);
}

TEST_F(Channels, ReopeningTheSamePathTruncatesAndAppends) {
  StartManagedSession();
  OpenChannel(Channel::kCpu, Path("cpu.txt").c_str());
  std::fputs("#1\r\n", ChannelFile(Channel::kCpu));
  OpenChannel(Channel::kCpu, Path("cpu.txt").c_str());
  EXPECT_EQ(testing::ReadFileBytes(Path("cpu.txt")), "");
  std::fputs("#2\r\n", ChannelFile(Channel::kCpu));
  std::fflush(ChannelFile(Channel::kCpu));
  EXPECT_EQ(testing::ReadFileBytes(Path("cpu.txt")), "#2\r\n");
}

TEST_F(Channels, NullEmptyUnwritableOrOverlongPathsLeaveTheChannelClosed) {
  StartManagedSession();
  const std::string overlong = dir_ + "/" + std::string(5000, 'a');
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent-dir/x/fps.txt", overlong.c_str()}) {
    OpenChannel(Channel::kFps, Path("fps.txt").c_str());
    std::fputs("#30\r\n", ChannelFile(Channel::kFps));
    OpenChannel(Channel::kFps, path);
    EXPECT_EQ(ChannelFile(Channel::kFps), nullptr);
    // What was written before stays.
    EXPECT_EQ(testing::ReadFileBytes(Path("fps.txt")), "#30\r\n");
  }
}

TEST_F(Channels, GcPairOpensTheFirstAndClosesTheSecond) {
  StartManagedSession();
  LogGcFile2(Path("gc.txt").c_str(), Path("gc2.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kGc), nullptr);
  EXPECT_NE(ChannelFile(Channel::kGc2), nullptr);
  LogGcFile2(Path("gc.txt").c_str(), nullptr);
  EXPECT_NE(ChannelFile(Channel::kGc), nullptr);
  EXPECT_EQ(ChannelFile(Channel::kGc2), nullptr);
}

TEST_F(Channels, ExportsRefuseCallsFromOtherThreads) {
  StartManagedSession();
  std::thread other([&] {
    LogFpsFile(Path("fps.txt").c_str());
    LogMemoryFile(Path("mem.txt").c_str());
  });
  other.join();
  EXPECT_EQ(ChannelFile(Channel::kFps), nullptr);
  EXPECT_EQ(ChannelFile(Channel::kMemory), nullptr);
  LogFpsFile(Path("fps.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kFps), nullptr);
  LogFpsFile("");
  EXPECT_EQ(ChannelFile(Channel::kFps), nullptr);
}

// One file given to two of the agent's writers, the second time spelled
// differently: the second is refused and the first keeps the file whole.
struct Writer {
  const char* name;
  std::function<void(const std::string&)> open;
  // Appends a little and flushes it; null for writers that write only
  // when they open.
  std::function<void()> write;
  // Whether the writer now has a file open; null for those that do not
  // keep one.
  std::function<bool()> holds;
};

std::vector<Writer> AllWriters() {
  auto channel = [](const char* name, Channel c) {
    return Writer{name, [c](const std::string& p) { OpenChannel(c, p.c_str()); },
                  [c] {
                    if (FILE* f = ChannelFile(c)) {
                      std::fputs("line\r\n", f);
                      std::fflush(f);
                    }
                  },
                  [c] { return ChannelFile(c) != nullptr; }};
  };
  static uint32_t frame = 0;
  return {
      channel("cpu", Channel::kCpu),
      channel("time", Channel::kTime),
      channel("gc", Channel::kGc),
      Writer{"node id map", [](const std::string& p) { OpenIdMapFiles(p.c_str(), nullptr); },
             [] {
               if (FILE* f = ChannelFile(Channel::kNodeIdMap)) {
                 std::fputs("1,n\r\n", f);
                 std::fflush(f);
               }
             },
             [] { return ChannelFile(Channel::kNodeIdMap) != nullptr; }},
      Writer{"sample list", [](const std::string& p) { OpenIdMapFiles(nullptr, p.c_str()); },
             [] {
               if (FILE* f = ChannelFile(Channel::kSampleIdList)) {
                 std::fputs("s\r\n", f);
                 std::fflush(f);
               }
             },
             [] { return ChannelFile(Channel::kSampleIdList) != nullptr; }},
      Writer{"value id map", [](const std::string& p) { OpenValueIdMap(p.c_str()); },
             [] {
               LogIntValue(("v" + std::to_string(frame++)).c_str(), 1);
               FlushValueIdMap();
             },
             [] { return ChannelFile(Channel::kValueIdMap) != nullptr; }},
      Writer{"hardware data", [](const std::string& p) { HardwareInit(nullptr, p.c_str(), 0); },
             [] { HardwareCheckAndWrite(++frame, 1); }, nullptr},
      Writer{"hardware id map", [](const std::string& p) { HardwareInit(p.c_str(), nullptr, 0); }, nullptr, nullptr},
      Writer{"frame id map", [](const std::string& p) { FrameIdMapFile(p.c_str()); }, nullptr, nullptr},
  };
}

TEST_F(Channels, OneFileForTwoWritersStaysWithTheFirst) {
  StartManagedSession();
  CloseAllChannels();
  int cases = 0;
  for (const Writer& first : AllWriters()) {
    if (!first.write) continue;
    for (const Writer& second : AllWriters()) {
      if (std::string(first.name) == second.name) continue;
      // Writers opened by one call: a second call replaces both files.
      const std::string pair = std::string(first.name) + "+" + second.name;
      if (pair == "node id map+sample list" || pair == "sample list+node id map" ||
          pair == "hardware data+hardware id map") {
        continue;
      }
      const std::string dir = testing::MakeTempDir("zym-shared");
      ASSERT_TRUE(testing::MakeDir(dir + "/sub"));
      const std::string path = dir + "/shared.txt";
      first.open(path);
      first.write();
      const std::string before = testing::ReadFileBytes(path);
      ASSERT_FALSE(before.empty()) << first.name;
      second.open(dir + "/sub/.././shared.txt");
      if (second.holds) {
        EXPECT_FALSE(second.holds()) << second.name << " after " << first.name;
      }
      if (second.write) second.write();  // refused: writes nowhere
      first.write();
      const std::string after = testing::ReadFileBytes(path);
      EXPECT_GT(after.size(), before.size()) << second.name << " after " << first.name;
      EXPECT_EQ(after.substr(0, before.size()), before) << second.name << " after " << first.name;
      CloseAllChannels();
      HardwareStop();
      ++cases;
    }
  }
  EXPECT_EQ(cases, 53);
}

TEST_F(Channels, RefusedSetterKeepsItsFileAndAClosedFileIsFreeAgain) {
  StartManagedSession();
  OpenChannel(Channel::kCpu, Path("cpu.txt").c_str());
  OpenChannel(Channel::kTime, Path("time.txt").c_str());
  FILE* time = ChannelFile(Channel::kTime);
  OpenChannel(Channel::kTime, (dir_ + "//cpu.txt").c_str());
  EXPECT_EQ(ChannelFile(Channel::kTime), time);
  // Both id maps given one path: the node map keeps it.
  OpenIdMapFiles(Path("map.txt").c_str(), (dir_ + "/./map.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kNodeIdMap), nullptr);
  EXPECT_EQ(ChannelFile(Channel::kSampleIdList), nullptr);
  // The hardware id map and data file given one path: the map keeps it.
  HardwareInit(Path("hw.txt").c_str(), (dir_ + "/./hw.txt").c_str(), 0);
  HardwareCheckAndWrite(1, 1);
  HardwareStop();
  EXPECT_EQ(testing::ReadFileBytes(Path("hw.txt")).substr(0, 12), "0,Root,Root,");
  CloseAllChannels();
  OpenChannel(Channel::kTime, Path("cpu.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kTime), nullptr);
}

}  // namespace
}  // namespace zym
