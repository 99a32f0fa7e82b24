#include "agent/base/channels.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "agent/control/entry.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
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

}  // namespace
}  // namespace zym
