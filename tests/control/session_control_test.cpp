#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/base/channels.h"
#include "agent/calltree/profiling_record.h"
#include "agent/control/entry.h"
#include "agent/control/frame_end.h"
#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

namespace zym {
namespace {

using testing::EngineDouble;
using testing::Slot;

struct ModeCase {
  bool markerSupport;
  bool deepProfile;
  uint8_t captureFlag;
  uint32_t mode;
  bool markerPath;  // frame callback drives the frame end, marker capture on
};

class StartModes : public ::testing::TestWithParam<ModeCase> {};

// Without a scripting runtime every bind fails, so each mode shows its
// result and side effects for a failed or missing binding.
TEST_P(StartModes, DeriveModeAndOutcome) {
  const ModeCase c = GetParam();
  if (c.markerSupport) PluginLoad(EngineDouble::Instance().Interfaces());
  for (const char* path : {static_cast<const char*>(nullptr), "/nonexistent/runtime.so"}) {
    EXPECT_FALSE(StartProfiler(path, c.deepProfile, c.captureFlag, false, false));
  }
  const ProfilerSession& s = Session();
  EXPECT_TRUE(s.started);
  EXPECT_EQ(s.mode, c.mode);
  EXPECT_EQ(s.frameEndHandler != nullptr, c.markerPath);
  EXPECT_EQ(s.markerCaptureActive.load(), c.markerPath);
  // Only the marker path counts as managed capture without a runtime.
  EXPECT_EQ(s.managedCaptureActive, c.markerPath);
  EXPECT_EQ(s.mainThreadId.load(), platform::CurrentThreadId());
}

INSTANTIATE_TEST_SUITE_P(Table, StartModes,
                         ::testing::Values(ModeCase{false, false, 0, kModeIdle, false},
                                           ModeCase{false, false, 1, kModeSample, false},
                                           ModeCase{false, true, 0, kModeAllocation, false},
                                           ModeCase{false, true, 1, kModeCallTree, false},
                                           ModeCase{true, false, 0, kModeIdle, false},
                                           ModeCase{true, false, 1, kModeSample, true},
                                           ModeCase{true, false, 2, kModeSample, true},
                                           ModeCase{true, true, 0, kModeAllocation, false},
                                           ModeCase{true, true, 1, kModeCallTree, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           const ModeCase& c = info.param;
                           return std::string(c.markerSupport ? "Markers" : "NoMarkers") +
                                  (c.deepProfile ? "Deep" : "Shallow") + "Capture" +
                                  std::to_string(int(c.captureFlag));
                         });

TEST(StopProfiling, BeforeAnyStartClosesNothingAndKeepsRegistrations) {
  EngineDouble& engine = EngineDouble::Instance();
  PluginLoad(engine.Interfaces());
  const size_t before = engine.Registrations().size();
  StopProfiler();
  StopProfiler();
  EXPECT_EQ(engine.Registrations().size(), before);
  EXPECT_EQ(engine.ActiveCount(Slot::kRegisterFrame), 1u);
}

TEST(StopProfiling, InSampleModeWithdrawsTheMarkerCallbackEverywhere) {
  EngineDouble& engine = EngineDouble::Instance();
  PluginLoad(engine.Interfaces());
  StartProfiler(nullptr, false, 1, false, false);
  StopProfiler();
  const auto log = engine.Registrations();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().slot, Slot::kUnregisterMarkerEvent);
  EXPECT_EQ(log.back().marker, nullptr);
  EXPECT_FALSE(Session().markerCaptureActive.load());
  // Nothing else is reset.
  EXPECT_TRUE(Session().started);
  EXPECT_NE(Session().frameEndHandler, nullptr);
  EXPECT_EQ(engine.ActiveCount(Slot::kRegisterFrame), 1u);
}

TEST(StopProfiling, WaitsForTheWriteLockBeforeClosing) {
  const std::string dir = testing::MakeTempDir("zym-stop");
  PluginLoad(EngineDouble::Instance().Interfaces());
  StartProfiler(nullptr, false, 1, false, false);
  OpenChannel(Channel::kCpu, (dir + "/cpu.txt").c_str());
  OpenChannel(Channel::kTime, (dir + "/time.txt").c_str());

  std::atomic<bool> held{false}, release{false}, stopped{false};
  std::thread dump([&] {
    LockHold hold(WriteLock());
    held = true;
    while (!release) std::this_thread::yield();
    // A dump still running writes to a channel that is still open.
    FILE* cpu = ChannelFile(Channel::kCpu);
    ASSERT_NE(cpu, nullptr);
    std::fputs("#1\r\n", cpu);
    EXPECT_FALSE(stopped.load());
  });
  while (!held) std::this_thread::yield();
  std::thread stopper([&] {
    StopProfiler();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stopped.load());
  release = true;
  dump.join();
  stopper.join();
  for (int c = 0; c < int(Channel::kCount); ++c) EXPECT_EQ(ChannelFile(Channel(c)), nullptr) << c;
  EXPECT_EQ(testing::ReadFileBytes(dir + "/cpu.txt"), "#1\r\n");
}

// Marker capture is attached once per registration and withdrawn by every
// stop, whatever the mode became in between.
TEST(MarkerAttachment, RestartsAndModeChangesNeverStackRegistrations) {
  EngineDouble& engine = EngineDouble::Instance();
  PluginLoad(engine.Interfaces());
  engine.AnnounceCategory(1, "Scripts");
  const UnityProfilerMarkerDesc* m = engine.AnnounceMarker("BehaviourUpdate", 1);
  for (int round = 0; round < 5; ++round) {
    StartProfiler(nullptr, false, 1, false, false);
    StartProfiler(nullptr, false, 1, false, false);  // again, without a stop
    EXPECT_EQ(engine.MarkerEventCallbacks(m), 1u);
    StartProfiler(nullptr, false, 0, false, false);  // idle now
    StopProfiler();
    EXPECT_EQ(engine.MarkerEventCallbacks(m), 0u) << "round " << round;
    EXPECT_FALSE(Session().markerCaptureActive.load());
  }
  // One engine event, one call: the marker does not nest under itself.
  StartProfiler(nullptr, false, 1, false, false);
  StartProfiler(nullptr, false, 1, false, false);
  engine.Emit(m, 0);
  engine.Emit(m, 1);
  CallNode* root = MainRecord()->sampleTree.root;
  ASSERT_EQ(root->live->children.size(), 2u);  // the overhead node and the marker
  for (auto& [key, node] : root->live->children) {
    if (node->kind != kKindRegion) continue;
    EXPECT_EQ(node->live->count1, 1u);
    EXPECT_TRUE(node->live->children.empty());
  }
  StopProfiler();
}

TEST(StopProfiling, ClosesEveryChannel) {
  const std::string dir = testing::MakeTempDir("zym-stop-all");
  StartProfiler(nullptr, false, 0, false, false);
  Session().managedCaptureActive = true;  // so that the GC and Memory channels open too
  for (int c = 0; c < int(Channel::kCount); ++c) {
    const std::string path = dir + "/" + std::to_string(c) + ".txt";
    if (OpenChannel(Channel(c), path.c_str()); ChannelFile(Channel(c)) == nullptr) {
      ReplaceChannel(Channel(c), path.c_str());
    }
    ASSERT_NE(ChannelFile(Channel(c)), nullptr) << "channel " << c;
  }
  StopProfiler();
  for (int c = 0; c < int(Channel::kCount); ++c) EXPECT_EQ(ChannelFile(Channel(c)), nullptr) << "channel " << c;
}

}  // namespace
}  // namespace zym
