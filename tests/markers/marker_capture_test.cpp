#include "agent/markers/marker_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent/calltree/call_node.h"
#include "agent/calltree/sample_stack.h"
#include "agent/control/entry.h"
#include "agent/base/session.h"
#include "agent/base/setup_config.h"
#include "agent/control/session_control.h"
#include "agent/markers/category_tables.h"
#include "testing/engine_double.h"

namespace zym {
namespace {

using testing::EngineDouble;

class MarkerAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    // Announced before the plug-in loads: the engine replays markers to a
    // late create-marker callback, but not categories.
    early_ = engine_.AnnounceMarker("Early.Marker", 1);
    PluginLoad(engine_.Interfaces());
    engine_.AnnounceCategory(0, "Render");
    engine_.AnnounceCategory(1, "Scripts");
    engine_.AnnounceCategory(5, "FileIO");
  }
  size_t Callbacks(const UnityProfilerMarkerDesc* d) { return engine_.MarkerEventCallbacks(d); }
  EngineDouble& engine_ = EngineDouble::Instance();
  const UnityProfilerMarkerDesc* early_ = nullptr;
};

TEST_F(MarkerAttach, SampleModeAttachesSelectedMarkersOnly) {
  const auto* render = engine_.AnnounceMarker("Camera.Render", 0);
  const auto* clear = engine_.AnnounceMarker("Camera.ClearScreen", 0);
  const auto* script = engine_.AnnounceMarker("Update.Script", 1);
  const auto* file = engine_.AnnounceMarker("File.Read", 5);
  const auto* unknown = engine_.AnnounceMarker("Mystery", 99);
  const auto* unnamed = engine_.AnnounceMarker(nullptr, 0);
  EXPECT_TRUE(IsCategoryExcludedById(5));

  EXPECT_FALSE(StartProfiler(nullptr, false, 1, false, false));
  EXPECT_EQ(Callbacks(render), 1u);
  EXPECT_EQ(Callbacks(clear), 0u);
  EXPECT_EQ(Callbacks(script), 1u);
  EXPECT_EQ(Callbacks(file), 0u);
  EXPECT_EQ(Callbacks(unknown), 1u);
  EXPECT_EQ(Callbacks(unnamed), 1u);  // a nameless "Render" marker matches no excluding fragment
  EXPECT_EQ(Callbacks(early_), 1u);   // category 1 was unknown when it was replayed

  // A marker announced now joins only at the next start.
  const auto* late = engine_.AnnounceMarker("Physics.Simulate", 1);
  EXPECT_EQ(Callbacks(late), 0u);
  StopProfiler();
  EXPECT_EQ(Callbacks(render), 0u);
  StartProfiler(nullptr, false, 1, false, false);
  EXPECT_EQ(Callbacks(late), 1u);
  EXPECT_EQ(Callbacks(render), 1u);
}

TEST_F(MarkerAttach, OtherModesAttachNothing) {
  const auto* render = engine_.AnnounceMarker("Camera.Render", 0);
  for (auto [deep, capture] : {std::pair{false, 0}, {true, 0}, {true, 1}}) {
    StartProfiler(nullptr, deep, uint8_t(capture), false, false);
    EXPECT_EQ(Callbacks(render), 0u);
    EXPECT_FALSE(Session().markerCaptureActive.load());
  }
}

TEST_F(MarkerAttach, NullDescriptorsAreIgnored) {
  OnCreateCategory(nullptr, nullptr);
  OnCreateMarker(nullptr, nullptr);
  engine_.AnnounceCategory(7, nullptr);
  const auto* m = engine_.AnnounceMarker("InNamelessCategory", 7);
  StartProfiler(nullptr, false, 1, false, false);
  EXPECT_EQ(Callbacks(m), 1u);
}

TEST_F(MarkerAttach, AnExcludedCategoryAnnouncedAgainStaysExcluded) {
  engine_.AnnounceCategory(5, "FileIO");
  engine_.AnnounceCategory(5, "Scripts");  // the first name stays
  const auto* file = engine_.AnnounceMarker("File.Read", 5);
  StartProfiler(nullptr, false, 1, false, false);
  EXPECT_TRUE(IsCategoryExcludedById(5));
  EXPECT_EQ(Callbacks(file), 0u);
}

TEST_F(MarkerAttach, FirstNameOfACategoryIdStays) {
  engine_.AnnounceCategory(0, "Scripts");  // id 0 is already "Render"
  const auto* clear = engine_.AnnounceMarker("Camera.ClearScreen", 0);
  StartProfiler(nullptr, false, 1, false, false);
  EXPECT_EQ(Callbacks(clear), 0u);
}

// Engine threads announce while the main thread walks the attached set.
TEST(MarkerAnnouncements, EightThreadsDuringStart) {
  EngineDouble& engine = EngineDouble::Instance();
  PluginLoad(engine.Interfaces());
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  constexpr int kPerThread = 200;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        engine.AnnounceCategory(uint16_t(100 + t), t % 2 ? "Scripts" : "FileIO");
        engine.AnnounceMarker(("M" + std::to_string(t) + "." + std::to_string(i)).c_str(), uint16_t(100 + t));
      }
    });
  }
  go = true;
  for (int i = 0; i < 50; ++i) StartProfiler(nullptr, false, 1, false, false);
  for (auto& th : threads) th.join();
  // Odd threads announce "Scripts" markers (all selected), even ones "FileIO".
  StartProfiler(nullptr, false, 1, false, false);
  const auto attached = AttachedMarkers();
  EXPECT_EQ(attached.size(), size_t(4 * kPerThread));
  // However many starts saw it, each marker carries the callback once.
  for (const UnityProfilerMarkerDesc* m : attached) ASSERT_EQ(engine.MarkerEventCallbacks(m), 1u) << m->name;
}

}  // namespace
}  // namespace zym

