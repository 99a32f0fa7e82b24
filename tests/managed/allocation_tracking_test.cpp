// Allocation recording inside the process, against stand-in runtime
// services: the trimmed and full paths, counting once, the sweep, the
// class table and the census text, and the shadow stacks' bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/calltree/profiling_record.h"
#include "agent/control/frame_trees.h"
#include "agent/managed/allocation_paths.h"
#include "agent/managed/allocation_tracking.h"
#include "agent/managed/object_map.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

// --- Paths ---------------------------------------------------------------------

// Frame i of a stack has key base + i.
struct Stack {
  FrameList frames;
  explicit Stack(uint32_t n, uint64_t base) {
    for (uint32_t i = 0; i < n; ++i) {
      CallNode probe(base + i, kKindMethod, 0);
      AppendFrame(frames, probe);
    }
  }
  ~Stack() {
    for (CallNode* n : frames.nodes) delete n;
  }
};

std::set<uint64_t> gPassing;
std::vector<uint64_t> gTested;
bool Passes(const CallNode& frame, void*) {
  gTested.push_back(frame.key);
  return gPassing.count(frame.key) != 0;
}

// The frame indices from the root's child down to leaf.
std::vector<int> PathOf(const CallNode* leaf, uint64_t base) {
  std::vector<int> out;
  for (const CallNode* n = leaf; n != nullptr && n->parent != nullptr; n = n->parent) out.insert(out.begin(), int(n->key - base));
  return out;
}

struct TrimCase {
  const char* name;
  uint32_t n;
  std::vector<int> passing;
  std::vector<int> path;    // outermost first
  std::vector<int> tested;  // in the order tested
};

class TrimmedPaths : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimmedPaths, KeepTheOuterFramesAndEndAtTheCut) {
  const TrimCase& c = GetParam();
  const uint64_t base = 0x1000;
  Stack s(c.n, base);
  gPassing.clear();
  gTested.clear();
  for (int i : c.passing) gPassing.insert(base + uint64_t(i));
  CallTree tree;
  CallNode* leaf = TrimmedAllocationPath(tree, s.frames, Passes, nullptr);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(PathOf(leaf, base), c.path);
  std::vector<int> tested;
  for (uint64_t k : gTested) tested.push_back(int(k - base));
  EXPECT_EQ(tested, c.tested);
  EXPECT_LE(c.path.size(), 10u);
}

