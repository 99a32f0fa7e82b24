#include "agent/calltree/tree_writer.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/base/channels.h"
#include "agent/base/named_locks.h"
#include "agent/base/node_map_keys.h"
#include "agent/base/record_format.h"
#include "agent/calltree/flat_key_set.h"

namespace zym {
namespace {

// Short keys whose names were looked at for runtime wrappers; "write" lock.
std::unordered_set<uint32_t>& WrapperChecked() {
  static auto* keys = new std::unordered_set<uint32_t>;
  return *keys;
}

// Read by method capture on every managed call while the writer adds to
// it: the writer publishes a new immutable snapshot, so the hot path reads
// one atomic pointer and takes no lock. Older snapshots are kept (a reader
// may hold one); the set only grows once per new wrapper name.
struct WrapperKeys {
  std::mutex lock;  // serialises writers
  std::atomic<const FlatKeySet*> current{nullptr};
  std::vector<std::unique_ptr<const FlatKeySet>> retired;
};
WrapperKeys& Wrappers() {
  static auto* w = new WrapperKeys;
  return *w;
}

void AppendDecimal(std::string& out, uint32_t v) {
  char buf[12];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Keys are marked named only while a map is open to take the names, so a
// map opened later still gets them. mapOpen holds for a whole write: the
// map is replaced only under the "write" lock.
void NameNode(const CallNode& node, int depth, bool mainThread, bool wrapperSkipping, bool mapOpen, TreeOutput& out,
              std::vector<uint32_t>& newWrappers) {
  const uint32_t k = node.ShortKey();
  const bool checkWrapper = wrapperSkipping && WrapperChecked().count(k) == 0;
  if (!checkWrapper && (!mapOpen || NodeMapNamesKey(k))) return;
  std::string name;
  // A key without a name yet is not marked: it is named once its name is
  // known instead of never.
  if (!NodeName(node, &name)) return;
  if (checkWrapper) {
    WrapperChecked().insert(k);
    if (node.kind != kKindCustomSample && !name.empty() && name[0] == '(') newWrappers.push_back(k);
  }
  if (!mapOpen || NodeMapNamesKey(k)) return;
  MarkNodeMapKey(k);
  if (!mainThread && depth == 1) name.insert(0, "[Thread] ");
  AppendIdMapEntry(out.nodeMap, NodeMapForm(), k, name);
  if (node.kind == kKindCustomSample && ChannelFile(Channel::kSampleIdList) != nullptr) {
    AppendDecimal(out.sampleList, k);
    out.sampleList.append("\r\n");
  }
}

// A walk's pending levels: children in ascending short key,
// grandchildren before the next sibling.
struct Level {
  ChildMap::const_iterator next, end;
  int depth;
};

constexpr ptrdiff_t kWalkPrefetch = 4;

// What every write reuses, so that a frame's dump allocates only when it
// outgrows the frames before it; "write" lock.
struct Scratch {
  std::vector<Level> levels;
  std::vector<uint32_t> newWrappers;
  TreeOutput frame;
};
Scratch& WriterScratch() {
  static auto* scratch = new Scratch;  // the writer may use it while the process exits
  return *scratch;
}

// A failed write is counted for its file.
void WriteBytes(FILE* f, const std::string& bytes) { WriteBlock(f, bytes.data(), bytes.size()); }

}  // namespace

TreeWriteOptions WriteOptionsOf(const CallTree& tree, bool mainThread, bool wrapperSkipping) {
  TreeWriteOptions o;
  o.mainThread = mainThread;
  o.wrapperSkipping = wrapperSkipping;
  o.allCounters = tree.writeAllCounters;
  o.skipNegligibleLeaves = tree.skipNegligibleLeaves;
  o.dropEmptyLeaves = tree.treeType == kTreeTypeDropEmptyLeaves;
  return o;
}

void WriteTree(const CallTree& tree, CallNode* node, int depth, bool mainThread, bool wrapperSkipping,
               TreeOutput& out) {
  WriteTree(node, depth, WriteOptionsOf(tree, mainThread, wrapperSkipping), out);
}

void WriteTree(CallNode* node, int depth, const TreeWriteOptions& options, TreeOutput& out) {
  if (node == nullptr) return;
  const bool mainThread = options.mainThread;
  const bool wrapperSkipping = options.wrapperSkipping;
  LockHold hold(WriteLock());
  Scratch& scratch = WriterScratch();
  std::vector<uint32_t>& newWrappers = scratch.newWrappers;
  newWrappers.clear();
  const bool mapOpen = ChannelFile(Channel::kNodeIdMap) != nullptr;
  // Writes one node's line; true when its children follow.
  auto visit = [&](CallNode* n, int d) {
    NodeData* snap = n->snapshot;
    if (snap == nullptr || !snap->touched) return false;
    const bool leaf = snap->children.empty();
    if (leaf && options.dropEmptyLeaves && snap->IsEmpty()) return false;
    if (leaf && options.skipNegligibleLeaves && snap->IsNegligible()) return false;
    NameNode(*n, d, mainThread, wrapperSkipping, mapOpen, out, newWrappers);
    char line[12 + kMaxCounterText + 2];
    char* p = std::to_chars(line, line + 12, d).ptr;
    *p++ = ',';
    p = n->WriteTo(p, options.allCounters);
    *p++ = '\r';
    *p++ = '\n';
    out.lines.append(line, p);
    return !leaf;
  };
  // Pre-order without recursion, whatever the depth.
  std::vector<Level>& levels = scratch.levels;
  levels.clear();
  if (visit(node, depth))
    levels.push_back({node->snapshot->children.begin(), node->snapshot->children.end(), depth + 1});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.end) {
      levels.pop_back();
      continue;
    }
    CallNode* child = level.next->second;
    // Siblings sit apart in memory; asking for a few ahead overlaps their
    // cache misses with this line's formatting.
    if (level.end - level.next > kWalkPrefetch) {
      const CallNode* ahead = level.next[kWalkPrefetch].second;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead->snapshot);
    }
    ++level.next;
    const int d = level.depth;
    if (visit(child, d)) {
      levels.push_back({child->snapshot->children.begin(), child->snapshot->children.end(), d + 1});
    }
  }
  if (!newWrappers.empty()) {
    WrapperKeys& w = Wrappers();
    std::lock_guard<std::mutex> wrapperHold(w.lock);
    const FlatKeySet* old = w.current.load(std::memory_order_relaxed);
    auto next = old != nullptr ? std::make_unique<FlatKeySet>(*old) : std::make_unique<FlatKeySet>();
    for (uint32_t k : newWrappers) next->Add(k);
    w.retired.reserve(w.retired.size() + 1);
    w.current.store(next.get(), std::memory_order_release);
    w.retired.push_back(std::move(next));
  }
}

