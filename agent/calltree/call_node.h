// Call-tree nodes with double-buffered counters. Capture adds to a node's
// live buffer; a roll swaps live and snapshot so that writers read a stable
// copy while capture goes on; clear touched resets the snapshot afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zym {

enum NodeKind : uint32_t {
  kKindMethod = 0,  // managed method; also every root and allocation-tree node
  kKindLua = 1,
  kKindRegion = 2,  // engine marker, registered sample, "GC.Collect"
  kKindCustomSample = 3,
  kKindOverhead = 4,
};

struct CallNode;

// What a tree is for; the writer drops empty leaves of the one type that
// asks for it.
enum TreeType : uint32_t {
  kTreeTypeFrameAlloc = 0,
  kTreeTypeCumulativeAlloc = 1,
  kTreeTypeSample = 2,
  kTreeTypeDropEmptyLeaves = 3,
  kTreeTypeOther = 4,
};

// A buffer's children by short key, ascending, in one sorted array: the
// writer walks every frame's tree through them, and an array is what a
// walk reads fastest. Insertion (a new child) moves the later entries.
class ChildMap {
 public:
  using value_type = std::pair<uint32_t, CallNode*>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

 private:
  template <class V>
  static auto LowerBound(V& items, uint32_t key) {
    return std::lower_bound(items.begin(), items.end(), key,
                            [](const value_type& item, uint32_t k) { return item.first < k; });
  }

