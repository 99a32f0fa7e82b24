// Method enter/leave capture on a real Mono runtime: the game's methods as
// nodes of the CPU channel's frame blocks, named in the node id map, for
// each CPU sub-mode; the kit's own methods, runtime wrappers, exceptions
// and a second managed thread.
#include <gtest/gtest.h>

#include "tests/managed/managed_game.h"

namespace zym::testing {
namespace {

const std::string A = "Game.Chain:A", B = "Game.Chain:B", C = "Game.Chain:C", D = "Game.Chain:D",
                  Spin = "Game.Chain:Spin";
const std::string AB = A + "/" + B, ABC = AB + "/" + C, ABCD = ABC + "/" + D;

struct SubModeCase {
  uint32_t subMode;
  bool allLevels;  // false: three levels only
};

class SubModes : public ManagedGame, public ::testing::WithParamInterface<SubModeCase> {};

TEST_P(SubModes, RecordTheChainAndLeaveTheKitOut) {
  const SubModeCase c = GetParam();
  StartRuntime(true);
  ASSERT_TRUE(StartSampleSession(c.subMode));
  ASSERT_TRUE(x_.MonoEnterLeave());  // Mono 6.8 has no method-invoke callbacks
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(Call("Chain", "A"));
    ASSERT_TRUE(Call("Chain", "WithSdk"));
    x_.SetFrameAtEnd(frame);
  }
  const auto frames = StopAndReadFrames();
  ASSERT_EQ(frames.size(), 3u);
  const FrameNodes& f = frames.at(2);
  ASSERT_TRUE(f.Has(A) && f.Has(AB) && f.Has(ABC)) << f.Dump();
  EXPECT_EQ(f.byPath.at(A).calls, 1u);
  if (c.allLevels) {
    EXPECT_TRUE(f.Has(ABCD));
    EXPECT_TRUE(f.Has(ABCD + "/" + Spin));
    EXPECT_TRUE(f.Has(ABC + "/" + Spin));
  } else {
    // D and everything below C are left out; their time is C's.
    EXPECT_TRUE(f.Containing(D).empty());
    EXPECT_TRUE(f.Containing(ABC + "/").empty());
    EXPECT_GT(f.byPath.at(ABC).micros, 200u);
  }
  // The kit's methods (and their P/Invoke wrappers) never become nodes; a
  // game method below them is recorded under the game method that called.
  EXPECT_TRUE(f.Containing("ZYMEngine").empty());
  EXPECT_TRUE(f.Has("Game.Chain:WithSdk/Game.Chain:Leaf"));
  // Nothing at all named through the warm-up's sample.
  for (const auto& [n, frame] : frames) EXPECT_TRUE(frame.Containing("-").empty());
}

INSTANTIATE_TEST_SUITE_P(EnterLeave, SubModes,
                         ::testing::Values(SubModeCase{0, false}, SubModeCase{1, true}, SubModeCase{2, true},
                                           SubModeCase{7, true}),
                         [](const auto& info) { return "SubMode" + std::to_string(info.param.subMode); });

TEST_F(ManagedGame, SubModeThreeCapturesNoMethodsAndWinProfileCpuThreeSwitchesOffForGood) {
  StartRuntime(true);
  ASSERT_TRUE(StartSampleSession(1));
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(0);
  x_.WinProfileCPU(3);
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(1);
  x_.WinProfileCPU(1);  // does not switch capture on again
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(2);
  auto frames = StopAndReadFrames();
  EXPECT_TRUE(frames[0].Has(ABCD));
  EXPECT_TRUE(frames[1].Containing("Game.").empty());
  EXPECT_TRUE(frames[2].Containing("Game.").empty());
}

TEST_F(ManagedGame, SubModeThreeAtStartInstallsNothing) {
  StartRuntime(true);
  ASSERT_TRUE(StartSampleSession(3));
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(0);
  auto frames = StopAndReadFrames();
  EXPECT_TRUE(frames[0].Containing("Game.").empty());
}

TEST_F(ManagedGame, AMethodThatThrowsThreeLevelsDownLeavesNoNodeOpen) {
  StartRuntime(true);
  ASSERT_TRUE(StartSampleSession(1));
  ASSERT_TRUE(Call("Thrower", "Top"));
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(0);
  const auto frames = StopAndReadFrames();
  const FrameNodes& f = frames.at(0);
  const std::string top = "Game.Thrower:Top";
  EXPECT_TRUE(f.Has(top + "/Game.Thrower:Middle"));
  // After runs once the exception is caught: under Top, not under the
  // methods the exception left.
  EXPECT_TRUE(f.Has(top + "/Game.Thrower:After"));
  EXPECT_TRUE(f.Containing("Middle/Game.Thrower:After").empty());
  EXPECT_TRUE(f.Has(ABCD));  // at the root, not under Top
}

TEST_F(ManagedGame, RuntimeWrappersAreLeftOutOnceNamed) {
  StartRuntime(true);
  ASSERT_TRUE(StartSampleSession(1));
  for (int frame = 0; frame < 3; ++frame) {
    void* args[2] = {&frame, &frame};
    ASSERT_TRUE(host_.Invoke(Method("Native", "Pair", 2), nullptr, args));
    x_.SetFrameAtEnd(frame);
  }
  auto frames = StopAndReadFrames();
  // The first frame records the runtime's invoke wrapper for this new
  // signature; the writer names it, and from then on capture leaves it out.
  EXPECT_FALSE(frames[0].Containing("(wrapper").empty()) << frames[0].Dump();
  EXPECT_TRUE(frames[2].Containing("(wrapper").empty()) << frames[2].Dump();
  EXPECT_TRUE(frames[2].Has("Game.Native:Pair/Game.Chain:Spin"));
}

TEST_F(ManagedGame, MethodsOfASecondManagedThreadAreIgnored) {
  StartRuntime(true);
  ASSERT_TRUE(StartSampleSession(1));
  ASSERT_TRUE(Call("Worker", "RunOnThread"));
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(0);
  auto frames = StopAndReadFrames();
  EXPECT_TRUE(frames[0].Containing("Game.Worker:Work").empty());
  EXPECT_TRUE(frames[0].Containing("Game.Worker:Body").empty());
  EXPECT_TRUE(frames[0].Has(ABCD));
}

TEST_F(ManagedGame, StopSwitchesCaptureOffAndANewSessionRecordsAgain) {
  StartRuntime(true);
  ASSERT_TRUE(StartSampleSession(1));
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(0);
  auto first = StopAndReadFrames();
  EXPECT_TRUE(first[0].Has(ABCD));
  ASSERT_TRUE(Call("Chain", "A"));  // no session: nothing recorded, no crash
  ASSERT_TRUE(StartSampleSession(1));
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(1);
  auto second = StopAndReadFrames();
  ASSERT_TRUE(second.count(1));
  EXPECT_TRUE(second[1].Has(ABCD)) << second[1].Dump();
  EXPECT_EQ(second[1].byPath[A].calls, 1u);  // one profiler, one push per call
}

TEST_F(ManagedGame, NamesReachTheMapWhileTheGameCollectsAndTheWriterIsBusy) {
  StartRuntime(true);
  ASSERT_TRUE(StartSampleSession(1));
  void* player = host_.NewObject(game_, "Game", "Player");
  for (int frame = 0; frame < 120; ++frame) {
    ASSERT_TRUE(host_.Invoke(Method("Player", "Update"), player));
    ASSERT_TRUE(host_.Invoke(Method("Player", "LateUpdate"), player));
    ASSERT_TRUE(Call("Garbage", "Churn"));
    if (frame % 10 == 0) {
      ASSERT_TRUE(Call("Garbage", "Collect"));
    }
    if (frame % 40 == 0) {
      ASSERT_TRUE(Call("Worker", "RunOnThread"));
    }
    x_.SetFrameAtEnd(frame);
  }
  auto frames = StopAndReadFrames();
  ASSERT_EQ(frames.size(), 120u);
  EXPECT_TRUE(frames[119].Has("Game.Player:Update/Game.Player:Move/Game.Physics:Step")) << frames[119].Dump();
  EXPECT_FALSE(frames[110].Containing("Game.Garbage:Collect").empty()) << frames[110].Dump();
  // Every node line of every frame has its name in the map.
  for (const auto& [n, frame] : frames) EXPECT_TRUE(frame.Containing("?").empty()) << n << "\n" << frame.Dump();
}

}  // namespace
}  // namespace zym::testing