namespace zym {
namespace {

class MarkerEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginLoad(engine_.Interfaces());
    engine_.AnnounceCategory(0, "Render");
    a_ = engine_.AnnounceMarker("Camera.Render", 0);
    b_ = engine_.AnnounceMarker("Camera.Render", 0);  // same name, other id
    c_ = engine_.AnnounceMarker("Culling", 0);
    StartProfiler(nullptr, false, 1, false, false);
  }
  static uint64_t CurrentKey() {
    const CallNode* n = CurrentSampleNode();
    return n == nullptr ? 0 : n->key;
  }
  EngineDouble& engine_ = EngineDouble::Instance();
  const UnityProfilerMarkerDesc *a_, *b_, *c_;
};

TEST_F(MarkerEvents, BeginAndEndNestAsEmittedOnTheMainThread) {
  engine_.Emit(a_, 0);
  const CallNode* nodeA = CurrentSampleNode();
  ASSERT_NE(nodeA, nullptr);
  EXPECT_EQ(nodeA->kind, uint32_t(kKindRegion));
  std::string name;
  ASSERT_TRUE(NodeName(*nodeA, &name));
  EXPECT_EQ(name, "Camera.Render");
  engine_.Emit(c_, 0);
  EXPECT_EQ(CurrentSampleNode()->parent, nodeA);
  engine_.Emit(c_, 1);
  EXPECT_EQ(CurrentSampleNode(), nodeA);
  engine_.Emit(a_, 1);
  EXPECT_EQ(CurrentKey(), 0u);

  // The same marker id keeps its key; another id of the same name does not.
  engine_.Emit(a_, 0);
  EXPECT_EQ(CurrentSampleNode(), nodeA);
  engine_.Emit(a_, 1);
  engine_.Emit(b_, 0);
  EXPECT_NE(CurrentKey(), nodeA->key);
  engine_.Emit(b_, 1);
}

// An engine marker's name is cut to 200 bytes, like every other name.
TEST_F(MarkerEvents, ALongMarkerNameIsCutTo200Bytes) {
  const std::string longName = "Camera.Render" + std::string(69995, 'm');
  // Announced after the start, so delivered here as the engine would.
  const UnityProfilerMarkerDesc* marker = engine_.AnnounceMarker(longName.c_str(), 0);
  OnMarkerEvent(marker, kUnityProfilerMarkerEventTypeBegin, 0, nullptr, nullptr);
  ASSERT_NE(CurrentSampleNode(), nullptr);
  std::string name;
  ASSERT_TRUE(NodeName(*CurrentSampleNode(), &name));
  EXPECT_EQ(name, longName.substr(0, 200));
  OnMarkerEvent(marker, kUnityProfilerMarkerEventTypeEnd, 0, nullptr, nullptr);
}

TEST_F(MarkerEvents, WorkerThreadsOtherTypesAndStoppedSessionsChangeNothing) {
  engine_.Emit(a_, 0);
  const uint64_t open = CurrentKey();
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      engine_.Emit(c_, 0);
      engine_.Emit(a_, 1);
    }
  });
  worker.join();
  EXPECT_EQ(CurrentKey(), open);
  EXPECT_TRUE(CurrentSampleNode()->live->children.empty()) << "a worker's event reached the tree";
  engine_.Emit(c_, kUnityProfilerMarkerEventTypeSingle);
  engine_.Emit(c_, 7);
  EXPECT_EQ(CurrentKey(), open);
  OnMarkerEvent(nullptr, 0, 0, nullptr, nullptr);
  engine_.Emit(a_, 1);
  StopProfiler();
  // Detached: the engine no longer calls; a stray call is dropped too.
  OnMarkerEvent(a_, 0, 0, nullptr, nullptr);
  EXPECT_EQ(CurrentKey(), 0u);
}

// "stack_detail" picks the table pair when the plug-in loads: 0 none, 2
// the detailed pair, anything else (or nothing) the default one.
struct StackDetailCase {
  const char* setting;
  CategoryTablePair pair;
};
class StackDetail : public ::testing::TestWithParam<StackDetailCase> {};

TEST_P(StackDetail, PicksTheTablePairAtPluginLoad) {
  if (GetParam().setting != nullptr) ::setenv("ZYM_STACK_DETAIL", GetParam().setting, 1);
  // The store reads the environment once, at its first use: in a fresh
  // process, this load.
  SetupConfig::ReloadForTesting();
  PluginLoad(EngineDouble::Instance().Interfaces());
  EXPECT_EQ(CategoryTablesInUse(), GetParam().pair);
}

INSTANTIATE_TEST_SUITE_P(Settings, StackDetail,
                         ::testing::Values(StackDetailCase{nullptr, CategoryTablePair::kDefault},
                                           StackDetailCase{"0", CategoryTablePair::kNone},
                                           StackDetailCase{"1", CategoryTablePair::kDefault},
                                           StackDetailCase{"2", CategoryTablePair::kDetail},
                                           StackDetailCase{"x", CategoryTablePair::kDefault}));

}  // namespace
}  // namespace zym
