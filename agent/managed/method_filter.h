// Namespace, class and method prefixes that narrow allocation capture to
// the game's own code, and the AddFilter export.
#pragma once

#include <cstdint>

namespace zym {

// What the filter needs of the scripting runtime; bound to Mono or IL2CPP
// by the runtime binding. Any of them may be null or answer null.
struct MethodServices {
  const void* (*methodClass)(const void* method);
  const char* (*classNamespace)(const void* klass);
  const char* (*className)(const void* klass);
  const char* (*methodName)(const void* method);
  // The class a nested class is declared in; null for a top-level class.
  const void* (*classNesting)(const void* klass) = nullptr;
};

enum class FilterList : uint32_t {
  kNamespaceInclude = 1,
  kClassInclude = 2,
  kMethodInclude = 3,
  kMethodExclude = 4,
  kNamespaceExclude = 5,
};

void AddFilterText(const char* text, uint32_t list);

// The filter for one call-tree node: only managed methods (kind 0) can pass.
// A nested class is in its outermost declaring class's namespace (the
// runtime reports none of its own). Any thread; takes the lists' leaf lock
// while the services run.
bool PassesMethodFilter(uint32_t nodeKind, const void* method, const MethodServices& services);

// Empties every list (tests: the lists are process-wide).
void ClearMethodFiltersForTesting();

}  // namespace zym
