// The runtime services bound to a real Mono runtime, driven inside the
// process: names asked for from agent threads the runtime never saw (the
// tree writer's case) while the game collects garbage, the method filter's
// services, and the managed heap record of the frame end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/base/channels.h"
#include "agent/control/frame_end.h"
#include "agent/base/background_writer.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/managed/method_filter.h"
#include "agent/managed/runtime_backend.h"
#include "agent/managed/runtime_binding.h"
#include "agent/platform/platform.h"
#include "testing/capture_files.h"
#include "testing/mono_host.h"

namespace zym {
namespace {

using testing::MonoHost;

class RuntimeServices : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = testing::ManagedFixtureDir();
    // No P/Invoke reaches the agent here: it is linked into the test.
    ASSERT_TRUE(host_.Start(testing::MonoRuntimePath(), ""));
    ASSERT_NE(host_.LoadAssembly(bin + "/UnityEngine.dll"), nullptr);
    ASSERT_NE(host_.LoadAssembly(bin + "/ZYMWrapper_Windows.dll"), nullptr);
    game_ = host_.LoadAssembly(bin + "/Assembly-CSharp.dll");
    ASSERT_NE(game_, nullptr);
    Session().mainThreadId.store(platform::CurrentThreadId());
    // The bind is once per process; each test starts without one.
    ForgetRuntimeBindForTesting();
  }
  void* Method(const char* cls, const char* name, int params = 0) {
    void* m = host_.FindMethod(game_, "Game", cls, name, params);
    EXPECT_NE(m, nullptr) << name;
    return m;
  }
  MonoHost& host_ = testing::TheMonoHost();
  void* game_ = nullptr;
};

TEST_F(RuntimeServices, AgentThreadsGetNamesWithoutCallingTheRuntime) {
  ASSERT_TRUE(RequestRuntimeBind(host_.runtimePath().c_str(), false));
  const std::vector<std::pair<void*, std::string>> named = {
      {Method("Chain", "A"), "Game.Chain:A"},
      {Method("Player", "Update"), "Game.Player:Update"},
      {Method("Physics", "Step", 1), "Game.Physics:Step"},
  };
  // Resolved on the main thread, as capture does at a method's first node.
  for (const auto& [m, expected] : named) NoteMethodName(uint64_t(uintptr_t(m)));
  void* neverNamed = Method("Chain", "B");
  std::atomic<bool> stop{false};
  std::atomic<int> lookups{0}, wrong{0};
  // Threads the runtime has never seen, as the tree writer's is. A runtime
  // call from one would abort the process; a collection would have to stop
  // it if it were attached.
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      std::string name;
      while (!stop.load()) {
        for (const auto& [m, expected] : named) {
          if (!RuntimeMethodFullName(uint64_t(uintptr_t(m)), false, &name) || name != expected) ++wrong;
          ++lookups;
        }
        if (RuntimeMethodFullName(uint64_t(uintptr_t(neverNamed)), false, &name)) ++wrong;
        if (RuntimeMethodFullName(uint64_t(uintptr_t(neverNamed)), true, &name)) ++wrong;
      }
    });
  }
  void* churn = Method("Garbage", "Churn");
  void* collect = Method("Garbage", "Collect");
  for (int frame = 0; frame < 300; ++frame) {
    ASSERT_TRUE(host_.Invoke(churn, nullptr));
    if (frame % 10 == 0) {
      ASSERT_TRUE(host_.Invoke(collect, nullptr));
    }
  }
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_GT(lookups.load(), 300);
  EXPECT_EQ(wrong.load(), 0);
  // The main thread may always ask the runtime.
  std::string name;
  ASSERT_TRUE(RuntimeMethodFullName(uint64_t(uintptr_t(neverNamed)), true, &name));
  EXPECT_EQ(name, "Game.Chain:B ()");
}

TEST_F(RuntimeServices, TheMethodFilterSeesTheRuntimesNames) {
  ASSERT_TRUE(RequestRuntimeBind(host_.runtimePath().c_str(), false));
  const MethodServices& s = RuntimeMethodServices();
  ASSERT_NE(s.methodClass, nullptr);
  void* update = Method("Player", "Update");
  const void* klass = s.methodClass(update);
  EXPECT_STREQ(s.className(klass), "Player");
  EXPECT_STREQ(s.classNamespace(klass), "Game");
  EXPECT_STREQ(s.methodName(update), "Update");
  ClearMethodFiltersForTesting();
  AddFilterText("Game", uint32_t(FilterList::kNamespaceInclude));
  AddFilterText("Upd", uint32_t(FilterList::kMethodExclude));
  EXPECT_FALSE(PassesMethodFilter(0, update, s));
  EXPECT_TRUE(PassesMethodFilter(0, Method("Chain", "A"), s));
  // A nested class is in its outermost declaring class's namespace, which
  // is how the runtime names it too.
  void* nested = Method("Chain/Nest", "M");
  EXPECT_STREQ(s.classNamespace(s.methodClass(nested)), "");
  EXPECT_TRUE(PassesMethodFilter(0, nested, s));
  std::string name;
  ASSERT_TRUE(RuntimeMethodFullName(uint64_t(uintptr_t(nested)), false, &name));
  EXPECT_EQ(name, "Game.Chain/Nest:M");
  std::string composed;
  ASSERT_TRUE(ComposeMethodName(s, uint64_t(uintptr_t(nested)), &composed));
  EXPECT_EQ(composed, name);  // what a runtime without full names gets
  ClearMethodFiltersForTesting();
}

TEST_F(RuntimeServices, MemoryRecordEveryThirtiethFrameFromTheRuntimesHeap) {
  const std::string dir = testing::MakeTempDir("zym-memory");
  // Call-tree mode: managed capture on, so that the Memory channel opens.
  ASSERT_TRUE(StartProfiler(host_.runtimePath().c_str(), true, 1, false, false));
  OpenChannel(Channel::kMemory, (dir + "/memory.txt").c_str());
  void* churn = Method("Garbage", "Churn");
  for (int f = 0; f <= 60; ++f) {
    ASSERT_TRUE(host_.Invoke(churn, nullptr));
    FinishFrame(f);
  }
  WaitForWriter();
  StopProfiler();
  const std::vector<std::string> lines = testing::CrlfLines(testing::ReadFileBytes(dir + "/memory.txt"));
  ASSERT_EQ(lines.size(), 12u);
  for (int block = 0; block < 3; ++block) {
    EXPECT_EQ(lines[block * 4], "#" + std::to_string(block * 30));
    EXPECT_EQ(lines[block * 4 + 1], "1,101,0,0");
    const std::string used = lines[block * 4 + 2], unused = lines[block * 4 + 3];
    ASSERT_EQ(used.rfind("2,102,0,", 0), 0u) << used;
    ASSERT_EQ(unused.rfind("2,103,0,", 0), 0u) << unused;
    EXPECT_GT(std::stoi(used.substr(8)), 0);  // kilobytes in use
    EXPECT_GE(std::stoi(unused.substr(8)), 0);
  }
}

TEST_F(RuntimeServices, HeapSizesNeedABoundRuntime) {
  int64_t used = 0, total = 0;
  EXPECT_FALSE(RuntimeHeapSizes(&used, &total));
  ASSERT_TRUE(RequestRuntimeBind(host_.runtimePath().c_str(), false));
  ASSERT_TRUE(RuntimeHeapSizes(&used, &total));
  EXPECT_GT(used, 0);
  EXPECT_GE(total, used);
  EXPECT_FALSE(RuntimeHeapSizes(nullptr, &total));
}

}  // namespace
}  // namespace zym