std::vector<int> Range(int from, int downTo) {
  std::vector<int> v;
  for (int i = from; i >= downTo; --i) v.push_back(i);
  return v;
}
std::vector<int> Cat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimmedPaths,
    ::testing::Values(TrimCase{"NoFrames", 0, {}, {}, {}},
                      TrimCase{"ThreeFramesNoneTested", 3, {0, 1, 2}, {2, 1, 0}, {}},
                      TrimCase{"FiveFramesInnermostNeverTested", 5, {0}, Range(4, 0), {1}},
                      TrimCase{"TwentyFramesCutAtTen", 20, {10}, Range(19, 10), Range(16, 10)},
                      TrimCase{"ThirtyFramesNonePasses", 30, {}, Cat(Range(29, 26), Range(5, 0)), Range(26, 1)},
                      TrimCase{"ThirtyFramesCutAtFiveSkipsTheMiddle", 30, {5, 2}, Cat(Range(29, 26), Range(10, 5)),
                               Range(26, 5)},
                      TrimCase{"ThirtyFramesOuterPassWins", 30, {20, 5}, Range(29, 20), Range(26, 20)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FullPaths, RunFromTheOutermostFrameToTheInnermost) {
  const uint64_t base = 0x2000;
  Stack s(30, base);
  CallTree tree;
  CallNode* leaf = FullAllocationPath(tree, s.frames);
  EXPECT_EQ(PathOf(leaf, base), Range(29, 0));
  Stack none(0, base);
  EXPECT_EQ(FullAllocationPath(tree, none.frames), tree.root);
  // The same stack again ends at the same leaf.
  EXPECT_EQ(FullAllocationPath(tree, s.frames), leaf);
}

// --- Recording against stand-in services ------------------------------------------

struct FakeObject {
  uint32_t size;
  std::atomic<bool> alive{true};
};
std::vector<uint64_t> gStack;  // innermost first
std::vector<uint32_t> gFreedHandles;

uint32_t FakeSize(RtObject* o) { return static_cast<FakeObject*>(o)->size; }
void FakeWalk(ProfilingRecord& r) {
  for (uint64_t m : gStack) {
    r.frameProbe.live->Init(m, 0, kKindMethod);
    AppendFrame(r.frames, r.frameProbe);
  }
}
uint32_t FakeTrack(RtObject* o) { return uint32_t(reinterpret_cast<uintptr_t>(o) & 0xFFFFFFF) | 1; }
bool FakeAlive(const AllocationRecord&, uint64_t address) {
  return reinterpret_cast<FakeObject*>(uintptr_t(address))->alive;
}
void FakeUntrack(uint32_t h) { gFreedHandles.push_back(h); }

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    Session().mainThreadId.store(platform::CurrentThreadId());
    AllocationServices s;
    s.objectSize = FakeSize;
    s.walk = FakeWalk;
    s.track = FakeTrack;
    s.alive = FakeAlive;
    s.untrack = FakeUntrack;
    SetAllocationServicesForTesting(s);
    record_ = MainRecord();
    ASSERT_NE(record_, nullptr);
    gFreedHandles.clear();
  }
  void TearDown() override {
    // Nothing of a test stays in the map for the next.
    for (FakeObject& o : objects_) o.alive = false;
    RequestSweep();
    RunPendingSweep();
    Session().prEnabled.store(false);
    SetAllocationServicesForTesting({});
  }
  // The cumulative tree's node along the given method keys (outermost
  // first); null when there is none.
  CallNode* Cumulative(const std::vector<uint64_t>& path) {
    CallNode* n = record_->cumulativeAllocTree.root;
    for (uint64_t k : path) {
      auto it = n->live->children.find(uint32_t(k));
      if (it == n->live->children.end()) return nullptr;
      n = it->second;
    }
    return n;
  }
  ProfilingRecord* record_ = nullptr;
  FakeObject objects_[8] = {{24}, {24}, {132}, {40}, {8}, {8}, {8}, {8}};
  ProfilingRecord* OtherThreadsRecord() {
    ProfilingRecord* r = nullptr;
    std::thread([&] { r = RecordFor(platform::CurrentThreadId()); }).join();
    return r;
  }
};

TEST_F(Recording, AnObjectIsCountedOnceAtItsLeafAndTheSweepTakesTheDeadOff) {
  gStack = {0x3003, 0x3002, 0x3001};  // 0x3001 outermost
  const auto classA = reinterpret_cast<RtClass*>(uintptr_t(0xA0));
  RecordAllocation(*record_, &objects_[0], classA);
  RecordAllocation(*record_, &objects_[0], classA);  // reported twice
  RecordAllocation(*record_, &objects_[1], classA);
  CallNode* leaf = Cumulative({0x3001, 0x3002, 0x3003});
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->live->value1, 48u);
  EXPECT_EQ(leaf->live->count1, 2u);
  // Only the leaf is counted.
  EXPECT_EQ(Cumulative({0x3001, 0x3002})->live->count1, 0u);

  objects_[0].alive = false;
  RunPendingSweep();  // nothing due yet
  EXPECT_EQ(leaf->live->count2, 2u);
  RequestSweep();
  RunPendingSweep();
  EXPECT_EQ(leaf->live->value2, 24u);
  EXPECT_EQ(leaf->live->count2, 1u);
  EXPECT_EQ(leaf->live->value1, 48u);
  EXPECT_EQ(leaf->live->count1, 2u);
  EXPECT_EQ(gFreedHandles.size(), 1u);
  EXPECT_EQ(TablesOf(*record_).objects.count(uintptr_t(&objects_[0])), 0u);
}