void FlushTreeOutput(FILE* target, TreeOutput& out) {
  WriteBytes(target, out.lines);
  WriteBytes(ChannelFile(Channel::kNodeIdMap), out.nodeMap);
  WriteBytes(ChannelFile(Channel::kSampleIdList), out.sampleList);
  out.lines.clear();
  out.nodeMap.clear();
  out.sampleList.clear();
}

void WriteFrameBlock(const CallTree& tree, FILE* stream, int frame, const TreeWriteOptions& options, bool clearAfter) {
  if (stream == nullptr) return;
  LockHold hold(WriteLock());
  TreeOutput& out = WriterScratch().frame;  // emptied by the flush, its capacity kept
  out.lines.clear();
  out.nodeMap.clear();
  out.sampleList.clear();
  AppendFrameHeader(out.lines, frame);
  WriteTree(tree.root, 0, options, out);
  FlushTreeOutput(stream, out);
  if (clearAfter) ClearTouched(tree.root);
}

void WriteFrameBlock(const CallTree& tree, FILE* stream, int frame, bool mainThread, bool clearAfter,
                     bool wrapperSkipping) {
  WriteFrameBlock(tree, stream, frame, WriteOptionsOf(tree, mainThread, wrapperSkipping), clearAfter);
}

bool IsWrapperKey(uint32_t shortKey) {
  const FlatKeySet* keys = Wrappers().current.load(std::memory_order_acquire);
  return keys != nullptr && keys->Has(shortKey);
}

}  // namespace zym