 public:

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const_iterator cbegin() const { return items_.cbegin(); }
  const_iterator cend() const { return items_.cend(); }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  iterator find(uint32_t key) {
    auto it = LowerBound(items_, key);
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  const_iterator find(uint32_t key) const {
    auto it = LowerBound(items_, key);
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  size_t count(uint32_t key) const { return find(key) != end() ? 1 : 0; }
  CallNode* at(uint32_t key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no child with this key");
    return it->second;
  }
  // As std::map::emplace: an existing key keeps its child.
  std::pair<iterator, bool> emplace(uint32_t key, CallNode* child) {
    auto it = LowerBound(items_, key);
    if (it != items_.end() && it->first == key) return {it, false};
    return {items_.insert(it, value_type(key, child)), true};
  }

 private:
  std::vector<value_type> items_;
};

// The longest counter text of a node: six 32-bit numbers and commas.
constexpr size_t kMaxCounterText = 6 * 11;

// One counter buffer. All arithmetic is unsigned 32-bit and wraps, except
// SubtractValue, which stops at 0. No operation here touches children,
// owner or touched. What a push writes (touched and the counters) comes
// first and the buffer starts a cache line, so that a push writes one line
// of it and the two buffers of a node never share one.
struct alignas(64) NodeData {
  CallNode* owner = nullptr;
  bool touched = false;
  uint32_t value1 = 0;
  uint32_t count1 = 0;
  uint32_t value2 = 0;
  uint32_t count2 = 0;
  // "<node number>,<short key>," formatted on the buffer's first write;
  // 22 characters is the longest two 32-bit numbers need.
  uint8_t prefixLength = 0;
  char prefix[23];
  ChildMap children;

  void Init(uint64_t key, uint32_t value, uint32_t kind);
  void AddSample(uint32_t v) {
    value1 += v;
    value2 += v;
    if (v != 0) {
      ++count1;
      ++count2;
    }
  }
  void AddValue(uint32_t v) { value1 += v; }
  void AddValues(uint32_t a, uint32_t b) {
    value2 += a;
    value1 += b;
  }
  void SubtractValue(uint32_t v) { value1 = value1 > v ? value1 - v : 0; }
  void AddCount(uint32_t v) { count1 += v; }
  void CopyFrom(const NodeData* other);
  void Accumulate(const NodeData& other) {
    value1 += other.value1;
    count1 += other.count1;
    value2 += other.value2;
    count2 += other.count2;
  }
  void Reset() { value1 = count1 = value2 = count2 = 0; }
  bool IsNegligible() const { return value1 < 100 && value2 == 0; }
  bool IsEmpty() const { return value1 == 0 && value2 == 0; }
  void Release(uint32_t v) {
    value2 -= v;
    --count2;
  }
  uint32_t GetValue() const { return value1; }
  // Appends the node's counter text: "<number>,<short key>," then two or
  // (with all) four counters.
  void Write(std::string& out, bool all, uint32_t shortKey);
  // The same text at p, which must have kMaxCounterText bytes; returns its
  // end.
  char* WriteTo(char* p, bool all, uint32_t shortKey);
};

struct CallTree;

// One node. Both buffers live inside the node; the snapshot exists from
// the node's first roll on. The first cache line holds all that a push
// and a roll read or write of the node itself; the background writer only
// reads it (it writes the snapshot buffer and the totals), so recording
// never waits for a line the writer has just changed.
struct alignas(64) CallNode {
  NodeData* live;
  NodeData* snapshot = nullptr;
  CallNode* parent = nullptr;
  CallTree* tree = nullptr;  // null for probes and other nodes outside a tree
  uint64_t key = 0;
  uint32_t kind = 0;
  // Bookkeeping of the tree's lists (see CallTree): the node is in
  // tree->touched while listed, in tree->rolled while rolledClear is the
  // tree's clearCount.
  uint32_t rolledClear = 0;
  uint32_t visitStamp = 0;  // the roll that last decided reached
  bool listed = false;
  bool reached = false;
  bool hasNewChildren = false;  // newChildKeys is not empty
  // Short keys of children added since the node's last roll.
  std::vector<uint32_t> newChildKeys;
  NodeData buffers[2];
  // Call-tree mode's sums over every frame written so far; kept by the
  // background writer under the "write" lock.
  struct Totals {
    uint32_t value1 = 0, count1 = 0, value2 = 0, count2 = 0;
    bool seen = false;
  } totals;

  CallNode(uint64_t key, uint32_t kind, uint32_t value);
  CallNode(const CallNode&) = delete;
  CallNode& operator=(const CallNode&) = delete;

  uint32_t ShortKey() const { return uint32_t(key); }
  uint32_t NodeNumber() const { return uint32_t(reinterpret_cast<uintptr_t>(this)); }
  // Same key and kind, counters from Init with the live value1; no parent,
  // no children.
  CallNode* Clone() const;
  void CopyFrom(const CallNode* other);
  void Merge(const CallNode* other) {
    if (other != nullptr) live->Accumulate(*other->live);
  }
  void RestoreFromSnapshot();
  void ClearSnapshot();
  bool IsNegligible() const { return snapshot != nullptr && snapshot->IsNegligible(); }
  bool IsEmpty() const { return snapshot == nullptr || snapshot->IsEmpty(); }
  void Write(std::string& out, bool all) { snapshot->Write(out, all, ShortKey()); }
  char* WriteTo(char* p, bool all) { return snapshot->WriteTo(p, all, ShortKey()); }
};

// Every (parent, short key) -> child of one tree, in front of the
// children maps, so that finding an existing child costs one hash and one
// compare. A cache: a child it misses is found in the map and entered.
struct ChildIndex {
  struct Slot {
    const CallNode* parent;  // null marks a free slot
    CallNode* child;
    uint32_t shortKey;
  };
  Slot* slots = nullptr;
  size_t mask = 0;
  size_t used = 0;

  ChildIndex() = default;
  ChildIndex(const ChildIndex&) = delete;
  ChildIndex& operator=(const ChildIndex&) = delete;
  ~ChildIndex() { delete[] slots; }
  static size_t Hash(const CallNode* parent, uint32_t shortKey) {
    uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(parent)) >> 6) ^ (uint64_t(shortKey) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    return size_t((h * 0xBF58476D1CE4E5B9ull) >> 20);
  }
  CallNode* Find(const CallNode* parent, uint32_t shortKey) const {
    if (slots == nullptr) return nullptr;
    for (size_t at = Hash(parent, shortKey) & mask;; at = (at + 1) & mask) {
      const Slot& s = slots[at];
      if (s.parent == parent && s.shortKey == shortKey) return s.child;
      if (s.parent == nullptr) return nullptr;
    }
  }
  // False when the index cannot grow; it then stays as it was.
  bool Insert(const CallNode* parent, uint32_t shortKey, CallNode* child);
};

// A tree owns its nodes and frees them, deepest first, when destroyed.
//
// It lists the nodes it touches, so that the frame end costs what the
// frame touched, not what the tree holds: touched holds every node marked
// touched since its last roll (parents before children, as they are
// marked), rolled every node rolled since the last clear. A roll or clear
// called with the tree's root goes through the lists; the same calls on
// any other node walk the tree.
struct CallTree {
  CallNode* root;
  bool skipNegligibleLeaves = false;
  uint32_t treeType = kTreeTypeOther;
  bool writeAllCounters = false;
  // Used by whoever records into the tree (the main thread for a sample
  // tree, holders of the record's "tree" lock for the others), on every
  // push: in lines of their own, apart from what the writer changes.
  alignas(64) std::vector<CallNode*> touched;
  ChildIndex childIndex;
  size_t nodeCount = 1;
  uint32_t rollStamp = 0;
  std::vector<CallNode*> pathScratch;
  // Used by the roll and by the clear that follows it, which never run at
  // the same time. A clear empties rolled by counting, without writing a
  // node, so that the writer leaves the nodes' first lines alone.
  alignas(64) std::vector<CallNode*> rolled;
  uint32_t clearCount = 1;

