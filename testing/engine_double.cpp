/*
 * Plays the engine for the agent: the C function tables lead into a single EngineDouble, which
 * keeps callbacks, markers and a log of registrations behind one mutex. The agent gets the
 * profiler table through either query entry and registers callbacks; a test then announces
 * categories and markers, emits events or runs a frame, and reads back what was registered.
 * Callbacks run on the calling thread after the mutex is released, because they may register or
 * unregister in turn and the mutex is not recursive. Results follow one rule throughout: 0 is
 * success and 1 is refusal.
 */
#include "testing/engine_double.h"

#include <algorithm>

namespace zym::testing {
namespace {

// The engine allows four of each of these callback kinds.
constexpr size_t kMaxCallbacks = 4;

// Picks the kinds that the limit applies to. Marker-event callbacks are kept per marker and have
// no limit.
bool IsListSlot(Slot s) {
  return s == Slot::kRegisterCreateCategory || s == Slot::kRegisterCreateMarker || s == Slot::kRegisterFrame ||
         s == Slot::kRegisterCreateThread;
}

}  // namespace

// The table entries are plain functions with no object argument, so each one goes to the single
// instance. The struct stands outside the unnamed namespace because EngineDouble names it as a
// friend, which opens the private register methods to it.
struct CallbackTable {
  static EngineDouble& E() { return EngineDouble::Instance(); }
  static int RegCat(IUnityProfilerCreateCategoryCallback cb, void* u) {
    return E().Register(Slot::kRegisterCreateCategory, reinterpret_cast<void*>(cb), u);
  }
  static int UnregCat(IUnityProfilerCreateCategoryCallback cb, void* u) {
    return E().Unregister(Slot::kRegisterCreateCategory, reinterpret_cast<void*>(cb), u);
  }
  static int RegMarker(IUnityProfilerCreateMarkerCallback cb, void* u) {
    return E().Register(Slot::kRegisterCreateMarker, reinterpret_cast<void*>(cb), u);
  }
  static int UnregMarker(IUnityProfilerCreateMarkerCallback cb, void* u) {
    return E().Unregister(Slot::kRegisterCreateMarker, reinterpret_cast<void*>(cb), u);
  }
  static int RegEvent(const UnityProfilerMarkerDesc* d, IUnityProfilerMarkerEventCallback cb, void* u) {
    return E().RegisterMarkerEvent(d, reinterpret_cast<void*>(cb), u);
  }
  static int UnregEvent(const UnityProfilerMarkerDesc* d, IUnityProfilerMarkerEventCallback cb, void* u) {
    return E().UnregisterMarkerEvent(d, reinterpret_cast<void*>(cb), u);
  }
  static int RegFrame(IUnityProfilerFrameCallback cb, void* u) {
    return E().Register(Slot::kRegisterFrame, reinterpret_cast<void*>(cb), u);
  }
  static int UnregFrame(IUnityProfilerFrameCallback cb, void* u) {
    return E().Unregister(Slot::kRegisterFrame, reinterpret_cast<void*>(cb), u);
  }
  static int RegThread(IUnityProfilerCreateThreadCallback cb, void* u) {
    return E().Register(Slot::kRegisterCreateThread, reinterpret_cast<void*>(cb), u);
  }
  static int UnregThread(IUnityProfilerCreateThreadCallback cb, void* u) {
    return E().Unregister(Slot::kRegisterCreateThread, reinterpret_cast<void*>(cb), u);
  }
};

namespace {

// The entries are matched by position, so they must keep the field order of
// IUnityProfilerCallbacks.
IUnityProfilerCallbacks gProfilerCallbacks = {
    CallbackTable::RegCat,   CallbackTable::UnregCat,   CallbackTable::RegMarker, CallbackTable::UnregMarker,
    CallbackTable::RegEvent, CallbackTable::UnregEvent, CallbackTable::RegFrame,  CallbackTable::UnregFrame,
    CallbackTable::RegThread, CallbackTable::UnregThread,
};

// Interfaces offered by a plug-in are accepted and dropped; a later query does not find them.
void RegisterInterface(UnityInterfaceGUID, IUnityInterface*) {}
void RegisterInterfaceSplit(uint64_t, uint64_t, IUnityInterface*) {}

IUnityInterfaces gInterfaces = {
    EngineDouble::GetInterface,
    RegisterInterface,
    EngineDouble::GetInterfaceSplit,
    RegisterInterfaceSplit,
};

// Both halves of the GUID must match. The offer flag is passed in because the callers read it
// under the mutex.
IUnityInterface* Lookup(uint64_t high, uint64_t low, bool offers) {
  if (offers && high == kProfilerCallbacksGuidHigh && low == kProfilerCallbacksGuidLow) {
    return reinterpret_cast<IUnityInterface*>(&gProfilerCallbacks);
  }
  return nullptr;
}

}  // namespace

EngineDouble::EngineDouble() = default;

EngineDouble& EngineDouble::Instance() {
  static EngineDouble engine;
  return engine;
}

IUnityInterfaces* EngineDouble::Interfaces() { return &gInterfaces; }

// Every marker and category description handed out before this becomes a dangling pointer, so no
// thread may still be using one. Marker ids start from 1 again, and registered callbacks are
// dropped without being told.
void EngineDouble::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  offersProfiler_ = true;
  for (bool& r : refused_) r = false;
  for (auto& list : lists_) list.clear();
  categories_.clear();
  categoryNames_.clear();
  markers_.clear();
  log_.clear();
  nextMarkerId_ = 1;
  getInterfaceCalls = 0;
  getInterfaceSplitCalls = 0;
}

