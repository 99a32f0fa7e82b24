#include "agent/control/frame_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/control/entry.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

#include "include/zym.h"

namespace zym {
namespace {

// The frame end reads this clock: one tick per microsecond.
int64_t gNowMicros = 0;
int64_t FakeCounter() { return gNowMicros; }

class FrameEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zym-frame");
    Session().counterFrequency = 1000000;
    SetFrameCounterForTesting(FakeCounter);
    gNowMicros = 5000000;  // any base: times are relative to the first frame
  }
  void TearDown() override { SetFrameCounterForTesting(nullptr); }
  void Start(bool markerSupport = false) {
    if (markerSupport) PluginLoad(testing::EngineDouble::Instance().Interfaces());
    StartProfiler(nullptr, false, markerSupport ? 1 : 0, false, false);
    for (auto [c, name] : {std::pair{Channel::kTime, "time"}, {Channel::kFps, "fps"},
                           {Channel::kGraphics, "graphics"}, {Channel::kMemory, "memory"}}) {
      OpenChannel(c, Path(name).c_str());
    }
  }
  void FrameAt(int frame, int64_t msSinceFirst) {
    gNowMicros = 5000000 + msSinceFirst * 1000;
    FinishFrame(frame);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name + ".txt"; }
  // The frame end's files are written by the background writer.
  std::string Read(const char* name) const {
    WaitForWriter();
    return testing::ReadFileBytes(Path(name));
  }
  std::string dir_;
};

TEST_F(FrameEnd, TimeLinesPrintSecondsOnlyOnTheFirstLineOfANewSecond) {
  Start();
  FrameAt(0, 0);
  FrameAt(11, 990);
  FrameAt(12, 1010);
  FrameAt(13, 3005);
  FrameAt(14, 3999);
  EXPECT_EQ(Read("time"), "0,0.0\r\n11,.990\r\n12,1.10\r\n13,3.5\r\n14,.999\r\n");
}

// The second is new per file: a file opened mid-run, or by a second run
// within the same second, begins with it.
TEST_F(FrameEnd, EveryTimeFileBeginsWithItsSecond) {
  Start();
  FrameAt(0, 0);
  FrameAt(1, 1500);
  LogTimeFile(Path("mid").c_str());
  FrameAt(2, 1600);
  FrameAt(3, 1700);
  EXPECT_EQ(Read("mid"), "2,1.600\r\n3,.700\r\n");
  StopProfiling();
  Start();
  FrameAt(4, 1800);
  FrameAt(5, 2100);
  EXPECT_EQ(Read("time"), "4,1.800\r\n5,2.100\r\n");
}

// A first window that begins off the cadence covers fewer than thirty
// frames, and is divided by the frames it covers. The window starts at the
// first frame end after the FPS file opens.
TEST_F(FrameEnd, TheFirstFpsRecordDividesByTheFramesItsWindowCovers) {
  Start();
  int64_t ms = 0;
  int base = 0;
  for (int first : {1, 17, 29}) {
    const std::string name = "fps" + std::to_string(first);
    LogFpsFile(Path(name.c_str()).c_str());
    for (int f = base + first; f <= base + 30; ++f, ms += 10) FrameAt(f, ms);  // 100 frames per second
    EXPECT_EQ(Read(name.c_str()), "#" + std::to_string(base + 30) + "\r\n1,100,0,100\r\n") << "first " << first;
    base += 60;
  }
}

// Each record measures the thirty frames since the previous one; a first
// finalised frame that is a multiple of thirty starts the window and
// writes no record.
TEST_F(FrameEnd, FpsWindowsRestartAfterEachRecordAndNeverStartWithARecord) {
  Start();
  int64_t ms = 0;
  for (int f = 30; f <= 90; ++f) {
    FrameAt(f, ms);
    ms += f < 60 ? 10 : 20;  // 100 frames per second, then 50
  }
  EXPECT_EQ(Read("fps"), "#60\r\n1,100,0,100\r\n#90\r\n1,100,0,50\r\n");
}

TEST_F(FrameEnd, ThirtyFramesGiveOneFpsRecordAndGraphicsThatAddUp) {
  Start();
  int64_t ms = 0;
  FrameAt(0, 0);
  for (int f = 1; f <= 30; ++f) {
    ms += 16 + f % 3;  // uneven frame times
    FrameAt(f, ms);
  }
  const int fps = int(30000000 / (ms * 1000));
  EXPECT_EQ(Read("fps"), "#30\r\n1,100,0," + std::to_string(fps) + "\r\n");

  const auto lines = testing::CrlfLines(Read("graphics"));
  ASSERT_EQ(lines.size(), 90u);  // frame 0 writes no block
  int64_t sum = 0;
  for (int f = 1; f <= 30; ++f) {
    const size_t i = size_t(f - 1) * 3;
    EXPECT_EQ(lines[i], "#" + std::to_string(f));
    EXPECT_EQ(lines[i + 1], "1,208,0,0");
    ASSERT_EQ(lines[i + 2].rfind("2,209,0,", 0), 0u);
    sum += std::stoll(lines[i + 2].substr(8));
  }
  EXPECT_EQ(sum, ms);
}

