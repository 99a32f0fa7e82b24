// A stand-in for the engine's plug-in interfaces: it hands out
// IUnityInterfaces and IUnityProfilerCallbacks, records every registration,
// can refuse any of them, announces categories and markers and emits
// marker events from whichever thread calls it, and runs the frame
// callbacks. One instance per process, as the engine's interfaces are.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "agent/engine_api/plugin_api.h"

namespace zym::testing {

enum class Slot {
  kRegisterCreateCategory,
  kUnregisterCreateCategory,
  kRegisterCreateMarker,
  kUnregisterCreateMarker,
  kRegisterMarkerEvent,
  kUnregisterMarkerEvent,
  kRegisterFrame,
  kUnregisterFrame,
  kRegisterCreateThread,
  kUnregisterCreateThread,
  kCount,
};

struct Registration {
  Slot slot;
  void* callback;
  void* userData;
  const UnityProfilerMarkerDesc* marker;  // marker-event slots only
  int result;
};

class EngineDouble {
 public:
  static EngineDouble& Instance();

  IUnityInterfaces* Interfaces();

  // Back to a fresh engine: no registration, announcement or refusal.
  void Reset();

  // Behaviour switches, set before UnityPluginLoad.
  void SetOffersProfiler(bool offers);
  void RefuseSlot(Slot slot, bool refuse = true);

  // The engine's side of the traffic, callable from any thread.
  void AnnounceCategory(uint16_t id, const char* name);
  const UnityProfilerMarkerDesc* AnnounceMarker(const char* name, uint16_t categoryId, uint16_t flags = 0);
  void Emit(const UnityProfilerMarkerDesc* marker, uint16_t eventType);
  void RunFrameCallbacks();

  // What the agent did.
  std::vector<Registration> Registrations();
  size_t ActiveCount(Slot registerSlot);
  size_t MarkerEventCallbacks(const UnityProfilerMarkerDesc* marker);
  int getInterfaceCalls = 0;
  int getInterfaceSplitCalls = 0;

  // Both query slots must name the same interface for the same GUID.
  bool QuerySlotsAgree();

  // C entry points of the tables (public for the tables' initialisers).
  static IUnityInterface* GetInterface(UnityInterfaceGUID guid);
  static IUnityInterface* GetInterfaceSplit(uint64_t high, uint64_t low);

 private:
  EngineDouble();
  struct Callback {
    void* fn;
    void* userData;
  };
  struct Marker {
    UnityProfilerMarkerDesc desc;
    std::string name;
    std::vector<Callback> eventCallbacks;
  };

  int Register(Slot slot, void* fn, void* userData);
  int Unregister(Slot slot, void* fn, void* userData);
  int RegisterMarkerEvent(const UnityProfilerMarkerDesc* desc, void* fn, void* userData);
  int UnregisterMarkerEvent(const UnityProfilerMarkerDesc* desc, void* fn, void* userData);
  Marker* FindMarker(const UnityProfilerMarkerDesc* desc);
  friend struct CallbackTable;

  std::mutex mutex_;
  bool offersProfiler_ = true;
  bool refused_[size_t(Slot::kCount)] = {};
  std::vector<Callback> lists_[size_t(Slot::kCount)];
  std::deque<UnityProfilerCategoryDesc> categories_;
  std::deque<std::string> categoryNames_;
  std::deque<Marker> markers_;
  std::vector<Registration> log_;
  uint32_t nextMarkerId_ = 1;
};

}  // namespace zym::testing