  CallTree();
  ~CallTree();
  CallTree(const CallTree&) = delete;
  CallTree& operator=(const CallTree&) = delete;
};

// Marks n's live buffer touched and lists n in its tree once. The list has
// room for every node of the tree (reserved as nodes are made), so this
// does not allocate.
inline __attribute__((always_inline)) void TouchNode(CallNode* n) {
  n->live->touched = true;
  if (n->listed || n->tree == nullptr) return;
  n->tree->touched.push_back(n);
  n->listed = true;
}

// The push's common case: the existing child of parent with this short
// key, found through the tree's child index and marked touched with its
// parent as FindOrAddChild marks them; null when the index does not know
// it (FindOrAddChild then finds or makes it).
inline CallNode* FindIndexedChild(CallNode* parent, uint32_t shortKey) {
  if (parent->tree == nullptr) return nullptr;
  CallNode* child = parent->tree->childIndex.Find(parent, shortKey);
  if (child == nullptr) return nullptr;
  TouchNode(parent);
  TouchNode(child);
  return child;
}

// The child of parent with the probe's short key, made from the probe when
// absent; null when either is missing. Marks parent and child touched. With
// merge, an existing child also accumulates the probe's live counters.
CallNode* FindOrAddChild(CallNode* parent, const CallNode* probe, bool merge);

// Swaps the live and snapshot buffers of every touched node reachable from
// node through touched nodes. With carry the new live buffer starts from
// the snapshot's counters.
void Roll(CallNode* node, bool carry);

// Resets snapshot counters and touched flags below node, wherever the
// snapshot was touched.
void ClearTouched(CallNode* node);

// Adds the snapshot counters of every touched node below node to its
// totals, then clears them as ClearTouched does.
void FoldTouchedIntoTotals(CallNode* node);

// Moves every node's totals into its snapshot, touched, so that a writer
// writes the sums since the previous move; the totals start again from
// zero. ClearTouched afterwards. Nothing may roll meanwhile.
void MoveTotalsIntoSnapshots(CallNode* node);

// The display name: "[Root]" for key 0, the runtime's method name for
// kind 0, else the key name map's text; false when there is none.
bool NodeName(const CallNode& node, std::string* name);

// How method nodes get their names: bound by the runtime binding, absent
// until then (method nodes then have no name).
using MethodNameFunction = bool (*)(uint64_t method, std::string* name);
void SetMethodNameFunction(MethodNameFunction fn);

// Reused stack-walk frames of a record.
struct FrameList {
  uint32_t fill = 0;
  std::vector<CallNode*> nodes;
};

// Takes the frame probe's key and kind into the next frame slot.
void AppendFrame(FrameList& frames, const CallNode& frameProbe);

}  // namespace zym
