// Counters, find-or-add child, roll and clear touched, names and records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/calltree/call_node.h"
#include "agent/calltree/name_keys.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/calltree/tick_scale.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"

#include <sys/mman.h>

namespace zym {
namespace {

CallNode* Add(CallNode* parent, uint64_t key, uint32_t kind = kKindCustomSample) {
  CallNode probe(key, kind, 0);
  return FindOrAddChild(parent, &probe, false);
}

TEST(Counters, ArithmeticWrapsExceptSubtractValue) {
  CallNode n(1, kKindMethod, 0);
  NodeData& d = *n.live;
  d.value1 = 3;
  d.SubtractValue(10);
  EXPECT_EQ(d.value1, 0u);
  d.value1 = 10;
  d.SubtractValue(10);
  EXPECT_EQ(d.value1, 0u);  // "above", not "at least"
  d.value1 = 11;
  d.SubtractValue(10);
  EXPECT_EQ(d.value1, 1u);
  d.Release(5);
  EXPECT_EQ(d.value2, 0u - 5u);
  EXPECT_EQ(d.count2, 0xFFFFFFFFu);
  d.Reset();
  d.value1 = 0xFFFFFFFF;
  d.AddValue(2);
  EXPECT_EQ(d.value1, 1u);
  d.AddValues(7, 8);  // value2 += a, value1 += b
  EXPECT_EQ(d.value2, 7u);
  EXPECT_EQ(d.value1, 9u);
  d.Reset();
  d.AddSample(0);
  EXPECT_EQ(d.count1, 0u);
  d.AddSample(4);
  EXPECT_EQ(d.value1 + d.value2 + d.count1 + d.count2, 10u);
}

TEST(Counters, InitCountsOnlyPositiveValuesAndNegligibleAndEmptyFollowValues) {
  struct Case {
    uint32_t value;
    uint32_t count;
  };
  for (Case c : {Case{0, 0}, {1, 1}, {0x7FFFFFFF, 1}, {0x80000000, 0}, {0xFFFFFFFF, 0}}) {
    CallNode n(5, kKindRegion, c.value);
    EXPECT_EQ(n.live->count1, c.count) << c.value;
    EXPECT_EQ(n.live->count2, c.count) << c.value;
    EXPECT_EQ(n.live->value2, c.value);
    EXPECT_EQ(n.kind, uint32_t(kKindRegion));
  }
  struct Neg {
    uint32_t value1, value2;
    bool negligible, empty;
  };
  for (Neg c : {Neg{99, 0, true, false}, {100, 0, false, false}, {0, 1, false, false}, {0, 0, true, true}}) {
    NodeData d;
    d.value1 = c.value1;
    d.value2 = c.value2;
    EXPECT_EQ(d.IsNegligible(), c.negligible) << c.value1 << "," << c.value2;
    EXPECT_EQ(d.IsEmpty(), c.empty) << c.value1 << "," << c.value2;
  }
}

TEST(FindOrAddChild, FindsByShortKeyOnlyAndKeepsTheFirstKey) {
  CallTree tree;
  CallNode* first = Add(tree.root, 0x1'0000'0042, kKindMethod);
  first->live->value1 = 7;
  CallNode zeroProbe(0x2'0000'0042, kKindMethod, 0);
  CallNode* again = FindOrAddChild(tree.root, &zeroProbe, true);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->key, 0x1'0000'0042u);
  EXPECT_EQ(again->live->value1, 7u);  // merging a zero probe changes nothing
  EXPECT_EQ(tree.root->live->children.size(), 1u);
  EXPECT_EQ(tree.root->newChildKeys.size(), 1u);

