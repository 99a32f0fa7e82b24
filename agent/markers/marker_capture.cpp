#include "agent/markers/marker_capture.h"

#include <map>
#include <set>

#include "agent/core/session.h"
#include "agent/core/subsystem_hooks.h"
#include "agent/markers/category_tables.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

// What the engine announced. Announcements come from any engine thread,
// rarely, so one lock guards all three tables; the hot event path never
// touches them.
struct Announcements {
  platform::RecursiveLock lock;
  std::map<uint16_t, const char*> categoryNames;
  std::set<uint16_t> excludedCategories;
  std::set<const UnityProfilerMarkerDesc*> attached;
};

Announcements& Tables() {
  static Announcements tables;
  return tables;
}

[[maybe_unused]] Announcements& kTablesCreated = Tables();

class Hold {
 public:
  explicit Hold(platform::RecursiveLock& l) : l_(l) { l_.Lock(); }
  ~Hold() { l_.Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  platform::RecursiveLock& l_;
};

}  // namespace

void OnCreateCategory(const UnityProfilerCategoryDesc* desc, void*) {
  if (desc == nullptr) return;
  Announcements& t = Tables();
  const bool excluded = CategoryTablesInUse() != CategoryTablePair::kNone && IsCategoryFullyExcluded(desc->name);
  Hold hold(t.lock);
  if (excluded) t.excludedCategories.insert(desc->id);
  t.categoryNames.emplace(desc->id, desc->name);
}

void OnCreateMarker(const UnityProfilerMarkerDesc* desc, void*) {
  if (desc == nullptr) return;
  Announcements& t = Tables();
  const char* categoryName = nullptr;
  {
    Hold hold(t.lock);
    if (t.excludedCategories.count(desc->categoryId) != 0) return;
    auto it = t.categoryNames.find(desc->categoryId);
    if (it != t.categoryNames.end()) categoryName = it->second;
  }
  // Selection reads only the constant tables, outside the lock.
  if (!IsMarkerSelected(categoryName, desc->name)) return;
  Hold hold(t.lock);
  t.attached.insert(desc);
}

std::vector<const UnityProfilerMarkerDesc*> AttachedMarkers() {
  Announcements& t = Tables();
  Hold hold(t.lock);
  return std::vector<const UnityProfilerMarkerDesc*>(t.attached.begin(), t.attached.end());
}

bool IsCategoryExcludedById(uint16_t categoryId) {
  Announcements& t = Tables();
  Hold hold(t.lock);
  return t.excludedCategories.count(categoryId) != 0;
}

void AttachMarkerEvents(IUnityProfilerCallbacks* callbacks) {
  if (callbacks == nullptr || callbacks->RegisterMarkerEventCallback == nullptr) return;
  // Registered from a copy: the engine may hold its own lock while it
  // announces a marker on another thread, so ours is not held across calls
  // into the engine.
  for (const UnityProfilerMarkerDesc* desc : AttachedMarkers()) {
    callbacks->RegisterMarkerEventCallback(desc, OnMarkerEvent, nullptr);
  }
}

}  // namespace zym
