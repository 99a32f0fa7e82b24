#include "agent/core/frame_end.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/core/channels.h"
#include "agent/core/entry.h"
#include "agent/core/session.h"
#include "agent/core/session_control.h"
#include "agent/core/subsystem_hooks.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

extern "C" void SetFrameAtEnd(int);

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
  std::string Read(const char* name) const { return testing::ReadFileBytes(Path(name)); }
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

}  // namespace
}  // namespace zym