TEST_F(FrameEnd, OverheadIsSubtractedOnceAndNeverBelowZero) {
  Start();
  FrameAt(0, 0);
  Session().overheadMs += 5;
  FrameAt(1, 16);
  Session().overheadMs += 40;
  FrameAt(2, 32);
  FrameAt(3, 48);
  EXPECT_EQ(Read("graphics"), "#1\r\n1,208,0,0\r\n2,209,0,11\r\n#2\r\n1,208,0,0\r\n2,209,0,0\r\n"
                              "#3\r\n1,208,0,0\r\n2,209,0,16\r\n");
}

TEST_F(FrameEnd, RepeatedOrLateFramesAreFinalisedOnce) {
  Start();
  SetFrameAtEnd(5);
  gNowMicros += 20000;
  SetFrameAtEnd(5);
  SetFrameAtEnd(4);
  SetFrameAtEnd(6);
  EXPECT_EQ(Read("time"), "5,0.0\r\n6,.20\r\n");
  EXPECT_EQ(Session().lastFrameIndex.load(), 6);
}

TEST_F(FrameEnd, MemoryRecordInKibOfUsedAndUnused) {
  EXPECT_EQ(MemoryBlock(30, 3 * 1024 * 1024 + 1023, 8 * 1024 * 1024), "#30\r\n1,101,0,0\r\n2,102,0,3072\r\n2,103,0,5119\r\n");
}

TEST_F(FrameEnd, NoMemoryRecordWithoutABoundRuntime) {
  Start(true);
  for (int f = 0; f <= 60; ++f) FrameAt(f, f * 16);
  EXPECT_EQ(Read("memory"), "");
}

TEST_F(FrameEnd, AStalledClockStillGivesAnFpsRecord) {
  Start();
  for (int f = 0; f <= 30; ++f) FinishFrame(f);
  EXPECT_EQ(Read("fps"), "#30\r\n1,100,0,30000000\r\n");
}

TEST_F(FrameEnd, BeforeStartNothingIsWritten) {
  FinishFrame(1);
  EXPECT_EQ(Session().lastFrameIndex.load(), -1);
}

// With marker support in sample mode the frame callback finalises the frame
// that SetFrameAtEnd stored; before any is stored it only ends the frame.
TEST_F(FrameEnd, FrameCallbackFinalisesThePendingFrame) {
  Start(true);
  testing::EngineDouble& engine = testing::EngineDouble::Instance();
  engine.RunFrameCallbacks();
  EXPECT_EQ(Session().lastFrameIndex.load(), -1);
  SetFrameAtEnd(7);
  EXPECT_EQ(Read("time"), "");
  engine.RunFrameCallbacks();
  engine.RunFrameCallbacks();
  EXPECT_EQ(Read("time"), "7,0.0\r\n");
  EXPECT_EQ(Session().lastFrameIndex.load(), 7);
}

// The frames a game finalised reach their files when it exits without
// stopping: the writer takes them then, or the exit writes what it left.
TEST_F(FrameEnd, FramesEndedBeforeAnExitWithoutStopReachTheirFiles) {
  // The child is this program run again, as a fork would inherit threads
  // (ThreadSanitizer refuses that); it takes the parent's folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (const char* parent = std::getenv("ZYM_FRAME_EXIT_DIR")) dir_ = parent;
  ::setenv("ZYM_FRAME_EXIT_DIR", dir_.c_str(), 1);
  EXPECT_EXIT(
      {
        Start();
        for (int f = 0; f < 40; ++f) FrameAt(f, f * 16);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("ZYM_FRAME_EXIT_DIR");
  EXPECT_EQ(testing::CrlfLines(Read("time")).size(), 40u);
  EXPECT_EQ(testing::ReadFrameBlocks(Read("graphics")).size(), 39u);
}

// A block that cannot be written is lost and counted for its file; the
// other files go on.
TEST_F(FrameEnd, AFailedBlockWriteIsCountedForItsChannelAndTheOthersGoOn) {
  std::FILE* full = std::fopen("/dev/full", "ab");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  std::fclose(full);
  Start();
  OpenChannel(Channel::kGraphics, "/dev/full");
  for (int f = 0; f <= 5; ++f) FrameAt(f, f * 16);
  EXPECT_EQ(Read("time"), "0,0.0\r\n1,.16\r\n2,.32\r\n3,.48\r\n4,.64\r\n5,.80\r\n");
  EXPECT_EQ(DropCount(DropCause::kFrameBlockLost), 5u);
  ::testing::internal::CaptureStderr();
  StopProfiling();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "zym: dropped: lost frame blocks 5 (graphics 5)\n");
}

}  // namespace
}  // namespace zym
