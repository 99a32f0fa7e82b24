#include "agent/calltree/call_node.h"
#include "agent/base/boundary.h"

#include <algorithm>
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

CallTree::CallTree() : root(new CallNode(0, kKindMethod, 0)) {
  root->tree = this;
  touched.reserve(64);
}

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

bool ChildIndex::Insert(const CallNode* parent, uint32_t shortKey, CallNode* child) {
  if ((used + 1) * 2 > (slots == nullptr ? 0 : mask + 1)) {
    const size_t capacity = slots == nullptr ? 64 : (mask + 1) * 2;
    Slot* grown = new (std::nothrow) Slot[capacity]();
    if (grown == nullptr) return false;
    for (size_t i = 0; slots != nullptr && i <= mask; ++i) {
      if (slots[i].parent == nullptr) continue;
      size_t at = Hash(slots[i].parent, slots[i].shortKey) & (capacity - 1);
      while (grown[at].parent != nullptr) at = (at + 1) & (capacity - 1);
      grown[at] = slots[i];
    }
    delete[] slots;
    slots = grown;
    mask = capacity - 1;
  }
  size_t at = Hash(parent, shortKey) & mask;
  while (slots[at].parent != nullptr) at = (at + 1) & mask;
  slots[at] = Slot{parent, child, shortKey};
  ++used;
  return true;
}

CallNode* FindOrAddChild(CallNode* parent, const CallNode* probe, bool merge) {
  if (parent == nullptr || probe == nullptr) return nullptr;
  TouchNode(parent);
  NodeData& d = *parent->live;
  CallTree* tree = parent->tree;
  const uint32_t shortKey = probe->ShortKey();
  CallNode* found = tree != nullptr ? tree->childIndex.Find(parent, shortKey) : nullptr;
  if (found == nullptr && !d.children.empty()) {
    auto it = d.children.find(shortKey);
    if (it != d.children.end()) {
      found = it->second;
      if (tree != nullptr) tree->childIndex.Insert(parent, shortKey, found);
    }
  }
  if (found != nullptr) {
    if (merge) found->Merge(probe);
    TouchNode(found);
    return found;
  }
  CallNode* child = probe->Clone();
  if (child == nullptr) return nullptr;
  child->parent = parent;
  child->tree = tree;
  try {
    parent->newChildKeys.reserve(parent->newChildKeys.size() + 1);
    if (tree != nullptr && tree->touched.capacity() < tree->nodeCount + 1) {
      tree->touched.reserve(std::max<size_t>(64, 2 * (tree->nodeCount + 1)));
    }
    d.children.emplace(shortKey, child);
  } catch (...) {
    CountDrop(DropCause::kException);
    delete child;
    return nullptr;
  }
  parent->newChildKeys.push_back(shortKey);
  parent->hasNewChildren = true;
  if (tree != nullptr) {
    ++tree->nodeCount;
    // Not indexed when the index cannot grow: the map still finds it.
    tree->childIndex.Insert(parent, shortKey, child);
  }
  TouchNode(child);
  return child;
}

