// Namespace, class and method prefixes that narrow allocation capture to
// the game's own code.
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
};

enum class FilterList : uint32_t {
  kNamespaceInclude = 1,
  kClassInclude = 2,
  kMethodInclude = 3,
  kMethodExclude = 4,
  kNamespaceExclude = 5,
};

void AddFilterText(const char* text, uint32_t list);
// Empties every list. Tests sharing one process only.
void ResetMethodFilterForTesting();

// The filter for one call-tree node: only managed methods (kind 0) can pass.
bool PassesMethodFilter(uint32_t nodeKind, const void* method, const MethodServices& services);

}  // namespace zym