IUnityInterface* EngineDouble::GetInterface(UnityInterfaceGUID guid) {
  EngineDouble& e = Instance();
  std::lock_guard<std::mutex> hold(e.mutex_);
  // Each query counts, including one that gets null.
  ++e.getInterfaceCalls;
  return Lookup(guid.high, guid.low, e.offersProfiler_);
}

IUnityInterface* EngineDouble::GetInterfaceSplit(uint64_t high, uint64_t low) {
  EngineDouble& e = Instance();
  std::lock_guard<std::mutex> hold(e.mutex_);
  ++e.getInterfaceSplitCalls;
  return Lookup(high, low, e.offersProfiler_);
}

bool EngineDouble::QuerySlotsAgree() {
  const UnityInterfaceGUID guid{kProfilerCallbacksGuidHigh, kProfilerCallbacksGuidLow};
  // The queries go through the table, as the agent's do, and each takes the mutex itself, so it
  // must not be held yet. Each also raises its counter, which is lowered again below so that this
  // check leaves the counts as they were. Two null answers agree as well.
  IUnityInterface* a = gInterfaces.GetInterface(guid);
  IUnityInterface* b = gInterfaces.GetInterfaceSplit(guid.high, guid.low);
  std::lock_guard<std::mutex> hold(mutex_);
  --getInterfaceCalls;
  --getInterfaceSplitCalls;
  return a == b;
}

void EngineDouble::SetOffersProfiler(bool offers) {
  std::lock_guard<std::mutex> hold(mutex_);
  offersProfiler_ = offers;
}

void EngineDouble::RefuseSlot(Slot slot, bool refuse) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Registering and unregistering have separate slots, so a test can let a callback in and then
  // refuse its removal. The refusal stays until it is switched off or Reset runs.
  refused_[size_t(slot)] = refuse;
}

int EngineDouble::Register(Slot slot, void* fn, void* userData) {
  // Filled under the mutex and used after it. The pointers stay good because a deque does not move
  // its elements when it grows at the end.
  std::vector<UnityProfilerMarkerDesc*> replay;
  int result = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto& list = lists_[size_t(slot)];
    // With four frame callbacks registered, a fifth finds size 4 >= 4 and gets 1. The same pair
    // given twice is stored twice and takes two places.
    if (refused_[size_t(slot)] || fn == nullptr || (IsListSlot(slot) && list.size() >= kMaxCallbacks)) {
      result = 1;
    } else {
      list.push_back({fn, userData});
      if (slot == Slot::kRegisterCreateMarker) {
        for (Marker& m : markers_) replay.push_back(&m.desc);
      }
    }
    // Refused attempts are logged too, with their result, so a test can see what was tried.
    log_.push_back({slot, fn, userData, nullptr, result});
  }
  // A late create-marker callback hears of every marker that exists.
  for (UnityProfilerMarkerDesc* d : replay) reinterpret_cast<IUnityProfilerCreateMarkerCallback>(fn)(d, userData);
  return result;
}

int EngineDouble::Unregister(Slot registerSlot, void* fn, void* userData) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Relies on each unregister slot coming right after its register slot in the enum:
  // kRegisterFrame is 6 and kUnregisterFrame is 7. A new slot pair must keep that order.
  const Slot unregisterSlot = Slot(size_t(registerSlot) + 1);
  auto& list = lists_[size_t(registerSlot)];
  // Both the function and its user data must match, and only the first match is removed. No match
  // gives 1.
  auto it = std::find_if(list.begin(), list.end(), [&](const Callback& c) { return c.fn == fn && c.userData == userData; });
  int result = 1;
  if (!refused_[size_t(unregisterSlot)] && it != list.end()) {
    list.erase(it);
    result = 0;
  }
  log_.push_back({unregisterSlot, fn, userData, nullptr, result});
  return result;
}

// Compares addresses, not contents, so a copied description or one from elsewhere is not found.
// The caller must hold the mutex.
EngineDouble::Marker* EngineDouble::FindMarker(const UnityProfilerMarkerDesc* desc) {
  for (Marker& m : markers_) {
    if (&m.desc == desc) return &m;
  }
  return nullptr;
}