// A run of allocations from one stack reuses its paths, but never across
// a different stack, nor across a roll, after which the path must be
// touched again for the next roll to write it.
TEST_F(Recording, RepeatedStacksReuseTheirPathsOnlyWhileNeitherTreeRolled) {
  const auto klass = reinterpret_cast<RtClass*>(uintptr_t(0xD0));
  auto frameNode = [&](const std::vector<uint64_t>& path) {
    CallNode* n = record_->frameAllocTree.root;
    for (uint64_t k : path) n = n->live->children.at(uint32_t(k));
    return n;
  };
  auto rollFrameTree = [&] {
    LockHold tree(record_->treeLock);
    ClearTouched(record_->frameAllocTree.root);
    Roll(record_->frameAllocTree.root, false);
  };
  gStack = {0x7102, 0x7101};
  RecordAllocation(*record_, &objects_[4], klass);
  gStack = {0x7101};  // the outer part of the same stack: a leaf of its own
  RecordAllocation(*record_, &objects_[5], klass);
  gStack = {0x7102, 0x7101};
  RecordAllocation(*record_, &objects_[6], klass);
  EXPECT_EQ(Cumulative({0x7101, 0x7102})->live->count1, 2u);
  EXPECT_EQ(Cumulative({0x7101})->live->count1, 1u);
  rollFrameTree();
  CallNode* leaf = frameNode({0x7101, 0x7102});
  EXPECT_EQ(leaf->snapshot->count1, 2u);
  rollFrameTree();  // the frame end of a frame without allocations
  RecordAllocation(*record_, &objects_[7], klass);
  rollFrameTree();
  EXPECT_EQ(leaf->snapshot->count1, 1u);
  EXPECT_TRUE(frameNode({0x7101})->snapshot->touched);
  EXPECT_EQ(Cumulative({0x7101, 0x7102})->live->count1, 3u);
}

TEST_F(Recording, AnAddressReusedAfterItsObjectDiedCountsTheNewObject) {
  gStack = {0x4001};
  const auto klass = reinterpret_cast<RtClass*>(uintptr_t(0xB0));
  RecordAllocation(*record_, &objects_[2], klass);
  // Reported again with no collection between: the same object.
  RecordAllocation(*record_, &objects_[2], klass);
  // Dead in a collection, and its address handed out again before the
  // collection's sweep ran.
  objects_[2].alive = false;
  RequestSweep();
  RecordAllocation(*record_, &objects_[2], klass);
  CallNode* leaf = Cumulative({0x4001});
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->live->count1, 2u);
  EXPECT_EQ(leaf->live->count2, 1u);
  EXPECT_EQ(leaf->live->value2, 132u);
}

TEST_F(Recording, WithoutAStackWalkNothingIsRecorded) {
  SetAllocationServicesForTesting({});
  gStack = {0x5001};
  RecordAllocation(*record_, &objects_[3], reinterpret_cast<RtClass*>(uintptr_t(0xC0)));
  EXPECT_EQ(Cumulative({0x5001}), nullptr);
  EXPECT_EQ(TablesOf(*record_).objects.count(uintptr_t(&objects_[3])), 0u);
}

TEST_F(Recording, ThreeThreadsRecordIntoTheSharedRecordWhileSweepsAndFrameEndsRun) {
  // Under ThreadSanitizer this is the check that allocations on other
  // threads, the sweep and the frame end (roll, then the writer on its own
  // thread) do not race.
  ProfilingRecord* shared = OtherThreadsRecord();
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(shared, record_);
  gStack = {0xA002, 0xA001};
  constexpr int kPerThread = 2000;
  std::vector<std::vector<FakeObject>> made(3);
  for (auto& v : made) {
    v = std::vector<FakeObject>(kPerThread);
    for (FakeObject& o : v) o.size = 16;
  }
  std::atomic<int> running{3};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (FakeObject& o : made[size_t(t)]) RecordAllocation(*shared, &o, reinterpret_cast<RtClass*>(uintptr_t(0xE0)));
      --running;
    });
  }
  // The main thread kills half of what is made, sweeps and ends frames.
  for (int frame = 0; running.load() > 0 || frame < 3; ++frame) {
    for (auto& v : made)
      for (size_t i = 0; i < v.size(); i += 2) v[i].alive = false;
    RequestSweep();
    RunPendingSweep();
    FinishFrameTrees(frame);
  }
  for (std::thread& t : threads) t.join();
  RequestSweep();
  RunPendingSweep();
  FinishFrameTrees(1000);
  CallNode* leaf = shared->cumulativeAllocTree.root->live->children.at(0xA001)->live->children.at(0xA002);
  EXPECT_EQ(leaf->live->count1, 3u * kPerThread);
  EXPECT_EQ(leaf->live->count2, 3u * kPerThread / 2);
  EXPECT_EQ(leaf->live->value2, 16u * 3 * kPerThread / 2);
  // Nothing of these stays for the next test.
  for (auto& v : made)
    for (FakeObject& o : v) o.alive = false;
  RequestSweep();
  RunPendingSweep();
  EXPECT_EQ(leaf->live->count2, 0u);
}

