#include "agent/calltree/call_node.h"
#include "agent/base/boundary.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

#include "agent/calltree/name_keys.h"

namespace zym {
namespace {

std::atomic<MethodNameFunction> gMethodName{nullptr};

}  // namespace

void NodeData::Init(uint64_t key, uint32_t value, uint32_t kind) {
  owner->kind = kind;
  owner->key = key;
  value1 = value2 = value;
  count1 = count2 = int32_t(value) > 0 ? 1 : 0;
}

void NodeData::CopyFrom(const NodeData* other) {
  if (other == nullptr) return;
  prefixLength = 0;
  value1 = other->value1;
  count1 = other->count1;
  value2 = other->value2;
  count2 = other->count2;
}

char* NodeData::WriteTo(char* p, bool all, uint32_t shortKey) {
  if (prefixLength == 0) {
    char* q = prefix;
    char* const end = prefix + sizeof prefix;
    q = std::to_chars(q, end, owner->NodeNumber()).ptr;
    *q++ = ',';
    q = std::to_chars(q, end, shortKey).ptr;
    *q++ = ',';
    prefixLength = uint8_t(q - prefix);
  }
  std::memcpy(p, prefix, prefixLength);
  p += prefixLength;
  char* const end = p + kMaxCounterText;
  p = std::to_chars(p, end, value1).ptr;
  *p++ = ',';
  p = std::to_chars(p, end, count1).ptr;
  if (all) {
    *p++ = ',';
    p = std::to_chars(p, end, value2).ptr;
    *p++ = ',';
    p = std::to_chars(p, end, count2).ptr;
  }
  return p;
}

void NodeData::Write(std::string& out, bool all, uint32_t shortKey) {
  char text[kMaxCounterText];
  out.append(text, WriteTo(text, all, shortKey));
}

CallNode::CallNode(uint64_t k, uint32_t kd, uint32_t value) : live(&buffers[0]) {
  buffers[0].owner = this;
  buffers[1].owner = this;
  live->Init(k, value, kd);
}

CallNode* CallNode::Clone() const { return new (std::nothrow) CallNode(key, kind, live->GetValue()); }

void CallNode::CopyFrom(const CallNode* other) {
  if (other == nullptr) return;
  key = other->key;
  live->CopyFrom(other->snapshot);
  kind = other->kind;
}

void CallNode::RestoreFromSnapshot() {
  if (snapshot == nullptr) return;
  live->value1 = snapshot->value1;
  live->count1 = snapshot->count1;
  live->value2 = snapshot->value2;
  live->count2 = snapshot->count2;
}

void CallNode::ClearSnapshot() {
  if (snapshot == nullptr) return;
  snapshot->touched = false;
  snapshot->Reset();
}

CallTree::CallTree() : root(new CallNode(0, kKindMethod, 0)) {}

CallTree::~CallTree() {
  // Iterative: a tree may be deeper than the stack allows recursion.
  std::vector<CallNode*> pending{root};
  while (!pending.empty()) {
    CallNode* n = pending.back();
    pending.pop_back();
    // Both buffers know every child once rolled; before the first roll only
    // the live one does.
    for (auto& [key, child] : n->live->children) pending.push_back(child);
    if (n->snapshot != nullptr) {
      for (auto& [key, child] : n->snapshot->children) {
        if (n->live->children.count(key) == 0) pending.push_back(child);
      }
    }
    delete n;
  }
}

CallNode* FindOrAddChild(CallNode* parent, const CallNode* probe, bool merge) {
  if (parent == nullptr || probe == nullptr) return nullptr;
  NodeData& d = *parent->live;
  d.touched = true;
  const uint32_t shortKey = probe->ShortKey();
  if (!d.children.empty()) {
    auto it = d.children.find(shortKey);
    if (it != d.children.end()) {
      CallNode* child = it->second;
      if (merge) child->Merge(probe);
      child->live->touched = true;
      return child;
    }
  }
  CallNode* child = probe->Clone();
  if (child == nullptr) return nullptr;
  child->parent = parent;
  child->live->touched = true;
  try {
    parent->newChildKeys.reserve(parent->newChildKeys.size() + 1);
    d.children.emplace(shortKey, child);
  } catch (...) {
    CountDrop(DropCause::kException);
    delete child;
    return nullptr;
  }
  parent->newChildKeys.push_back(shortKey);
  return child;
}

namespace {

// Visits node and, wherever visit answers true, its snapshot children in
// ascending short key order, pre-order. No recursion: trees may be deeper
// than the stack allows.
template <class Visit>
void WalkSnapshots(CallNode* node, Visit visit) {
  if (node == nullptr || !visit(node)) return;
  using Iterator = std::map<uint32_t, CallNode*>::const_iterator;
  std::vector<std::pair<Iterator, Iterator>> levels;
  levels.emplace_back(node->snapshot->children.cbegin(), node->snapshot->children.cend());
  while (!levels.empty()) {
    auto& [next, end] = levels.back();
    if (next == end) {
      levels.pop_back();
      continue;
    }
    CallNode* child = next->second;
    ++next;
    if (visit(child)) levels.emplace_back(child->snapshot->children.cbegin(), child->snapshot->children.cend());
  }
}

}  // namespace

void Roll(CallNode* node, bool carry) {
  WalkSnapshots(node, [carry](CallNode* n) {
    if (!n->live->touched) return false;
    // Both buffers belong to the node from its construction, so the owner
    // needs no update; not writing the old snapshot also spares the main
    // thread the cache lines the background writer last changed.
    if (n->snapshot == nullptr) n->snapshot = &n->buffers[1];
    std::swap(n->live, n->snapshot);
    if (carry) n->RestoreFromSnapshot();
    if (!n->newChildKeys.empty()) {
      const auto& from = n->snapshot->children;
      for (uint32_t k : n->newChildKeys) {
        auto it = from.find(k);
        if (it != from.end()) n->live->children.emplace(k, it->second);
      }
      n->newChildKeys.clear();
    }
    return true;
  });
}

void ClearTouched(CallNode* node) {
  WalkSnapshots(node, [](CallNode* n) {
    if (n->snapshot == nullptr || !n->snapshot->touched) return false;
    // The children are still visited: clearing only resets counters and
    // the flag, never the children map.
    n->ClearSnapshot();
    return true;
  });
}

void FoldTouchedIntoTotals(CallNode* node) {
  WalkSnapshots(node, [](CallNode* n) {
    if (n->snapshot == nullptr || !n->snapshot->touched) return false;
    const NodeData& d = *n->snapshot;
    CallNode::Totals& t = n->totals;
    t.value1 += d.value1;
    t.count1 += d.count1;
    t.value2 += d.value2;
    t.count2 += d.count2;
    t.seen = true;
    n->ClearSnapshot();
    return true;
  });
}

void LoadTotalsIntoSnapshots(CallNode* node) {
  // Every node that has totals has been rolled, so its snapshot exists and
  // knows all its children.
  WalkSnapshots(node, [](CallNode* n) {
    if (n->snapshot == nullptr || !n->totals.seen) return false;
    NodeData& d = *n->snapshot;
    d.value1 = n->totals.value1;
    d.count1 = n->totals.count1;
    d.value2 = n->totals.value2;
    d.count2 = n->totals.count2;
    d.touched = true;
    return true;
  });
}

bool NodeName(const CallNode& node, std::string* name) {
  if (node.key == 0) {
    *name = "[Root]";
    return true;
  }
  if (node.kind == kKindMethod) {
    const MethodNameFunction fn = gMethodName.load(std::memory_order_acquire);
    return fn != nullptr && fn(node.key, name);
  }
  return KeyName(node.key, name);
}

void SetMethodNameFunction(MethodNameFunction fn) { gMethodName.store(fn, std::memory_order_release); }

void AppendFrame(FrameList& frames, const CallNode& frameProbe) {
  if (frames.fill < frames.nodes.size()) {
    frames.nodes[frames.fill]->CopyFrom(&frameProbe);
  } else {
    CallNode* node = frameProbe.Clone();
    if (node == nullptr) return;
    try {
      frames.nodes.push_back(node);
    } catch (...) {
      CountDrop(DropCause::kException);
      delete node;
      return;
    }
  }
  ++frames.fill;
}

}  // namespace zym
