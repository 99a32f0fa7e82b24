// A minimal push/pop pair in a library of its own, the second floor of the
// pair benchmark: two counter reads per event, a child lookup, a call
// count, the time, and a current-node pointer, called through pointers
// from dlsym as the agent's exports are. What the agent does beyond this
// (gates, touched lists, the clock's conversion, the frame's snapshot) is
// its own cost on the machine at hand.
#include <x86intrin.h>

#include <cstdint>
#include <cstring>

namespace {

struct Node {
  uintptr_t key = 0;
  uint32_t calls = 0;
  uint64_t ticks = 0;
  Node* parent = nullptr;
  // Children in an open table keyed by the key's bits; enough for the
  // benchmark's names and ids, never grown.
  static constexpr unsigned kSlots = 256;
  Node* children[kSlots] = {};
};

constexpr unsigned kNodes = 4096;
Node gNodes[kNodes];
unsigned gUsed = 1;
Node* gCurrent = &gNodes[0];
uint64_t gLast = 0;

Node* Child(Node* parent, uintptr_t key) {
  unsigned at = unsigned((key * 0x9E3779B97F4A7C15ull) >> 56);
  for (unsigned probes = 0; probes < Node::kSlots; ++probes, at = (at + 1) % Node::kSlots) {
    Node* c = parent->children[at];
    if (c == nullptr) {
      if (gUsed == kNodes) return parent;
      c = &gNodes[gUsed++];
      c->key = key;
      c->parent = parent;
      parent->children[at] = c;
      return c;
    }
    if (c->key == key) return c;
  }
  return parent;  // full: counted on the parent
}

void Push(uintptr_t key) {
  const uint64_t now = __rdtsc();
  gCurrent->ticks += now - gLast;
  Node* c = Child(gCurrent, key);
  ++c->calls;
  gCurrent = c;
  gLast = __rdtsc();
}

void Pop() {
  const uint64_t now = __rdtsc();
  gCurrent->ticks += now - gLast;
  if (gCurrent->parent != nullptr) gCurrent = gCurrent->parent;
  gLast = __rdtsc();
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void ToyPushSample(const char* name) {
  if (name != nullptr) Push(reinterpret_cast<uintptr_t>(name));
}
__attribute__((visibility("default"))) void ToyPushSampleId(int32_t id) { Push(uintptr_t(id) + 1); }
__attribute__((visibility("default"))) void ToyPopSample() { Pop(); }
}