  CallNode valued(0x42, kKindMethod, 5);
  FindOrAddChild(tree.root, &valued, true);
  EXPECT_EQ(first->live->value1, 12u);
  EXPECT_EQ(first->parent, tree.root);
  EXPECT_TRUE(first->live->touched);
  EXPECT_TRUE(tree.root->live->touched);
  EXPECT_EQ(FindOrAddChild(nullptr, &valued, false), nullptr);
  EXPECT_EQ(FindOrAddChild(tree.root, nullptr, false), nullptr);
}

TEST(Roll, SwapsTouchedBuffersAndBothBuffersKnowEveryChild) {
  CallTree tree;
  CallNode* a = Add(tree.root, 1);
  a->live->AddValue(30);
  Roll(tree.root, false);
  ASSERT_NE(a->snapshot, nullptr);
  EXPECT_EQ(a->snapshot->value1, 30u);
  EXPECT_EQ(a->live->value1, 0u);
  EXPECT_TRUE(tree.root->newChildKeys.empty());
  EXPECT_EQ(tree.root->live->children.size(), 1u);
  EXPECT_EQ(tree.root->snapshot->children.size(), 1u);
  EXPECT_EQ(a->snapshot->owner, a);

  // A child added in the next frame lands in both maps at the next roll.
  ClearTouched(tree.root);
  CallNode* b = Add(tree.root, 2);
  Roll(tree.root, false);
  EXPECT_EQ(tree.root->live->children.count(2), 1u);
  EXPECT_EQ(tree.root->snapshot->children.count(2), 1u);
  EXPECT_EQ(tree.root->snapshot->children.count(1), 1u);
  EXPECT_TRUE(b->snapshot->touched);
  EXPECT_FALSE(a->snapshot->touched);  // a was not reached this frame
}

TEST(Roll, AnUnvisitedRootStopsTheRollAboveVisitedNodes) {
  CallTree tree;
  CallNode* a = Add(tree.root, 1);
  CallNode* b = Add(a, 2);
  Roll(tree.root, false);
  ClearTouched(tree.root);
  // Capture reaches b's counters without going through the root.
  b->live->touched = true;
  b->live->AddValue(9);
  Roll(tree.root, false);
  EXPECT_EQ(b->live->value1, 9u);
  EXPECT_EQ(b->snapshot->value1, 0u);
  // A later frame that reaches the root carries b's time into its snapshot.
  Add(Add(tree.root, 1), 2);
  Roll(tree.root, false);
  EXPECT_EQ(b->snapshot->value1, 9u);
}

TEST(Roll, CarryKeepsCountingFromTheTotals) {
  CallTree tree;
  CallNode* a = Add(tree.root, 1, kKindMethod);
  a->live->AddSample(100);
  Roll(tree.root, true);
  EXPECT_EQ(a->live->value1, 100u);
  EXPECT_EQ(a->live->count2, 1u);
  Add(tree.root, 1, kKindMethod)->live->AddSample(50);
  Roll(tree.root, true);
  EXPECT_EQ(a->snapshot->value1, 150u);
  EXPECT_EQ(a->snapshot->count1, 2u);
  EXPECT_EQ(a->live->value1, 150u);
}

TEST(ClearTouched, ResetsTouchedSnapshotsOnly) {
  CallTree tree;
  CallNode* a = Add(tree.root, 1);
  CallNode* b = Add(a, 2);
  b->live->AddValue(5);
  Roll(tree.root, false);
  ClearTouched(b);  // b alone
  EXPECT_EQ(b->snapshot->value1, 0u);
  EXPECT_TRUE(a->snapshot->touched);
  ClearTouched(tree.root);
  EXPECT_FALSE(tree.root->snapshot->touched);
  EXPECT_FALSE(a->snapshot->touched);
  ClearTouched(nullptr);
}

// Pushes that are never popped nest without bound; the tree operations
// must not recurse down such a chain.
TEST(DeepTrees, RollClearAndDestroyAChainOfTwoHundredThousandNodes) {
  auto* tree = new CallTree;
  CallNode* n = tree->root;
  for (uint64_t i = 1; i <= 200000; ++i) n = Add(n, i);
  Roll(tree->root, false);
  EXPECT_TRUE(n->snapshot->touched);
  ClearTouched(tree->root);
  EXPECT_FALSE(n->snapshot->touched);
  delete tree;
}

// The roll and clear of a whole tree go through its touched lists; a tree
// whose root belongs to no tree is walked instead. Both must give the same
// buffers under any sequence a recorder, the frame end and the writer
// make: paths from the root or from a node left open, rolls with and
// without carry, frames whose clear is skipped, folds into the totals.
TEST(Roll, TouchedListsGiveWhatTheWalkGives) {
  CallTree listed, walked;
  walked.root->tree = nullptr;  // no lists, no child index: every call walks
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto compare = [](CallNode* a, CallNode* b) {
    std::vector<std::pair<CallNode*, CallNode*>> pending{{a, b}};
    while (!pending.empty()) {
      auto [x, y] = pending.back();
      pending.pop_back();
      ASSERT_EQ(x->live->touched, y->live->touched) << x->key;
      ASSERT_EQ(x->live->value1, y->live->value1) << x->key;
      ASSERT_EQ(x->snapshot == nullptr, y->snapshot == nullptr) << x->key;
      if (x->snapshot != nullptr) {
        ASSERT_EQ(x->snapshot->touched, y->snapshot->touched) << x->key;
        ASSERT_EQ(x->snapshot->value1, y->snapshot->value1) << x->key;
        ASSERT_EQ(x->snapshot->children.size(), y->snapshot->children.size()) << x->key;
      }
      ASSERT_EQ(x->totals.value1, y->totals.value1) << x->key;
      ASSERT_EQ(x->live->children.size(), y->live->children.size()) << x->key;
      for (auto& [k, child] : x->live->children) pending.push_back({child, y->live->children.at(k)});
    }
  };
  CallNode* openListed = listed.root;
  CallNode* openWalked = walked.root;
  for (int step = 0; step < 3000; ++step) {
    switch (next(8)) {
      case 0:  // a call-tree frame goes on below a node left open
        for (uint32_t depth = next(3) + 1, v = next(200); depth > 0; --depth) {
          const uint64_t key = next(6) + 1;
          openListed = Add(openListed, key);
          openWalked = Add(openWalked, key);
          openListed->live->AddValue(v);
          openWalked->live->AddValue(v);
        }
        break;
      case 1:
        openListed = listed.root;
        openWalked = walked.root;
        break;
      case 2:
      case 3: {
        const bool carry = next(4) == 0;
        Roll(listed.root, carry);
        Roll(walked.root, carry);
        break;
      }
      case 4:
        ClearTouched(listed.root);
        ClearTouched(walked.root);
        break;
      case 5:
        FoldTouchedIntoTotals(listed.root);
        FoldTouchedIntoTotals(walked.root);
        break;
      default: {  // a path from the root
        CallNode* a = listed.root;
        CallNode* b = walked.root;
        for (uint32_t depth = next(4) + 1, v = next(200); depth > 0; --depth) {
          const uint64_t key = next(5) + 1;
          a = Add(a, key);
          b = Add(b, key);
          a->live->AddValue(v);
          b->live->AddValue(v);
        }
      }
    }
    compare(listed.root, walked.root);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "at step " << step;
      return;
    }
  }
}

