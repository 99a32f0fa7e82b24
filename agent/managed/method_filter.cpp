#include "agent/managed/method_filter.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zym {
namespace {

using FilterSet = std::set<std::string>;

// Index 1 to 5; a list exists once something was added to it.
std::unique_ptr<FilterSet> gLists[6];

// AddFilter may come from the kit's own thread while another adds or a
// writer tests a method: the lists are read and changed only under this
// leaf lock. Never freed: a runtime thread may still test at exit.
std::mutex& ListsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

const FilterSet* List(FilterList l) { return gLists[size_t(l)].get(); }

bool BeginsWithAny(const FilterSet& list, std::string_view value) {
  for (const std::string& entry : list) {
    if (value.substr(0, entry.size()) == entry) return true;
  }
  return false;
}

// Each runtime answer is fetched at most once per test, and only when a
// list needs it.
class MethodFacts {
 public:
  MethodFacts(const void* method, const MethodServices& s) : method_(method), s_(s) {}
  std::string_view Namespace() {
    return Get(namespace_, [&] { return Outermost() ? Call(s_.classNamespace, Outermost()) : nullptr; });
  }
  std::string_view ClassName() { return Get(className_, [&] { return Class() ? Call(s_.className, Class()) : nullptr; }); }
  std::string_view MethodName() { return Get(methodName_, [&] { return Call(s_.methodName, method_); }); }

 private:
  struct Cached {
    bool known = false;
    std::string_view value;
  };
  template <class F>
  static std::string_view Get(Cached& c, F fetch) {
    if (!c.known) {
      const char* text = fetch();
      c.value = text != nullptr ? std::string_view(text) : std::string_view();
      c.known = true;
    }
    return c.value;
  }
  template <class Fn>
  static const char* Call(Fn fn, const void* arg) {
    return fn != nullptr ? fn(arg) : nullptr;
  }
  const void* Class() {
    if (!classKnown_) {
      klass_ = s_.methodClass != nullptr ? s_.methodClass(method_) : nullptr;
      classKnown_ = true;
    }
    return klass_;
  }
  // The outermost declaring class, whose namespace a nested class shares;
  // bounded in case a runtime's chain were ever circular.
  const void* Outermost() {
    if (!outermostKnown_) {
      outermost_ = Class();
      for (int depth = 0; outermost_ != nullptr && s_.classNesting != nullptr && depth < 64; ++depth) {
        const void* outer = s_.classNesting(outermost_);
        if (outer == nullptr) break;
        outermost_ = outer;
      }
      outermostKnown_ = true;
    }
    return outermost_;
  }
  const void* method_;
  const MethodServices& s_;
  bool classKnown_ = false, outermostKnown_ = false;
  const void* klass_ = nullptr;
  const void* outermost_ = nullptr;
  Cached namespace_, className_, methodName_;
};

}  // namespace

void AddFilterText(const char* text, uint32_t list) {
  if (text == nullptr || list < 1 || list > 5) return;
  std::lock_guard<std::mutex> hold(ListsLock());
  auto& l = gLists[list];
  if (!l) l = std::make_unique<FilterSet>();
  l->insert(text);
}

void ClearMethodFiltersForTesting() {
  std::lock_guard<std::mutex> hold(ListsLock());
  for (auto& l : gLists) l.reset();
}

bool PassesMethodFilter(uint32_t nodeKind, const void* method, const MethodServices& services) {
  if (nodeKind != 0) return false;
  std::lock_guard<std::mutex> hold(ListsLock());
  MethodFacts facts(method, services);
  bool included = false;
  if (const FilterSet* l = List(FilterList::kNamespaceInclude)) included = BeginsWithAny(*l, facts.Namespace());
  if (!included) {
    if (const FilterSet* l = List(FilterList::kClassInclude)) included = BeginsWithAny(*l, facts.ClassName());
  }
  if (!included) {
    if (const FilterSet* l = List(FilterList::kMethodInclude)) included = BeginsWithAny(*l, facts.MethodName());
  }
  if (!included) return false;
  if (const FilterSet* l = List(FilterList::kMethodExclude); l && BeginsWithAny(*l, facts.MethodName())) return false;
  if (const FilterSet* l = List(FilterList::kNamespaceExclude); l && BeginsWithAny(*l, facts.Namespace())) return false;
  return true;
}

}  // namespace zym

