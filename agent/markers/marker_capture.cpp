#include "agent/markers/marker_capture.h"

#include <cstring>
#include <map>
#include <set>

#include "agent/calltree/name_keys.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/boundary.h"
#include "agent/base/session.h"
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

// Never freed: engine threads may announce markers while the process exits.
Announcements& Tables() {
  static Announcements* tables = new Announcements;
  return *tables;
}

class Hold {
 public:
  explicit Hold(platform::RecursiveLock& l) : l_(l) { l_.Lock(); }
  ~Hold() { l_.Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  platform::RecursiveLock& l_;
};

// Marker id -> node key, used only on the main thread. Open addressing
// with linear probing: one probe in the common case, where an ordered map
// would walk several levels on every event.
class MarkerKeyMap {
 public:
  NameKey Find(uint32_t markerId) const {
    if (slots_.empty()) return 0;
    for (size_t i = Hash(markerId);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.key == 0) return 0;
      if (s.id == markerId) return s.key;
    }
  }
  void Insert(uint32_t markerId, NameKey key) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(markerId, key);
    ++count_;
  }

 private:
  struct Slot {
    uint32_t id = 0;
    NameKey key = 0;  // 0 marks an empty slot; real keys are never 0
  };
  size_t Hash(uint32_t id) const { return (id * 0x9E3779B1u) & (slots_.size() - 1); }
  void Place(uint32_t id, NameKey key) {
    size_t i = Hash(id);
    while (slots_[i].key != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Slot{id, key};
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
      if (s.key != 0) Place(s.id, s.key);
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

MarkerKeyMap gMarkerKeys;

}  // namespace

namespace {

// Out of line, so that the filter in OnMarkerEvent needs no stack frame.
__attribute__((noinline)) void RecordMarkerEvent(const UnityProfilerMarkerDesc* desc, uint16_t eventType) {
  if (desc == nullptr || eventType > kUnityProfilerMarkerEventTypeEnd) return;
  NameKey key = gMarkerKeys.Find(desc->id);
  if (key == 0) {
    // Cut to the first 200 bytes, like every other name.
    key = NewNamedKey(desc->name != nullptr ? std::string_view(desc->name, strnlen(desc->name, kMaxNameBytes))
                                            : std::string_view());
    if (key == 0) return;
    gMarkerKeys.Insert(desc->id, key);
  }
  if (eventType == kUnityProfilerMarkerEventTypeBegin) {
    SamplePush(key, kKindRegion);
  } else {
    SamplePop(kKindRegion);
  }
}

}  // namespace

void OnMarkerEvent(const UnityProfilerMarkerDesc* desc, uint16_t eventType, uint16_t, const UnityProfilerMarkerData*,
                   void*) {
  // Every engine thread comes through here: one flag and one thread id.
  const ProfilerSession& s = Session();
  if (!s.markerCaptureActive.load(std::memory_order_relaxed)) return;
  if (platform::CurrentThreadId() != s.mainThreadId.load(std::memory_order_relaxed)) return;
  GuardedVoid([&] { RecordMarkerEvent(desc, eventType); });
}

void OnCreateCategory(const UnityProfilerCategoryDesc* desc, void*) {
  if (desc != nullptr) GuardedVoid([&] { AddCategory(desc); });
}

void OnCreateMarker(const UnityProfilerMarkerDesc* desc, void*) {
  if (desc != nullptr) GuardedVoid([&] { AddMarker(desc); });
}

void AddCategory(const UnityProfilerCategoryDesc* desc) {
  Announcements& t = Tables();
  const bool excluded = CategoryTablesInUse() != CategoryTablePair::kNone && IsCategoryFullyExcluded(desc->name);
  Hold hold(t.lock);
  if (excluded) t.excludedCategories.insert(desc->id);
  t.categoryNames.emplace(desc->id, desc->name);
}

void AddMarker(const UnityProfilerMarkerDesc* desc) {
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

namespace {

// The markers our event callback is registered on now; main thread only.
// A second StartProfilerOn without a stop registers only the new ones, so
// each engine event arrives once.
std::set<const UnityProfilerMarkerDesc*>& Registered() {
  static auto* registered = new std::set<const UnityProfilerMarkerDesc*>;
  return *registered;
}

// Whether a start attached the callback since the last detach.
bool gAttached = false;

}  // namespace

void AttachMarkerEvents(IUnityProfilerCallbacks* callbacks) {
  if (callbacks == nullptr || callbacks->RegisterMarkerEventCallback == nullptr) return;
  gAttached = true;
  GuardedVoid([&] { RegisterAttached(callbacks); });
}

void RegisterAttached(IUnityProfilerCallbacks* callbacks) {
  // Registered from a copy: the engine may hold its own lock while it
  // announces a marker on another thread, so ours is not held across calls
  // into the engine.
  std::set<const UnityProfilerMarkerDesc*>& registered = Registered();
  for (const UnityProfilerMarkerDesc* desc : AttachedMarkers()) {
    if (registered.count(desc) != 0) continue;
    if (callbacks->RegisterMarkerEventCallback(desc, OnMarkerEvent, nullptr) == 0) registered.insert(desc);
  }
}

void DetachMarkerEvents(IUnityProfilerCallbacks* callbacks) {
  if (!gAttached) return;
  gAttached = false;
  if (callbacks != nullptr && callbacks->UnregisterMarkerEventCallback != nullptr) {
    // A null descriptor withdraws the callback from every marker at once.
    callbacks->UnregisterMarkerEventCallback(nullptr, OnMarkerEvent, nullptr);
  }
  Registered().clear();
}

size_t RegisteredMarkerCount() { return Registered().size(); }

void ResetMarkerCaptureForTesting() {
  Announcements& t = Tables();
  {
    Hold hold(t.lock);
    t.categoryNames.clear();
    t.excludedCategories.clear();
    t.attached.clear();
  }
  Registered().clear();
  gAttached = false;
  gMarkerKeys = MarkerKeyMap();
}

}  // namespace zym