TEST(AppendFrame, ReusesFrameNodesFromWalkToWalk) {
  FrameList frames;
  CallNode probe(0, kKindMethod, 0);
  for (uint64_t k : {11, 12}) {
    probe.live->Init(k, 0, kKindMethod);
    AppendFrame(frames, probe);
  }
  CallNode* firstNode = frames.nodes[0];
  frames.fill = 0;
  probe.live->Init(13, 0, kKindRegion);
  AppendFrame(frames, probe);
  EXPECT_EQ(frames.fill, 1u);
  EXPECT_EQ(frames.nodes.size(), 2u);
  EXPECT_EQ(frames.nodes[0], firstNode);
  EXPECT_EQ(firstNode->key, 13u);
  EXPECT_EQ(firstNode->kind, uint32_t(kKindRegion));
  for (CallNode* f : frames.nodes) delete f;
}

TEST(Names, RootsMethodsAndKeysWithoutText) {
  CallTree tree;
  std::string name;
  ASSERT_TRUE(NodeName(*tree.root, &name));
  EXPECT_EQ(name, "[Root]");
  EXPECT_FALSE(NodeName(*Add(tree.root, 0xABC, kKindCustomSample), &name));
  EXPECT_FALSE(NodeName(*Add(tree.root, 0xABD, kKindMethod), &name));
  SetMethodNameFunction([](uint64_t method, std::string* out) {
    *out = "Game.Player:Update" + std::to_string(method);
    return true;
  });
  ASSERT_TRUE(NodeName(*Add(tree.root, 7, kKindMethod), &name));
  EXPECT_EQ(name, "Game.Player:Update7");
  SetMethodNameFunction(nullptr);

  const NameKey key = InternName("Physics");
  EXPECT_EQ(InternName("Physics"), key);
  EXPECT_NE(InternName("Physic"), key);
  EXPECT_EQ(InternName(nullptr), 0u);
  ASSERT_TRUE(NodeName(*Add(tree.root, key, kKindLua), &name));
  EXPECT_EQ(name, "Physics");

  // Keys of their own making are named but not interned.
  const NameKey own = NewNamedKey("Physics");
  EXPECT_NE(own, key);
  EXPECT_FALSE(EnterKeyName(own, "again"));
  ASSERT_TRUE(KeyName(own, &name));
  EXPECT_EQ(name, "Physics");
}

