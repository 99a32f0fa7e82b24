#include "agent/managed/tree_writer.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/core/channels.h"
#include "agent/core/named_locks.h"
#include "agent/core/record_format.h"

namespace zym {
namespace {

// Short keys already named in a node id map; only grows. Used under the
// "write" lock by every writer.
std::unordered_set<uint32_t>& WrittenKeys() {
  static auto* keys = new std::unordered_set<uint32_t>;
  return *keys;
}

// Read by method capture on every managed call while the writer adds to
// it: the writer publishes a new immutable snapshot, so the hot path reads
// one atomic pointer and takes no lock. Older snapshots are kept (a reader
// may hold one); the set only grows once per new wrapper name.
struct WrapperKeys {
  std::mutex lock;  // serialises writers
  std::atomic<const std::set<uint32_t>*> current{nullptr};
  std::vector<std::unique_ptr<const std::set<uint32_t>>> retired;
};
WrapperKeys& Wrappers() {
  static auto* w = new WrapperKeys;
  return *w;
}

void AppendDecimal(std::string& out, uint32_t v) {
  char buf[12];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void NameNode(const CallNode& node, int depth, bool mainThread, bool wrapperSkipping, TreeOutput& out,
              std::vector<uint32_t>& newWrappers) {
  const uint32_t k = node.ShortKey();
  auto& written = WrittenKeys();
  if (written.count(k) != 0) return;
  std::string name;
  // A key without a name yet is not marked: it is named once its name is
  // known instead of never.
  if (!NodeName(node, &name)) return;
  written.insert(k);
  if (wrapperSkipping && node.kind != kKindCustomSample && !name.empty() && name[0] == '(') newWrappers.push_back(k);
  if (ChannelFile(Channel::kNodeIdMap) != nullptr) {
    if (!mainThread && depth == 1) name.insert(0, "[Thread] ");
    AppendIdMapEntry(out.nodeMap, k, name);
  }
  if (node.kind == kKindCustomSample && ChannelFile(Channel::kSampleIdList) != nullptr) {
    AppendDecimal(out.sampleList, k);
    out.sampleList.append("\r\n");
  }
}

void WriteBytes(FILE* f, const std::string& bytes) {
  if (f == nullptr || bytes.empty()) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
}

}  // namespace

void WriteTree(const CallTree& tree, CallNode* node, int depth, bool mainThread, bool wrapperSkipping,
               TreeOutput& out) {
  if (node == nullptr) return;
  LockHold hold(WriteLock());
  std::vector<uint32_t> newWrappers;
  // Writes one node's line; true when its children follow.
  auto visit = [&](CallNode* n, int d) {
    NodeData* snap = n->snapshot;
    if (snap == nullptr || !snap->touched) return false;
    const bool leaf = snap->children.empty();
    if (leaf && tree.treeType == kTreeTypeDropEmptyLeaves && snap->IsEmpty()) return false;
    if (leaf && tree.skipNegligibleLeaves && snap->IsNegligible()) return false;
    NameNode(*n, d, mainThread, wrapperSkipping, out, newWrappers);
    char line[12 + kMaxCounterText + 2];
    char* p = std::to_chars(line, line + 12, d).ptr;
    *p++ = ',';
    p = n->WriteTo(p, tree.writeAllCounters);
    *p++ = '\r';
    *p++ = '\n';
    out.lines.append(line, p);
    return !leaf;
  };
  // Pre-order without recursion, whatever the depth: children in
  // ascending short key, grandchildren before the next sibling.
  struct Level {
    std::map<uint32_t, CallNode*>::const_iterator next, end;
    int depth;
  };
  std::vector<Level> levels;
  if (visit(node, depth))
    levels.push_back({node->snapshot->children.begin(), node->snapshot->children.end(), depth + 1});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.end) {
      levels.pop_back();
      continue;
    }
    CallNode* child = level.next->second;
    ++level.next;
    const int d = level.depth;
    if (visit(child, d)) {
      levels.push_back({child->snapshot->children.begin(), child->snapshot->children.end(), d + 1});
    }
  }
  if (!newWrappers.empty()) {
    WrapperKeys& w = Wrappers();
    std::lock_guard<std::mutex> wrapperHold(w.lock);
    const std::set<uint32_t>* old = w.current.load(std::memory_order_relaxed);
    auto next = old != nullptr ? std::make_unique<std::set<uint32_t>>(*old) : std::make_unique<std::set<uint32_t>>();
    next->insert(newWrappers.begin(), newWrappers.end());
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

void WriteFrameBlock(const CallTree& tree, FILE* stream, int frame, bool mainThread, bool clearAfter,
                     bool wrapperSkipping) {
  if (stream == nullptr) return;
  LockHold hold(WriteLock());
  TreeOutput out;
  AppendFrameHeader(out.lines, frame);
  WriteTree(tree, tree.root, 0, mainThread, wrapperSkipping, out);
  FlushTreeOutput(stream, out);
  if (clearAfter) ClearTouched(tree.root);
}

bool IsWrapperKey(uint32_t shortKey) {
  const std::set<uint32_t>* keys = Wrappers().current.load(std::memory_order_acquire);
  return keys != nullptr && keys->count(shortKey) != 0;
}

}  // namespace zym
