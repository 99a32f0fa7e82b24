#include "agent/base/node_map_keys.h"

#include <unordered_set>

namespace zym {
namespace {

// Never freed: the background writer may use it while the process exits.
std::unordered_set<uint32_t>& Keys() {
  static auto* keys = new std::unordered_set<uint32_t>;
  return *keys;
}

IdMapForm& Form() {
  static auto* form = new IdMapForm;
  return *form;
}

}  // namespace

bool NodeMapNamesKey(uint32_t shortKey) { return Keys().count(shortKey) != 0; }
void MarkNodeMapKey(uint32_t shortKey) { Keys().insert(shortKey); }

void StartNodeMap(const IdMapForm& form) {
  Keys().clear();
  Form() = form;
}

const IdMapForm& NodeMapForm() { return Form(); }

}  // namespace zym