// Two readable pages and a third that faults on any access: a name may
// end at the last byte before it.
class GuardedPages {
 public:
  static constexpr size_t kPage = 4096;
  GuardedPages() {
    void* p = mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED && mprotect(static_cast<char*>(p) + 2 * kPage, kPage, PROT_NONE) == 0) base_ = static_cast<char*>(p);
  }
  ~GuardedPages() {
    if (base_ != nullptr) munmap(base_, 3 * kPage);
  }
  char* base() const { return base_; }
  // text copied so that its NUL sits `end` bytes before the guard page.
  const char* Place(const std::string& text, size_t end) const {
    char* at = base_ + 2 * kPage - end - text.size() - 1;
    std::memcpy(at, text.c_str(), text.size() + 1);
    return at;
  }

 private:
  char* base_ = nullptr;
};

// The main thread's cache reads a name sixteen bytes at a time: it must
// give InternName's key for every length, for bytes of every value, for
// names that are prefixes of one another, and wherever the name lies
// against a page that cannot be read, as well as after the cache has grown.
TEST(Names, TheMainThreadCacheGivesInternNamesKeyEverywhere) {
  GuardedPages pages;
  ASSERT_NE(pages.base(), nullptr);
  std::string all;  // every byte but NUL
  for (size_t i = 0; i < 300; ++i) all.push_back(char(1 + (i * 37) % 255));
  std::vector<std::string> names;
  for (size_t n : {0, 1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 40, 41, 46, 47, 48, 49, 63, 64, 65, 199, 200, 201, 300}) {
    std::string text = all.substr(0, n);
    names.push_back(text);
    if (n > 0) {
      text.back() = char(text.back() == '\x7f' ? '\x80' : '\x7f');  // the same but for its last byte
      names.push_back(text);
    }
  }
  std::vector<NameKey> keys;
  for (const std::string& text : names) keys.push_back(InternName(text.c_str()));
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (names[i].substr(0, kMaxNameBytes) != names[j].substr(0, kMaxNameBytes)) {
        ASSERT_NE(keys[i], keys[j]) << i << " " << j;
      }
    }
  }
  // Ending at the guard page, and so that the name crosses from the first
  // page into the second at every offset a sixteen-byte read can meet.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < names.size(); ++i) {
      for (size_t end = 0; end < 64; ++end) {
        ASSERT_EQ(InternNameOnMainThread(pages.Place(names[i], end)), keys[i]) << names[i].size() << " " << end;
      }
      for (size_t start = 1; start <= 64; ++start) {
        if (names[i].size() + 1 < start) continue;
        char* at = pages.base() + GuardedPages::kPage - start;
        std::memcpy(at, names[i].c_str(), names[i].size() + 1);
        ASSERT_EQ(InternNameOnMainThread(at), keys[i]) << names[i].size() << " " << start;
      }
    }
  }
  // Enough names for the cache to grow several times, looked up again
  // after it has.
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back((i % 3 == 0 ? std::string(60, 'L') : "Game.Stage") + std::to_string(i));
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& text : many) ASSERT_EQ(InternNameOnMainThread(text.c_str()), InternName(text.c_str())) << text;
  }
  EXPECT_EQ(InternNameOnMainThread(nullptr), 0u);
}

TEST(Records, MainThreadHasSlotZeroAndEveryOtherThreadSharesSlotOne) {
  Session().mainThreadId = platform::CurrentThreadId();
  ProfilingRecord* main = RecordFor(platform::CurrentThreadId());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(MainRecord(), main);
  EXPECT_TRUE(main->IsMain());
  EXPECT_EQ(RecordInSlot(1), nullptr);

  ProfilingRecord* first = nullptr;
  ProfilingRecord* second = nullptr;
  uint32_t firstThread = 0;
  std::thread([&] {
    first = RecordFor(platform::CurrentThreadId());
    firstThread = platform::CurrentThreadId();
  }).join();
  std::thread([&] { second = RecordFor(platform::CurrentThreadId()); }).join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, RecordInSlot(1));
  EXPECT_EQ(first->threadId, firstThread);
  EXPECT_FALSE(first->IsMain());

  // Each record starts with the overhead leaf under its sample tree's root.
  ASSERT_NE(main->overhead, nullptr);
  EXPECT_EQ(main->overhead->kind, uint32_t(kKindOverhead));
  EXPECT_EQ(main->overhead->parent, main->sampleTree.root);
  std::string name;
  ASSERT_TRUE(NodeName(*main->overhead, &name));
  EXPECT_EQ(name, "ZymOverhead");
  EXPECT_EQ(main->frameAllocTree.treeType, 0u);
  EXPECT_EQ(main->cumulativeAllocTree.treeType, 1u);
  EXPECT_TRUE(main->cumulativeAllocTree.writeAllCounters);
  EXPECT_EQ(main->sampleTree.treeType, 2u);
}

