#include "agent/calltree/call_node.h"

#include <atomic>
#include <charconv>
#include <new>
#include <utility>

#include "agent/calltree/name_keys.h"

namespace zym {
namespace {

std::atomic<MethodNameFunction> gMethodName{nullptr};

void AppendUnsigned(std::string& out, uint32_t v) {
  char buf[12];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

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

void NodeData::Write(std::string& out, bool all, uint32_t shortKey) {
  if (prefixLength == 0) {
    char* p = prefix;
    char* const end = prefix + sizeof prefix;
    p = std::to_chars(p, end, owner->NodeNumber()).ptr;
    *p++ = ',';
    p = std::to_chars(p, end, shortKey).ptr;
    *p++ = ',';
    prefixLength = uint8_t(p - prefix);
  }
  out.append(prefix, prefixLength);
  AppendUnsigned(out, value1);
  out.push_back(',');
  AppendUnsigned(out, count1);
  if (all) {
    out.push_back(',');
    AppendUnsigned(out, value2);
    out.push_back(',');
    AppendUnsigned(out, count2);
  }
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
    delete child;
    return nullptr;
  }
  parent->newChildKeys.push_back(shortKey);
  return child;
}

void Roll(CallNode* node, bool carry) {
  if (node == nullptr) return;
  std::vector<CallNode*> pending{node};
  while (!pending.empty()) {
    CallNode* n = pending.back();
    pending.pop_back();
    if (!n->live->touched) continue;
    if (n->snapshot == nullptr) n->snapshot = &n->buffers[1];
    n->snapshot->owner = n->live->owner;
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
    // Children are visited in ascending key order, as the order is not
    // observable but matches the tree writer's.
    const auto& children = n->snapshot->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(it->second);
  }
}

void ClearTouched(CallNode* node) {
  if (node == nullptr) return;
  std::vector<CallNode*> pending{node};
  while (!pending.empty()) {
    CallNode* n = pending.back();
    pending.pop_back();
    if (n->snapshot == nullptr || !n->snapshot->touched) continue;
    for (auto& [key, child] : n->snapshot->children) pending.push_back(child);
    n->ClearSnapshot();
  }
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
      delete node;
      return;
    }
  }
  ++frames.fill;
}

}  // namespace zym