int EngineDouble::RegisterMarkerEvent(const UnityProfilerMarkerDesc* desc, void* fn, void* userData) {
  std::lock_guard<std::mutex> hold(mutex_);
  Marker* m = FindMarker(desc);
  int result = 1;
  // The marker must have been announced here. A pair registered twice is called twice for each
  // event.
  if (!refused_[size_t(Slot::kRegisterMarkerEvent)] && m != nullptr && fn != nullptr) {
    m->eventCallbacks.push_back({fn, userData});
    result = 0;
  }
  log_.push_back({Slot::kRegisterMarkerEvent, fn, userData, desc, result});
  return result;
}

int EngineDouble::UnregisterMarkerEvent(const UnityProfilerMarkerDesc* desc, void* fn, void* userData) {
  std::lock_guard<std::mutex> hold(mutex_);
  int result = 1;
  if (!refused_[size_t(Slot::kUnregisterMarkerEvent)]) {
    for (Marker& m : markers_) {
      // A null description means every marker. Unlike Unregister, this removes all copies of the
      // pair, and one removal on one marker is enough for a result of 0.
      if (desc != nullptr && &m.desc != desc) continue;
      auto& cbs = m.eventCallbacks;
      const size_t before = cbs.size();
      cbs.erase(std::remove_if(cbs.begin(), cbs.end(),
                               [&](const Callback& c) { return c.fn == fn && c.userData == userData; }),
                cbs.end());
      if (cbs.size() != before) result = 0;
    }
  }
  log_.push_back({Slot::kUnregisterMarkerEvent, fn, userData, desc, result});
  return result;
}

void EngineDouble::AnnounceCategory(uint16_t id, const char* name) {
  std::vector<Callback> callbacks;
  const UnityProfilerCategoryDesc* desc;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const char* stored = nullptr;
    // The description keeps only a pointer to the name, so the text is stored here. A deque is
    // needed: a vector could move its strings as it grows, and short names stored inside them
    // would move too. A null name stays null.
    if (name != nullptr) stored = categoryNames_.emplace_back(name).c_str();
    desc = &categories_.emplace_back(UnityProfilerCategoryDesc{id, 0, 0xFFFFFFFFu, stored});
    callbacks = lists_[size_t(Slot::kRegisterCreateCategory)];
  }
  for (const Callback& c : callbacks) reinterpret_cast<IUnityProfilerCreateCategoryCallback>(c.fn)(desc, c.userData);
}

const UnityProfilerMarkerDesc* EngineDouble::AnnounceMarker(const char* name, uint16_t categoryId, uint16_t flags) {
  std::vector<Callback> callbacks;
  Marker* m;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    m = &markers_.emplace_back();
    // The name is stored before the description is filled, because the description points at its
    // characters.
    if (name != nullptr) m->name = name;
    m->desc = UnityProfilerMarkerDesc{nullptr, nextMarkerId_++, flags, categoryId,
                                      name != nullptr ? m->name.c_str() : nullptr, nullptr};
    callbacks = lists_[size_t(Slot::kRegisterCreateMarker)];
  }
  for (const Callback& c : callbacks) reinterpret_cast<IUnityProfilerCreateMarkerCallback>(c.fn)(&m->desc, c.userData);
  // This address identifies the marker for Emit and for the event registrations, and holds until
  // Reset.
  return &m->desc;
}

void EngineDouble::Emit(const UnityProfilerMarkerDesc* marker, uint16_t eventType) {
  std::vector<Callback> callbacks;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    Marker* m = FindMarker(marker);
    if (m == nullptr) return;
    // The callbacks are copied first, so one that is unregistered during this event can still be
    // called for it. An unknown marker was ignored above.
    callbacks = m->eventCallbacks;
  }
  for (const Callback& c : callbacks) {
    // Events carry no data: the count is 0 and the pointer null.
    reinterpret_cast<IUnityProfilerMarkerEventCallback>(c.fn)(marker, eventType, 0, nullptr, c.userData);
  }
}

void EngineDouble::RunFrameCallbacks() {
  std::vector<Callback> callbacks;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Callbacks run in the order they were registered; one added by a callback waits for the next
    // frame.
    callbacks = lists_[size_t(Slot::kRegisterFrame)];
  }
  for (const Callback& c : callbacks) reinterpret_cast<IUnityProfilerFrameCallback>(c.fn)(c.userData);
}

std::vector<Registration> EngineDouble::Registrations() {
  std::lock_guard<std::mutex> hold(mutex_);
  return log_;
}

// Takes the register slot of a pair, as the unregister slots' lists stay empty. Marker-event
// callbacks are not counted here but by MarkerEventCallbacks.
size_t EngineDouble::ActiveCount(Slot registerSlot) {
  std::lock_guard<std::mutex> hold(mutex_);
  return lists_[size_t(registerSlot)].size();
}

size_t EngineDouble::MarkerEventCallbacks(const UnityProfilerMarkerDesc* marker) {
  std::lock_guard<std::mutex> hold(mutex_);
  Marker* m = FindMarker(marker);
  return m == nullptr ? 0 : m->eventCallbacks.size();
}

}  // namespace zym::testing
