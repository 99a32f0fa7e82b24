// The push and pop rules of the sample tree, custom samples by name and by
// id, registered samples, and the refusals at the exports.
#include "agent/instrumentation/custom_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "agent/calltree/name_keys.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/background_writer.h"
#include "agent/base/channels.h"
#include "agent/control/frame_end.h"
#include "agent/control/frame_trees.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "testing/capture_files.h"

#include "include/zym.h"

namespace zym {
namespace {

// The sample clock reads this: one tick per microsecond.
int64_t gNow = 0;
int64_t FakeCounter() { return gNow; }

// Drives the sample tree on a clock the test moves by hand, so every expected time is an exact
// number. Time is charged only when a push or pop runs; moving the clock charges nothing by
// itself.
class Samples : public ::testing::Test {
 protected:
  // The counter is replaced before the start, and frequency and clock are set after it, so the
  // values below are in force when a test begins. At 1000000 ticks per second one tick reads back
  // as one unit of value1.
  void SetUp() override {
    SetSampleCounterForTesting(FakeCounter);
    StartProfiler(nullptr, false, 1, false, false);  // sample mode, no runtime
    Session().counterFrequency = 1000000;
    Session().sampleClock = 0;
    gNow = 0;
  }
  void TearDown() override { SetSampleCounterForTesting(nullptr); }

