#include "agent/managed/method_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zym {
namespace {

// A method double: the "runtime" answers from this struct and counts calls.
struct FakeMethod {
  const char* ns;
  const char* klass;
  const char* name;
  const FakeMethod* outer = nullptr;  // the declaring class of a nested one
};
int gLookups = 0;
const void* MethodClass(const void* m) {
  ++gLookups;
  return m;
}
const char* Namespace(const void* c) {
  ++gLookups;
  return static_cast<const FakeMethod*>(c)->ns;
}
const char* ClassName(const void* c) {
  ++gLookups;
  return static_cast<const FakeMethod*>(c)->klass;
}
const char* MethodName(const void* m) {
  ++gLookups;
  return static_cast<const FakeMethod*>(m)->name;
}
const void* Nesting(const void* c) {
  ++gLookups;
  return static_cast<const FakeMethod*>(c)->outer;
}
const MethodServices kServices{MethodClass, Namespace, ClassName, MethodName, Nesting};
// A nested class reports no namespace of its own, as Mono does.
const FakeMethod kHolder{"St", "Holder", "X"};
const FakeMethod kDeeper{"", "Holder2", "X", &kHolder};

struct FilterCase {
  const char* title;
  std::vector<std::pair<const char*, uint32_t>> filters;
  FakeMethod method;
  bool passes;
};

// The lists are process-wide: each case starts without any.
class FilterLists : public ::testing::Test {
 protected:
  void SetUp() override { ClearMethodFiltersForTesting(); }
  void TearDown() override { ClearMethodFiltersForTesting(); }
};
class MethodFilter : public FilterLists, public ::testing::WithParamInterface<FilterCase> {};
using MethodFilterLookups = FilterLists;
using MethodFilterThreads = FilterLists;

TEST_P(MethodFilter, IncludeThenExclude) {
  const FilterCase& c = GetParam();
  for (const auto& [text, list] : c.filters) AddFilterText(text, list);
  EXPECT_EQ(PassesMethodFilter(0, &c.method, kServices), c.passes);
  // Only managed methods can pass.
  EXPECT_FALSE(PassesMethodFilter(2, &c.method, kServices));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MethodFilter,
    ::testing::Values(
        FilterCase{"NoListsNothingPasses", {}, {"Game", "Player", "Update"}, false},
        FilterCase{"OnlyExcludeListNothingPasses", {{"Get", 4}}, {"Game", "Player", "Update"}, false},
        FilterCase{"EmptyNamespaceEntryIncludesAll", {{"", 1}}, {"Any", "Thing", "Run"}, true},
        FilterCase{"NamespacePrefix", {{"Gam", 1}}, {"Game.AI", "Brain", "Think"}, true},
        FilterCase{"PrefixLongerThanValue", {{"GameLogic", 1}}, {"Game", "Brain", "Think"}, false},
        FilterCase{"ClassIncludeAfterNamespaceMiss", {{"Other", 1}, {"Play", 2}}, {"Game", "Player", "Update"}, true},
        FilterCase{"MethodInclude", {{"Upd", 3}}, {"Game", "Player", "Update"}, true},
        FilterCase{"MethodExcludeWins", {{"Game", 1}, {"Up", 4}}, {"Game", "Player", "Update"}, false},
        FilterCase{"NamespaceExcludeBeatsClassInclude", {{"Player", 2}, {"Game.Debug", 5}},
                   {"Game.Debug", "Player", "Update"}, false},
        FilterCase{"NullNamespaceIsEmpty", {{"", 1}, {"G", 5}}, {nullptr, "Player", "Update"}, true},
        FilterCase{"ListSixIsIgnored", {{"", 6}}, {"Game", "Player", "Update"}, false},
        FilterCase{"CaseMatters", {{"game", 1}}, {"Game", "Player", "Update"}, false},
        FilterCase{"NestedClassInItsOuterNamespace", {{"St", 1}}, {"", "Nest", "M", &kHolder}, true},
        FilterCase{"TwiceNestedClassInTheOutermostNamespace", {{"St", 1}}, {"", "Nest", "M", &kDeeper}, true},
        FilterCase{"NestedClassExcludedByItsOuterNamespace", {{"Nest", 2}, {"St", 5}}, {"", "Nest", "M", &kHolder},
                   false},
        FilterCase{"NestedClassNameIsItsOwn", {{"Holder", 2}}, {"", "Nest", "M", &kHolder}, false}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.title); });

TEST_F(MethodFilterLookups, EachAnswerIsFetchedOnceAndOnlyWhenNeeded) {
  AddFilterText("Game", 1);
  AddFilterText("Game", 1);  // one entry
  AddFilterText("Dbg", 5);
  FakeMethod m{"Game", "Player", "Update"};
  gLookups = 0;
  EXPECT_TRUE(PassesMethodFilter(0, &m, kServices));
  // Class once, its declaring class once, namespace once (shared by
  // include and exclude); no class or method name since no list needs them.
  EXPECT_EQ(gLookups, 3);
}

TEST_F(MethodFilterLookups, MissingServicesMeanEmptyTexts) {
  AddFilterText("", 3);
  FakeMethod m{"Game", "Player", "Update"};
  EXPECT_TRUE(PassesMethodFilter(0, &m, MethodServices{nullptr, nullptr, nullptr, nullptr}));
  AddFilterText(nullptr, 1);
}

// AddFilter may come from any thread: two threads adding to the same lists
// while a third tests methods against them.
TEST_F(MethodFilterThreads, AddWhileOthersAddAndTest) {
  const MethodServices quiet{[](const void* m) { return m; },
                             [](const void* c) { return static_cast<const FakeMethod*>(c)->ns; },
                             [](const void* c) { return static_cast<const FakeMethod*>(c)->klass; },
                             [](const void* m) { return static_cast<const FakeMethod*>(m)->name; }};
  auto add = [](char tag) {
    for (int i = 0; i < 2000; ++i) {
      const std::string text = std::string(1, tag) + std::to_string(i);
      AddFilterText(text.c_str(), 1 + uint32_t(i % 5));
    }
  };
  std::thread a(add, 'a');
  std::thread b(add, 'b');
  const FakeMethod game{"Game", "Player", "Update"};
  for (int i = 0; i < 2000; ++i) EXPECT_FALSE(PassesMethodFilter(0, &game, quiet));
  a.join();
  b.join();
  // "b0" went to the namespace include list, "b3" to the method exclude list.
  const FakeMethod included{"b0q", "C", "M"};
  const FakeMethod excluded{"b0q", "C", "b3x"};
  EXPECT_TRUE(PassesMethodFilter(0, &included, quiet));
  EXPECT_FALSE(PassesMethodFilter(0, &excluded, quiet));
}

}  // namespace
}  // namespace zym