// Records and names are made from several threads at once.
TEST(Records, ConcurrentLookupsAndInterningAgree) {
  Session().mainThreadId = platform::CurrentThreadId();
  ProfilingRecord* seen[4] = {};
  NameKey keys[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = std::thread([&, i] {
      seen[i] = RecordFor(platform::CurrentThreadId());
      keys[i] = InternName("Shared");
    });
  }
  ProfilingRecord* main = MainRecord();
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(keys[i], keys[0]);
  }
  EXPECT_NE(main, seen[0]);
}

}  // namespace
}  // namespace zym

namespace zym {
namespace {

// The hot path's reciprocal must give exactly the truncated quotient, and
// its carry what the 128-bit product gives.
TEST(TickScale, AgreesWithTheDividingConversionEverywhere) {
  // Below a megahertz the dividing conversion is used as it is.
  const int64_t frequencies[] = {999999, 1000000, 1000001, 10000000, 1000000000, 2994234117, 3000000000, 4100000037};
  const int64_t limit = INT64_MAX / 1000000;
  for (int64_t f : frequencies) {
    TickScale scale;
    SetTickScale(scale, f);
    std::vector<int64_t> ticks = {0, 1, f - 1, f, f + 1, 3 * f - 1, limit - 1, limit, limit + 1, -1, -f, INT64_MAX / 2};
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      ticks.push_back(int64_t(x % uint64_t(i % 2 == 0 ? 100 * f : limit)));
    }
    for (int64_t t : ticks) {
      ASSERT_EQ(ScaleTicksToMicros(scale, t), TicksToMicros(t, f)) << f << " " << t;
      int64_t carry = -1;
      const int64_t micros = ScaleTicksToMicros(scale, t, &carry);
      const int64_t used = int64_t((__int128)micros * f / 1000000);
      ASSERT_EQ(carry, t > used ? t - used : 0) << f << " " << t;
    }
  }
}

// The clock is read again after the push and the pop have done their
// work, so the agent's own time is charged to no node: with a counter that
// advances on every read, a node gets only the time between the pair.
int64_t gTicks = 0;
int64_t TickOnEveryRead() { return gTicks += 1000; }

TEST(SampleClock, TheAgentsOwnWorkIsChargedToNobody) {
  Session().mainThreadId = platform::CurrentThreadId();
  Session().counterFrequency = 1000000;
  SetSampleCounterForTesting(TickOnEveryRead);
  Session().sampleClock = gTicks;
  const NameKey key = InternName("Timed");
  for (int i = 0; i < 3; ++i) {
    SamplePush(key, kKindCustomSample);
    SamplePop(kKindCustomSample);
  }
  SetSampleCounterForTesting(nullptr);
  const CallNode* node = MainRecord()->sampleTree.root->live->children.at(uint32_t(key));
  EXPECT_EQ(node->live->value1, 3000u);  // one read apart: 1000 us per pair
  EXPECT_EQ(node->live->count1, 3u);
}

// Intervals shorter than a microsecond still add up: what a charge leaves
// below a microsecond starts the next interval early.
int64_t gNanos = 0;
int64_t TickThreeHundredNanos() { return gNanos += 300; }

TEST(SampleClock, SubMicrosecondIntervalsAddUpToTheirRealTime) {
  Session().mainThreadId = platform::CurrentThreadId();
  Session().counterFrequency = 1000000000;
  SetSampleCounterForTesting(TickThreeHundredNanos);
  const NameKey parent = InternName("Parent"), child = InternName("Child");
  SamplePush(parent, kKindCustomSample);
  const int64_t start = gNanos;
  for (int i = 0; i < 1000; ++i) {
    SamplePush(child, kKindCustomSample);
    SamplePop(kKindCustomSample);
  }
  SamplePop(kKindCustomSample);
  const int64_t charged = gNanos - start;  // every read advanced the clock
  SetSampleCounterForTesting(nullptr);
  const CallNode* p = MainRecord()->sampleTree.root->live->children.at(uint32_t(parent));
  const CallNode* c = p->live->children.at(uint32_t(child));
  // The agent's own reads take half of the ticks; the rest is charged.
  const int64_t micros = int64_t(p->live->value1) + int64_t(c->live->value1);
  EXPECT_NEAR(double(micros), double(charged / 2) / 1000.0, 1.0);
  EXPECT_GT(c->live->value1, 0u);
}

}  // namespace
}  // namespace zym