// IL2CPP reports frames innermost first, each frame information beginning
// with the method handle.
std::vector<uint64_t> gIl2cppFrames;
void FakeIl2cppWalk(void (*fn)(const void*, void*), void* user) {
  for (uint64_t m : gIl2cppFrames) {
    const void* info[3] = {reinterpret_cast<const void*>(uintptr_t(m)), nullptr, nullptr};
    fn(info, user);
  }
}
void Il2cppStyleWalk(ProfilingRecord& r) { FakeIl2cppWalk(Il2cppFrameCallback, &r); }

TEST_F(Recording, TheIl2cppFrameCallbackBuildsTheStackInTheRuntimesOrder) {
  AllocationServices s;
  s.objectSize = FakeSize;
  s.walk = Il2cppStyleWalk;  // and no liveness service: no sweep
  SetAllocationServicesForTesting(s);
  gIl2cppFrames = {0xB003, 0xB002, 0xB001};
  RecordAllocation(*record_, &objects_[3], reinterpret_cast<RtClass*>(uintptr_t(0xF0)));
  EXPECT_EQ(record_->frames.fill, 3u);
  EXPECT_EQ(record_->frames.nodes[0]->key, 0xB003u);
  EXPECT_EQ(record_->frames.nodes[2]->key, 0xB001u);
  CallNode* leaf = Cumulative({0xB001, 0xB002, 0xB003});
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->live->value1, 40u);
  CallNode* frameLeaf = record_->frameAllocTree.root->live->children.at(0xB001)->live->children.at(0xB002);
  EXPECT_EQ(frameLeaf->live->children.at(0xB003)->live->count1, 1u);
  // No frame information or no record: nothing appended.
  Il2cppFrameCallback(nullptr, record_);
  const void* info[1] = {nullptr};
  Il2cppFrameCallback(info, nullptr);
  EXPECT_EQ(record_->frames.fill, 3u);
  // Without liveness a collection sweeps nothing, and an address the
  // runtime hands out again is a new object.
  RequestSweep();
  RunPendingSweep();
  EXPECT_EQ(leaf->live->count2, 1u);
  RecordAllocation(*record_, &objects_[3], reinterpret_cast<RtClass*>(uintptr_t(0xF0)));
  EXPECT_EQ(leaf->live->count1, 2u);
  EXPECT_EQ(leaf->live->count2, 1u);
  // Left in the map for good without liveness: taken out for the next test.
  TablesOf(*record_).objects.erase(uintptr_t(&objects_[3]));
}

const char* FakeClassName(uint64_t klass) { return klass == 0xD0 ? "Bullet" : klass == 0xD1 ? "Byte[]" : "?"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) out.push_back(text.substr(at, end - at));
  EXPECT_EQ(at, text.size()) << "every line ends in CR LF";
  return out;
}

