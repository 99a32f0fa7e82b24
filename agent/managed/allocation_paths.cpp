#include "agent/managed/allocation_paths.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include "agent/calltree/profiling_record.h"
#include "agent/managed/method_filter.h"
#include "agent/managed/runtime_binding.h"

namespace zym {
namespace {

// Shared by both records, whose allocations run under different "tree"
// locks, so it has its own.
struct FilterCache {
  std::mutex lock;
  std::map<uint32_t, bool> results;
};
FilterCache& Cache() {
  static auto* c = new FilterCache;  // reached from runtime threads until exit
  return *c;
}

// Each record's copy of the results it used, under its "tree" lock.
std::unordered_map<uint32_t, bool>& LocalResults(const ProfilingRecord& r) {
  static auto* local = new std::unordered_map<uint32_t, bool>[kRecordSlots];
  return local[r.IsMain() ? 0 : 1];
}

bool SharedResult(const CallNode& frame) {
  FilterCache& c = Cache();
  const uint32_t shortKey = frame.ShortKey();
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (auto it = c.results.find(shortKey); it != c.results.end()) return it->second;
  }
  const bool passes =
      PassesMethodFilter(frame.kind, reinterpret_cast<const void*>(uintptr_t(frame.key)), RuntimeMethodServices());
  try {
    std::lock_guard<std::mutex> hold(c.lock);
    c.results.emplace(shortKey, passes);
  } catch (...) {
    // Not cached: asked again next time.
  }
  return passes;
}

}  // namespace

CallNode* FullAllocationPath(CallTree& tree, const FrameList& frames, std::vector<uint64_t>* madeFor) {
  CallNode* node = tree.root;
  for (uint32_t i = frames.fill; i-- > 0 && node != nullptr;) {
    const size_t before = node->live->children.size();
    CallNode* parent = node;
    node = FindOrAddChild(node, frames.nodes[i], true);
    if (madeFor != nullptr && node != nullptr && parent->live->children.size() != before) {
      try {
        madeFor->push_back(node->key);
      } catch (...) {
        // Unnamed until the method is seen again on a new path.
      }
    }
  }
  return node;
}

CallNode* TrimmedAllocationPath(CallTree& tree, const FrameList& frames, FramePasses passes, void* context) {
  const int64_t n = frames.fill;
  if (n == 0) return tree.root;
  int64_t start = 0;
  for (int64_t i = n - 4 > 0 ? n - 4 : 0; i >= 1; --i) {
    if (passes(*frames.nodes[size_t(i)], context)) {
      start = i;
      break;
    }
  }
  CallNode* node = tree.root;
  for (int64_t i = n - 1; i >= start && node != nullptr; --i) {
    if (start + 6 <= i && i <= n - 5) continue;  // the middle of a long stack
    node = FindOrAddChild(node, frames.nodes[size_t(i)], true);
  }
  return node;
}

bool FramePassesCachedFilter(const CallNode& frame, void* record) {
  if (record == nullptr) return SharedResult(frame);
  auto& local = LocalResults(*static_cast<const ProfilingRecord*>(record));
  if (auto it = local.find(frame.ShortKey()); it != local.end()) return it->second;
  const bool passes = SharedResult(frame);
  try {
    local.emplace(frame.ShortKey(), passes);
  } catch (...) {
    // Asked of the shared cache again next time.
  }
  return passes;
}

}  // namespace zym