namespace {

// Visits node and, wherever visit answers true, its snapshot children in
// ascending short key order, pre-order. No recursion: trees may be deeper
// than the stack allows.
template <class Visit>
void WalkSnapshots(CallNode* node, Visit visit) {
  if (node == nullptr || !visit(node)) return;
  using Iterator = ChildMap::const_iterator;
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

void RollNode(CallNode* n, bool carry) {
  // Both buffers belong to the node from its construction, so the owner
  // needs no update; not writing the old snapshot also spares the main
  // thread the cache lines the background writer last changed.
  if (n->snapshot == nullptr) n->snapshot = &n->buffers[1];
  std::swap(n->live, n->snapshot);
  if (carry) n->RestoreFromSnapshot();
  if (n->hasNewChildren) {
    n->hasNewChildren = false;
    const auto& from = n->snapshot->children;
    for (uint32_t k : n->newChildKeys) {
      auto it = from.find(k);
      if (it != from.end()) n->live->children.emplace(k, it->second);
    }
    n->newChildKeys.clear();
  }
}

void FoldIntoTotals(CallNode* n) {
  const NodeData& d = *n->snapshot;
  CallNode::Totals& t = n->totals;
  t.value1 += d.value1;
  t.count1 += d.count1;
  t.value2 += d.value2;
  t.count2 += d.count2;
  t.seen = true;
  n->ClearSnapshot();
}

void WalkRoll(CallNode* node, bool carry) {
  WalkSnapshots(node, [carry](CallNode* n) {
    if (!n->live->touched) return false;
    RollNode(n, carry);
    return true;
  });
}

void WalkClearTouched(CallNode* node) {
  WalkSnapshots(node, [](CallNode* n) {
    if (n->snapshot == nullptr || !n->snapshot->touched) return false;
    // The children are still visited: clearing only resets counters and
    // the flag, never the children map.
    n->ClearSnapshot();
    return true;
  });
}

void WalkFoldTouchedIntoTotals(CallNode* node) {
  WalkSnapshots(node, [](CallNode* n) {
    if (n->snapshot == nullptr || !n->snapshot->touched) return false;
    FoldIntoTotals(n);
    return true;
  });
}

void WalkMoveTotalsIntoSnapshots(CallNode* node, CallTree* tree) {
  // Every node that has totals has been rolled, so its snapshot exists and
  // knows all its children.
  WalkSnapshots(node, [tree](CallNode* n) {
    if (n->snapshot == nullptr || !n->totals.seen) return false;
    NodeData& d = *n->snapshot;
    d.value1 = n->totals.value1;
    d.count1 = n->totals.count1;
    d.value2 = n->totals.value2;
    d.count2 = n->totals.count2;
    d.touched = true;
    n->totals = CallNode::Totals{};
    if (tree != nullptr && n->rolledClear != tree->clearCount) {
      try {
        tree->rolled.push_back(n);
        n->rolledClear = tree->clearCount;
      } catch (...) {
        // Its snapshot then stays touched until a walk clears it.
        CountDrop(DropCause::kException);
      }
    }
    return true;
  });
}

CallTree* TreeOfRoot(CallNode* node) {
  return node != nullptr && node->tree != nullptr && node->tree->root == node ? node->tree : nullptr;
}

// Whether the walk from the root through touched live buffers reaches n,
// decided before anything of this roll is swapped and remembered per
// node, so that each node is looked at once a roll. Parents are listed
// before their children, so the parent's answer is usually known.
bool Reached(CallTree& tree, CallNode* n) {
  const uint32_t stamp = tree.rollStamp;
  std::vector<CallNode*>& path = tree.pathScratch;
  path.clear();
  bool reached = false;
  for (CallNode* m = n;; m = m->parent) {
    if (m == nullptr) break;
    if (m->visitStamp == stamp) {
      reached = m->reached;
      break;
    }
    // A listed node is touched: only the roll clears the flag of a live
    // buffer, and it unlists the node then.
    if (!m->listed && !m->live->touched) {
      m->visitStamp = stamp;
      m->reached = false;
      break;
    }
    if (m == tree.root) {
      reached = true;
      m->visitStamp = stamp;
      m->reached = true;
      break;
    }
    try {
      path.push_back(m);
    } catch (...) {
      // Out of memory on a chain deeper than any before: answer for this
      // node alone, walking the rest again later.
      return reached;
    }
  }
  for (CallNode* m : path) {
    m->visitStamp = stamp;
    m->reached = reached;
  }
  return reached;
}

constexpr size_t kRollPrefetch = 12;

void RollTree(CallTree& tree, bool carry) {
  // A stamp of 0 would match nodes never visited.
  if (++tree.rollStamp == 0) tree.rollStamp = 1;
  if (tree.rolled.capacity() < tree.nodeCount) tree.rolled.reserve(tree.nodeCount);
  std::vector<CallNode*>& list = tree.touched;
  size_t kept = 0;
  size_t i = 0;
  try {
    for (; i < list.size(); ++i) {
      CallNode* n = list[i];
      // After a busy frame the nodes are out of the caches; a roll of one
      // node is too long for the processor to run far enough ahead by
      // itself to overlap the misses.
      if (i + kRollPrefetch < list.size()) __builtin_prefetch(list[i + kRollPrefetch], 1);
      if (!Reached(tree, n)) {
        // Still touched: rolled by the first roll that reaches it.
        list[kept++] = n;
        continue;
      }
      // Rolled and not cleared since: the buffer about to be swapped in is
      // that roll's snapshot, still touched unless cleared on its own.
      const bool uncleared = n->rolledClear == tree.clearCount;
      RollNode(n, carry);
      if (!uncleared) {
        tree.rolled.push_back(n);  // within the capacity reserved above
        n->rolledClear = tree.clearCount;
      }
      if (uncleared && n->live->touched) {
        // Counts as touched, as a walk from the root would count it.
        list[kept++] = n;
      } else {
        n->listed = false;
      }
    }
  } catch (...) {
    // Out of memory adding a new child to a map: the nodes not yet rolled
    // stay listed for the next roll.
    for (; i < list.size(); ++i) list[kept++] = list[i];
    list.resize(kept);
    throw;
  }
  list.resize(kept);
}

template <class Clear>
void ClearRolled(CallTree& tree, Clear clear) {
  for (CallNode* n : tree.rolled) {
    if (n->snapshot != nullptr && n->snapshot->touched) clear(n);
  }
  tree.rolled.clear();
  // 0 is the mark of a node never rolled.
  if (++tree.clearCount == 0) tree.clearCount = 1;
}

}  // namespace

void Roll(CallNode* node, bool carry) {
  if (CallTree* tree = TreeOfRoot(node)) {
    RollTree(*tree, carry);
  } else {
    WalkRoll(node, carry);
  }
}

void ClearTouched(CallNode* node) {
  if (CallTree* tree = TreeOfRoot(node)) {
    ClearRolled(*tree, [](CallNode* n) { n->ClearSnapshot(); });
  } else {
    WalkClearTouched(node);
  }
}

void FoldTouchedIntoTotals(CallNode* node) {
  if (CallTree* tree = TreeOfRoot(node)) {
    ClearRolled(*tree, FoldIntoTotals);
  } else {
    WalkFoldTouchedIntoTotals(node);
  }
}

void MoveTotalsIntoSnapshots(CallNode* node) {
  CallTree* tree = TreeOfRoot(node);
  // The loaded snapshots are listed, so that the clear after the write
  // finds them.
  WalkMoveTotalsIntoSnapshots(node, tree);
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