TEST_F(Recording, TheCensusListsLiveObjectsPerDumpAndPersistentEntriesKeepGrowing) {
  gStack = {0x6002, 0x6001};
  Session().prEnabled.store(true);
  RecordAllocation(*record_, &objects_[0], reinterpret_cast<RtClass*>(uintptr_t(0xD0)));
  RecordAllocation(*record_, &objects_[2], reinterpret_cast<RtClass*>(uintptr_t(0xD1)));
  const uint32_t cumulative = Cumulative({0x6001, 0x6002})->NodeNumber();
  // The frame tree's leaf: its own node.
  CallNode* frameLeaf = record_->frameAllocTree.root->live->children.at(0x6001)->live->children.at(0x6002);
  const uint32_t frame = frameLeaf->NodeNumber();
  ASSERT_NE(frame, cumulative);
  auto expect = [&](uint32_t node, const char* klass, uint32_t bytes, uint32_t count) {
    return std::to_string(node) + "," + klass + "," + std::to_string(bytes) + "," + std::to_string(count);
  };
  std::vector<std::string> first = Lines(BuildCensus(7, FakeClassName));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "#7");
  auto has = [](const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  EXPECT_TRUE(has(first, expect(cumulative, "Bullet", 24, 1)));
  EXPECT_TRUE(has(first, expect(cumulative, "Byte[]", 132, 1)));
  EXPECT_TRUE(has(first, expect(frame, "Bullet", 24, 1)));
  // One dies, one more is made: the live census shrinks to what lives,
  // the persistent entries count every allocation since the start.
  objects_[2].alive = false;
  RequestSweep();
  RunPendingSweep();
  RecordAllocation(*record_, &objects_[1], reinterpret_cast<RtClass*>(uintptr_t(0xD0)));
  std::vector<std::string> second = Lines(BuildCensus(8, FakeClassName));
  EXPECT_EQ(second[0], "#8");
  EXPECT_TRUE(has(second, expect(cumulative, "Bullet", 48, 2)));
  EXPECT_FALSE(has(second, expect(cumulative, "Byte[]", 132, 1)));
  for (const std::string& l : second) EXPECT_EQ(l.find(std::to_string(cumulative) + ",Byte[]"), std::string::npos) << l;
  EXPECT_TRUE(has(second, expect(frame, "Bullet", 48, 2)));
  EXPECT_TRUE(has(second, expect(frame, "Byte[]", 132, 1)));
}

// --- Shadow stacks -------------------------------------------------------------------

RtMethod* M(uintptr_t k) { return reinterpret_cast<RtMethod*>(k); }

TEST(ShadowStacks, StayBoundedAndResynchroniseAtTheLeaveOfAnOuterMethod) {
  Session().mainThreadId.store(platform::CurrentThreadId());
  const uint32_t before = ShadowDepthForTesting();
  // A leave of a method entered before recording began changes nothing.
  ShadowPush(M(0x7001));
  ShadowPop(M(0x7999));
  EXPECT_EQ(ShadowDepthForTesting(), before + 1);
  // Two enters whose leaves never come go with their caller's leave.
  ShadowPush(M(0x7002));
  ShadowPush(M(0x7003));
  ShadowPush(M(0x7004));
  ShadowPop(M(0x7002));
  EXPECT_EQ(ShadowDepthForTesting(), before + 1);
  ShadowPop(M(0x7001));
  EXPECT_EQ(ShadowDepthForTesting(), before);
  // Endless recursion: recorded up to the bound, the rest only counted,
  // and every leave pairs up again.
  for (uint32_t i = 0; i < kMaxShadowDepth + 100; ++i) ShadowPush(M(0x8000));
  EXPECT_EQ(ShadowDepthForTesting(), before + kMaxShadowDepth + 100);
  for (uint32_t i = 0; i < kMaxShadowDepth + 100; ++i) ShadowPop(M(0x8000));
  EXPECT_EQ(ShadowDepthForTesting(), before);
}

TEST(ShadowStacks, TheWalkerListsTheInnermostFrameFirst) {
  Session().mainThreadId.store(platform::CurrentThreadId());
  ProfilingRecord* r = MainRecord();
  for (uintptr_t k : {0x9001, 0x9002, 0x9003}) ShadowPush(M(k));
  r->frames.fill = 0;
  WalkShadowStack(*r);
  ASSERT_GE(r->frames.fill, 3u);
  EXPECT_EQ(r->frames.nodes[0]->key, 0x9003u);
  EXPECT_EQ(r->frames.nodes[1]->key, 0x9002u);
  EXPECT_EQ(r->frames.nodes[2]->key, 0x9001u);
  for (uintptr_t k : {0x9003, 0x9002, 0x9001}) ShadowPop(M(k));
  // Another thread's stack is its own, and not kept without MultiThread.
  std::thread([] { ShadowPush(M(0x9100)); EXPECT_EQ(ShadowDepthForTesting(), 0u); }).join();
}

}  // namespace
}  // namespace zym
