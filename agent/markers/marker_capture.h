// Engine markers on the main thread become nodes of its sample tree.
#pragma once

#include <cstddef>
#include <vector>

#include "agent/engine_api/plugin_api.h"

namespace zym {

// The descriptors that StartProfilerOn attaches the event callback to,
// in address order.
std::vector<const UnityProfilerMarkerDesc*> AttachedMarkers();

bool IsCategoryExcludedById(uint16_t categoryId);

// The engine callbacks. Any engine thread; only the main thread's marker
// events are recorded.
void OnCreateCategory(const UnityProfilerCategoryDesc* desc, void* userData);
void OnCreateMarker(const UnityProfilerMarkerDesc* desc, void* userData);
void OnMarkerEvent(const UnityProfilerMarkerDesc* desc, uint16_t eventType, uint16_t eventDataCount,
                   const UnityProfilerMarkerData* eventData, void* userData);

// Registers the event callback on every selected marker it is not yet
// registered on. Main thread.
void AttachMarkerEvents(IUnityProfilerCallbacks* callbacks);

// Withdraws the event callback from every marker at once; nothing when no
// start attached it since the last withdrawal. Main thread.
void DetachMarkerEvents(IUnityProfilerCallbacks* callbacks);

// The markers the event callback is registered on now. Main thread.
size_t RegisteredMarkerCount();

// Forgets every announcement, registration and marker key, as at load.
// Tests only; main thread, nothing attached to a live engine.
void ResetMarkerCaptureForTesting();

// The bodies of the engine callbacks, which may throw on allocation.
void AddCategory(const UnityProfilerCategoryDesc* desc);
void AddMarker(const UnityProfilerMarkerDesc* desc);
void RegisterAttached(IUnityProfilerCallbacks* callbacks);

}  // namespace zym