  static void At(int64_t t) { gNow = t; }
  static CallNode* Root() { return MainRecord()->sampleTree.root; }
  // Looks up without creating: null means the node was never made. Children are keyed by the low
  // 32 bits of the name key.
  static CallNode* Child(CallNode* parent, NameKey key) {
    auto& children = parent->live->children;
    auto it = children.find(uint32_t(key));
    return it == children.end() ? nullptr : it->second;
  }
  // Goes through InternName like the push exports do, so an overlong name finds the node its cut
  // form made.
  static CallNode* Child(CallNode* parent, const char* name) { return Child(parent, InternName(name)); }
  static CallNode* Current() { return CurrentSampleNode(); }
};

// Each push or pop charges the time since the previous one to the node current until then. A gets
// 10 to 30 and 70 to 100, 20 + 30 = 50; B gets 30 to 70, 40.
TEST_F(Samples, NestedPushesChargeExclusiveTimeAndCloseInOrder) {
  At(10);
  ZYMEnginePushSample("A");
  At(30);
  ZYMEnginePushSample("B");
  At(70);
  ZYMEnginePopSample();
  At(100);
  ZYMEnginePopSampleId();  // the same function under its second name

  CallNode* a = Child(Root(), "A");
  ASSERT_NE(a, nullptr);
  CallNode* b = Child(a, "B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->kind, uint32_t(kKindCustomSample));
  EXPECT_EQ(a->live->value1, 50u);  // before B opened and after it closed
  EXPECT_EQ(b->live->value1, 40u);
  EXPECT_EQ(a->live->count1, 1u);
  EXPECT_EQ(b->live->count1, 1u);
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(CustomSamplePushDepth(), 0u);
  EXPECT_EQ(Session().sampleClock, 100);
}

// SamplePush opens a node without raising the custom push depth, so the exported pop finds depth
// zero and returns before it reads the clock.
TEST_F(Samples, PopWithoutPushTouchesNothingNotEvenTheClock) {
  const NameKey marker = InternName("Camera.Render");
  At(10);
  SamplePush(marker, kKindRegion);  // an engine marker: no custom push depth
  At(50);
  ZYMEnginePopSample();
  EXPECT_EQ(Session().sampleClock, 10);
  CallNode* m = Child(Root(), marker);
  EXPECT_EQ(Current(), m);
  EXPECT_EQ(m->live->value1, 0u);
  At(80);
  ZYMEnginePushSample("A");
  // 80 - 10. Had the refused pop moved the clock to 50, only 30 would arrive here.
  EXPECT_EQ(m->live->value1, 70u);  // all the time since the marker opened
  EXPECT_EQ(Current(), Child(m, "A"));
}

// The exported pop passes the depth check, but the current node is a method, so it charges the
// time and lowers the depth without moving the current node.
TEST_F(Samples, ASamplePopCannotCloseAMethodEnteredInsideIt) {
  const NameKey method = 0x1234;
  At(0);
  ZYMEnginePushSample("S");
  CallNode* s = Current();
  At(10);
  SamplePush(method, kKindMethod);
  CallNode* m = Current();
  At(25);
  ZYMEnginePopSample();
  EXPECT_EQ(Current(), m);  // the method stays open and only receives time
  EXPECT_EQ(m->live->value1, 15u);
  EXPECT_EQ(CustomSamplePushDepth(), 0u);
  At(30);
  SamplePop(kKindMethod);
  EXPECT_EQ(Current(), s);  // S stays open until a method leave walks past it
  // 15 at the refused close plus 5 from 25 to 30. S keeps the 10 it had before the method was
  // entered.
  EXPECT_EQ(m->live->value1, 20u);
  EXPECT_EQ(s->live->value1, 10u);
}

// All four pushes happen at time 0, so the whole 40 goes to the innermost node, Marker, and the
// nodes closed along with it get nothing.
TEST_F(Samples, AMethodLeaveClosesEverySampleLeftOpenInsideIt) {
  const NameKey outer = 0x1000, method = 0x2000;
  SamplePush(outer, kKindMethod);
  CallNode* o = Current();
  SamplePush(method, kKindMethod);
  ZYMEnginePushSample("S");
  SamplePush(InternName("Marker"), kKindRegion);
  At(40);
  SamplePop(kKindMethod);
  EXPECT_EQ(Current(), o);  // marker, sample and method closed at once
  EXPECT_EQ(Child(Child(Child(o, method), "S"), "Marker")->live->value1, 40u);
  SamplePop(kKindMethod);
  EXPECT_EQ(Current(), nullptr);

  // A method leave with only samples open walks up to the root.
  ZYMEnginePushSample("T");
  ZYMEnginePushSample("U");
  SamplePop(kKindMethod);
  EXPECT_EQ(Current(), nullptr);
}

// A pop only tells method from non-method; it does not ask for the exact kind or name that was
// pushed.
TEST_F(Samples, MethodAndMarkerPopsCloseTheCurrentNodeOfTheirOwnSide) {
  // Both non-method: a marker pop closes a custom sample.
  ZYMEnginePushSample("S");
  SamplePop(kKindRegion);
  EXPECT_EQ(Current(), nullptr);
  // Both methods.
  SamplePush(0x10, kKindMethod);
  SamplePush(0x20, kKindMethod);
  // Closes 0x20 alone: a method leave stops at the nearest method, so 0x10 becomes current again.
  SamplePop(kKindMethod);
  EXPECT_EQ(Current(), Child(Root(), NameKey(0x10)));
}

TEST_F(Samples, IdsReuseOneNodeAndTheSameDigitsAsANameMakeASibling) {
  for (int i = 0; i < 2; ++i) {
    ZYMEnginePushSampleId(7);
    ZYMEnginePopSample();
  }
  ZYMEnginePushSample("7");
  ZYMEnginePopSample();

  CallNode* byName = Child(Root(), "7");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->live->count1, 1u);
  CallNode* byId = nullptr;
  // The key made for an id is not known here, so the node is found by elimination: the other
  // custom sample under the root. Names cannot tell the two apart, as both read "7".
  for (auto& [k, n] : Root()->live->children) {
    if (n != byName && n->kind == kKindCustomSample) byId = n;
  }
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(byId->live->count1, 2u);
  std::string a, b;
  ASSERT_TRUE(NodeName(*byId, &a));
  ASSERT_TRUE(NodeName(*byName, &b));
  EXPECT_EQ(a, "7");
  EXPECT_EQ(b, "7");
}

TEST_F(Samples, BadInputAtThePushExportsIsRefused) {
  const size_t before = Root()->live->children.size();
  ZYMEnginePushSample(nullptr);
  // Valid ids run from 0 to 131071, so 131072 is the first one refused at the top.
  for (int32_t id : {-1, 131072, INT32_MIN, INT32_MAX}) ZYMEnginePushSampleId(id);
  EXPECT_EQ(Root()->live->children.size(), before);
  EXPECT_EQ(CustomSamplePushDepth(), 0u);
  // Both ends of the range are accepted and left open on purpose: the depth of 2 is what the
  // worker's pops below must not lower.
  ZYMEnginePushSampleId(0);
  ZYMEnginePushSampleId(131071);
  EXPECT_EQ(CustomSamplePushDepth(), 2u);

  // Off the main thread nothing is recorded.
  std::thread([] {
    ZYMEnginePushSample("Worker");
    ZYMEnginePopSample();
    ZYMEnginePopSample();
    RegisterSample("FromWorker", nullptr);  // registration has no thread gate
    LogSample(0, 5000, 1);
  }).join();
  EXPECT_EQ(CustomSamplePushDepth(), 2u);
  EXPECT_EQ(Child(Root(), "Worker"), nullptr);
  EXPECT_EQ(Child(Root(), "FromWorker"), nullptr);
  // The same call the worker made, now on the main thread, creates the node. Logged time is
  // divided by 1000, so 5000 reads back as 5.
  LogSample(0, 5000, 1);
  EXPECT_EQ(Child(Root(), "FromWorker")->live->value1, 5u);
}

TEST_F(Samples, PushAndPopAreRefusedOutsideSampleAndCallTreeModes) {
  for (uint32_t mode : {uint32_t(kModeIdle), uint32_t(kModeAllocation), 3u}) {
    Session().mode = mode;
    ZYMEnginePushSample("A");
    ZYMEnginePushSampleId(3);
    EXPECT_EQ(CustomSamplePushDepth(), 0u) << mode;
  }
  Session().mode = kModeCallTree;
  ZYMEnginePushSample("A");
  EXPECT_EQ(CustomSamplePushDepth(), 1u);
  // The mode is switched directly, with A still open. The pop is refused by mode, not by depth,
  // which therefore stays at 1.
  Session().mode = kModeIdle;
  ZYMEnginePopSample();
  EXPECT_EQ(CustomSamplePushDepth(), 1u);
}

// The two 201-byte names differ only in their last byte, which the cut drops, so they and the
// 200-byte name all count on one node: 3.
TEST_F(Samples, NamesAreCutTo200BytesSoLongNamesShareANode) {
  std::string a(201, 'x'), b(201, 'x');
  b[200] = 'y';
  ZYMEnginePushSample(a.c_str());
  ZYMEnginePopSample();
  ZYMEnginePushSample(b.c_str());
  ZYMEnginePopSample();
  ZYMEnginePushSample(std::string(200, 'x').c_str());
  ZYMEnginePopSample();
  CallNode* n = Child(Root(), a.c_str());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->live->count1, 3u);
  std::string name;
  ASSERT_TRUE(NodeName(*n, &name));
  EXPECT_EQ(name, std::string(200, 'x'));
  // A very long name is read no further than the cut.
  std::string huge(1 << 20, 'z');
  EXPECT_EQ(InternName(huge.c_str()), InternName(std::string(200, 'z').c_str()));
}

// The frame end clears the current node but not the push depth. The late pop is therefore
// accepted, yet has no node to charge, and the 500 is lost to A.
TEST_F(Samples, ASampleLeftOpenAcrossASampleModeFrameEndIsCutOff) {
  ZYMEnginePushSample("A");
  FinishFrame(0);
  EXPECT_EQ(Current(), nullptr);
  At(500);
  ZYMEnginePopSample();  // only resets the clock and lowers the depth
  EXPECT_EQ(CustomSamplePushDepth(), 0u);
  EXPECT_EQ(Session().sampleClock, 500);
  EXPECT_EQ(Child(Root(), "A")->live->value1, 0u);
  ZYMEnginePushSample("B");
  EXPECT_EQ(Child(Root(), "B"), Current());
  // The finished frame may still be with the background writer; wait for it before the next test
  // starts a session.
  WaitForWriter();
}

// Unlike sample mode, a frame end here leaves the open nodes current, so B can still be popped
// three frames later.
TEST_F(Samples, ASampleLeftOpenAcrossCallTreeModeFramesKeepsCounting) {
  Session().mode = kModeCallTree;
  At(0);
  ZYMEnginePushSample("A");
  ZYMEnginePushSample("B");
  for (int f = 0; f < 3; ++f) {
    At(100 * (f + 1));
    FinishFrame(f);
  }
  CallNode* b = Current();
  ASSERT_EQ(b, Child(Child(Root(), "A"), "B"));
  At(1000);
  ZYMEnginePopSample();
  ZYMEnginePopSample();
  EXPECT_EQ(Current(), nullptr);
  // Frame ends may leave part of the time in the snapshot, which can be null, so only the sum is
  // fixed: B was current from 0 to 1000.
  EXPECT_EQ(b->live->value1 + (b->snapshot != nullptr ? b->snapshot->value1 : 0), 1000u);
  WaitForWriter();
}

class Registered : public Samples {};

TEST_F(Registered, ASampleHangsOffItsParentAndTakesItsTimeOutOfIt) {
  // The index is the order of registration: C is 0 and P is 1. A parent may be named before it is
  // registered itself.
  RegisterSample("C", "P");
  RegisterSample("P", nullptr);
  LogSample(1, 8000000, 1);
  // C gets 5000 with count 2, and P drops from 8000 to 3000. P's own count stays at 1.
  LogSample(0, 5000000, 2);
  CallNode* p = Child(Root(), "P");
  ASSERT_NE(p, nullptr);
  CallNode* c = Child(p, "C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(p->kind, uint32_t(kKindRegion));
  EXPECT_EQ(c->kind, uint32_t(kKindRegion));
  EXPECT_EQ(c->live->value1, 5000u);
  EXPECT_EQ(c->live->count1, 2u);
  EXPECT_EQ(p->live->value1, 3000u);
  EXPECT_EQ(p->live->count1, 1u);
  LogSample(0, 5000000, 1);
  EXPECT_EQ(p->live->value1, 0u);  // stops at zero
  EXPECT_EQ(Current(), nullptr);   // never moves the current sample node
}

TEST_F(Registered, TheFirstRegistrationFixesTheParentAndEveryCallTakesAnIndex) {
  RegisterSample("X", nullptr);
  RegisterSample("X", "Other");  // second index, same node, parent unchanged
  // A refused name still uses up index 2. If it did not, Y would sit at 2 and receive 3 instead of
  // 4.
  RegisterSample(nullptr, nullptr);
  RegisterSample("Y", nullptr);
  LogSample(0, 1000, 1);
  LogSample(1, 2000, 1);
  LogSample(2, 3000, 1);  // the refused name's index: ignored
  LogSample(3, 4000, 1);
  CallNode* x = Child(Root(), "X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->live->value1, 3u);
  EXPECT_EQ(x->live->count1, 2u);
  EXPECT_EQ(Child(Root(), "Other"), nullptr);
  EXPECT_EQ(Child(Root(), "Y")->live->value1, 4u);
}

TEST_F(Registered, AParentChainThatLoopsBackEnds) {
  RegisterSample("A", "B");
  RegisterSample("B", "C");
  RegisterSample("C", "A");
  LogSample(0, 1000, 1);
  // The loop is cut where it closes: C, met again after A, hangs off the root.
  CallNode* a = Child(Child(Child(Root(), "C"), "B"), "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->live->count1, 1u);
  // The shortest loop, a sample that is its own parent, also ends at the root. Its index is 3,
  // after A, B and C.
  RegisterSample("Self", "Self");
  LogSample(3, 1000, 1);
  EXPECT_EQ(Child(Root(), "Self")->live->count1, 1u);
}

TEST_F(Registered, OutOfRangeIndicesAndCallsBeforeAStartAreIgnored) {
  const size_t before = Root()->live->children.size();
  LogSample(0, 1000, 1);  // nothing registered yet
  RegisterSample("R", nullptr);
  // Only index 0 exists, so 1 is the first past the end. The unchanged child count also shows that
  // registering alone makes no node.
  for (int32_t index : {-1, 1, INT32_MAX}) LogSample(index, 1000, 1);
  EXPECT_EQ(Root()->live->children.size(), before);
  // Index 0 is valid by now, so only the cleared flag can refuse the next call.
  Session().started = false;
  LogSample(0, 1000, 1);
  EXPECT_EQ(Child(Root(), "R"), nullptr);
}

TEST_F(Samples, IdMapFileTruncatesBothFilesAndStartsTheKeyedForm) {
  const std::string dir = testing::MakeTempDir("zym-idmap");
  const std::string map = dir + "/map.txt", list = dir + "/list.txt";
  IdMapFile(map.c_str(), list.c_str());
  std::fputs("old", ChannelFile(Channel::kNodeIdMap));
  // The key must be set before the file is opened again, since opening is what writes the two-byte
  // keyed header. The same open drops "old", and the null second path closes the list channel.
  SetIdMapKey("k");
  IdMapFile(map.c_str(), nullptr);
  EXPECT_EQ(ChannelFile(Channel::kSampleIdList), nullptr);
  // Stopping closes the channels, so buffered bytes are in the files before they are read.
  StopProfiler();
  EXPECT_EQ(testing::ReadFileBytes(map), "\x42\x01");
  EXPECT_EQ(testing::ReadFileBytes(list), "");

  Session().started = false;
  IdMapFile((dir + "/late.txt").c_str(), nullptr);
  EXPECT_FALSE(testing::FileExists(dir + "/late.txt"));
}

}  // namespace
}  // namespace zym
