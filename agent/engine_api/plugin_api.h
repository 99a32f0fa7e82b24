// Our own declarations of the engine's native plug-in interfaces, written
// from their documented binary layout (64-bit targets).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Mirrors the binary tables and records through which the engine and the agent call each other.
// The agent looks up an interface by GUID in IUnityInterfaces, treats the result as an
// IUnityProfilerCallbacks table and registers functions there; the engine then calls them with the
// descriptors declared here. Slots and fields are found by position alone, so reordering,
// inserting or resizing one breaks calls without a link error.
struct UnityInterfaceGUID {
  uint64_t high;
  uint64_t low;
};

// An opaque handle type. IUnityProfilerCallbacks does not derive from it, so turning a looked-up
// pointer into that table takes a reinterpret_cast.
struct IUnityInterface {};

// Four slots in this order. GetInterface takes the GUID by value; on Linux
// x86-64 that convention differs between the engine and a C caller, so the
// agent uses GetInterfaceSplit there.
struct IUnityInterfaces {
  IUnityInterface* (*GetInterface)(UnityInterfaceGUID guid);
  void (*RegisterInterface)(UnityInterfaceGUID guid, IUnityInterface* ptr);
  // Passing the halves as two plain integers avoids any dependence on how a 16-byte struct is
  // passed by value.
  IUnityInterface* (*GetInterfaceSplit)(uint64_t guidHigh, uint64_t guidLow);
  void (*RegisterInterfaceSplit)(uint64_t guidHigh, uint64_t guidLow, IUnityInterface* ptr);
};

struct UnityProfilerCategoryDesc {
  uint16_t id;
  // Holds bytes 2 and 3, which keeps rgbaColor at offset 4 and name at offset 8.
  uint16_t reserved;
  uint32_t rgbaColor;
  const char* name;
};
// The layout asserts turn a mismatch into a build error. This one adds up as 2 + 2 + 4 + 8 = 16
// and fails where pointers are 4 bytes.
static_assert(sizeof(UnityProfilerCategoryDesc) == 16);
static_assert(offsetof(UnityProfilerCategoryDesc, name) == 8);

struct UnityProfilerMarkerDesc {
  const void* callback;  // engine-owned, never touched
  uint32_t id;
  uint16_t flags;
  // Refers to the id of a UnityProfilerCategoryDesc, hence the same 16-bit width.
  uint16_t categoryId;
  const char* name;
  const void* metaDataDesc;
};
static_assert(sizeof(UnityProfilerMarkerDesc) == 32);
static_assert(offsetof(UnityProfilerMarkerDesc, id) == 8);
// The pointer, id and flags come first: 8 + 4 + 2 = 14.
static_assert(offsetof(UnityProfilerMarkerDesc, categoryId) == 14);
static_assert(offsetof(UnityProfilerMarkerDesc, name) == 16);

// One item of the array passed to a marker event callback. Its size is also the array's stride, so
// a wrong size would misread every item after the first.
struct UnityProfilerMarkerData {
  uint8_t type;
  uint8_t reserved0;
  uint16_t reserved1;
  // Length in bytes of the data at ptr.
  uint32_t size;
  const void* ptr;
};
static_assert(sizeof(UnityProfilerMarkerData) == 16);

struct UnityProfilerThreadDesc {
  uint64_t threadId;
  const char* groupName;
  const char* name;
};
static_assert(sizeof(UnityProfilerThreadDesc) == 24);

// The 16-bit underlying type matches the eventType parameter of the marker event callback. Begin
// and End bracket a span, while Single stands alone.
enum : uint16_t {
  kUnityProfilerMarkerEventTypeBegin = 0,
  kUnityProfilerMarkerEventTypeEnd = 1,
  kUnityProfilerMarkerEventTypeSingle = 2,
};

typedef void (*IUnityProfilerCreateCategoryCallback)(const UnityProfilerCategoryDesc* categoryDesc, void* userData);
typedef void (*IUnityProfilerCreateMarkerCallback)(const UnityProfilerMarkerDesc* markerDesc, void* userData);
// eventData points to eventDataCount consecutive items, so the count bounds any read.
typedef void (*IUnityProfilerMarkerEventCallback)(const UnityProfilerMarkerDesc* markerDesc, uint16_t eventType,
                                                  uint16_t eventDataCount, const UnityProfilerMarkerData* eventData,
                                                  void* userData);
// Carries no frame number, so a handler has to get the index elsewhere, as from the session's
// pendingFrameIndex.
typedef void (*IUnityProfilerFrameCallback)(void* userData);
typedef void (*IUnityProfilerCreateThreadCallback)(const UnityProfilerThreadDesc* threadDesc, void* userData);

// Ten slots in this order; each answers 0 on success.
struct IUnityProfilerCallbacks {
  int (*RegisterCreateCategoryCallback)(IUnityProfilerCreateCategoryCallback callback, void* userData);
  int (*UnregisterCreateCategoryCallback)(IUnityProfilerCreateCategoryCallback callback, void* userData);
  int (*RegisterCreateMarkerCallback)(IUnityProfilerCreateMarkerCallback callback, void* userData);
  int (*UnregisterCreateMarkerCallback)(IUnityProfilerCreateMarkerCallback callback, void* userData);
  // Registration is per marker descriptor, unlike the other callbacks in this table, which take
  // just a function and its userData.
  int (*RegisterMarkerEventCallback)(const UnityProfilerMarkerDesc* markerDesc,
                                     IUnityProfilerMarkerEventCallback callback, void* userData);
  int (*UnregisterMarkerEventCallback)(const UnityProfilerMarkerDesc* markerDesc,
                                       IUnityProfilerMarkerEventCallback callback, void* userData);
  int (*RegisterFrameCallback)(IUnityProfilerFrameCallback callback, void* userData);
  int (*UnregisterFrameCallback)(IUnityProfilerFrameCallback callback, void* userData);
  int (*RegisterCreateThreadCallback)(IUnityProfilerCreateThreadCallback callback, void* userData);
  int (*UnregisterCreateThreadCallback)(IUnityProfilerCreateThreadCallback callback, void* userData);
};

}  // extern "C"

namespace zym {
// The two halves go in this order, high then low, whether passed as a UnityInterfaceGUID or to
// GetInterfaceSplit.
inline constexpr uint64_t kProfilerCallbacksGuidHigh = 0x572FDB38CE3C4B1FULL;
inline constexpr uint64_t kProfilerCallbacksGuidLow = 0xA6071A9A7C4F52D8ULL;
}  // namespace zym
