// The IL2CPP name builder and its cache, the runtime services and agent
// threads, against the IL2CPP double inside the process.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "agent/base/session.h"
#include "agent/managed/runtime_binding.h"
#include "agent/platform/platform.h"
#include "testing/agent_loader.h"

namespace zym {
namespace {

class Il2cppNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.ok());
    ASSERT_TRUE(lib_.Bind("double_class", klass_));
    ASSERT_TRUE(lib_.Bind("double_method", method_));
    ASSERT_TRUE(lib_.Bind("double_nested_class", nested_));
    ASSERT_TRUE(lib_.Bind("double_count", count_));
    Session().mainThreadId.store(platform::CurrentThreadId());
    ASSERT_TRUE(RequestRuntimeBind(path_.c_str(), true));
  }
  static uint64_t Id(void* m) { return uint64_t(uintptr_t(m)); }

  std::string path_ = testing::ExecutableDir() + "/" + ZYM_IL2CPP_DOUBLE_FILE;
  testing::LoadedLibrary lib_{path_};
  void* (*klass_)(const char*, const char*) = nullptr;
  void* (*method_)(void*, const char*) = nullptr;
  void* (*nested_)(void*, const char*) = nullptr;
  int (*count_)(const char*) = nullptr;
};

TEST_F(Il2cppNames, NamespaceClassAndMethodBuiltOnceAndCached) {
  void* bare = method_(klass_("", "Player"), "Move");
  void* inGame = method_(klass_("Game", "Player"), "Move");
  void* noNamespace = method_(klass_(nullptr, "Enemy"), "Think");
  std::string name;
  ASSERT_TRUE(RuntimeMethodFullName(Id(bare), true, &name));  // the signature flag is ignored
  EXPECT_EQ(name, "Player:Move");
  ASSERT_TRUE(RuntimeMethodFullName(Id(inGame), false, &name));
  EXPECT_EQ(name, "Game.Player:Move");
  ASSERT_TRUE(RuntimeMethodFullName(Id(noNamespace), false, &name));
  EXPECT_EQ(name, "Enemy:Think");
  const int lookups = count_("names");
  std::string again;
  ASSERT_TRUE(RuntimeMethodFullName(Id(inGame), false, &again));
  EXPECT_EQ(again, "Game.Player:Move");
  EXPECT_EQ(count_("names"), lookups);  // from the cache
  EXPECT_FALSE(RuntimeMethodFullName(0, false, &name));
  const MethodServices& s = RuntimeMethodServices();
  EXPECT_STREQ(s.className(s.methodClass(inGame)), "Player");
  EXPECT_STREQ(s.classNamespace(s.methodClass(inGame)), "Game");
  EXPECT_STREQ(s.methodName(inGame), "Move");
}

// Named as Mono names them, so that one game's trees agree on both
// runtimes: the declaring classes outward, the outermost's namespace.
TEST_F(Il2cppNames, NestedClassesAreNamedLikeMono) {
  void* holder = klass_("St", "Holder");
  void* nest = nested_(holder, "Nest");
  void* deeper = nested_(nest, "Deeper");
  void* topLevel = nested_(klass_("", "Top"), "Inner");
  const std::pair<void*, const char*> cases[] = {
      {method_(nest, "M"), "St.Holder/Nest:M"},
      {method_(deeper, "N"), "St.Holder/Nest/Deeper:N"},
      {method_(topLevel, "O"), "Top/Inner:O"},
  };
  for (const auto& [m, expected] : cases) {
    std::string name;
    ASSERT_TRUE(RuntimeMethodFullName(Id(m), false, &name)) << expected;
    EXPECT_EQ(name, expected);
  }
  // The filter sees the outer namespace too.
  const MethodServices& s = RuntimeMethodServices();
  ClearMethodFiltersForTesting();
  AddFilterText("St", uint32_t(FilterList::kNamespaceInclude));
  EXPECT_TRUE(PassesMethodFilter(0, cases[0].first, s));
  EXPECT_TRUE(PassesMethodFilter(0, cases[1].first, s));
  EXPECT_FALSE(PassesMethodFilter(0, cases[2].first, s));
  ClearMethodFiltersForTesting();
}

TEST_F(Il2cppNames, AnAgentThreadIsAttachedBeforeItsFirstCallAndDetachedWhenItEnds) {
  void* m = method_(klass_("Game", "Boss"), "Roar");
  std::thread([&] {
    std::string name;
    EXPECT_TRUE(RuntimeMethodFullName(Id(m), false, &name));
    EXPECT_EQ(name, "Game.Boss:Roar");
    int64_t used = 0, total = 0;
    EXPECT_TRUE(RuntimeHeapSizes(&used, &total));
    EXPECT_EQ(used, 5 << 20);
  }).join();
  EXPECT_EQ(count_("attach"), 1);
  EXPECT_EQ(count_("detach"), 1);
  EXPECT_EQ(count_("stranger"), 0);
}

}  // namespace
}  // namespace zym
