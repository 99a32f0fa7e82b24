// The steps of session control and the frame end that reach other
// subsystems. Each subsystem defines its own; until it exists the
// definitions in subsystem_stubs.cpp answer "not available".
#pragma once

#include <cstdint>
#include <cstdio>

#include "agent/engine_api/plugin_api.h"

namespace zym {

// Scripting runtime (Mono / IL2CPP).
bool RequestRuntimeBind(const char* runtimeModulePath, bool isIl2cpp);
void InstallRuntimeHooks(uint32_t mode);
bool EnterLeaveModeFlag();
void DetachManagedMethodHooks();
// The runtime's used and total heap sizes; false while they are not bound.
bool RuntimeHeapSizes(int64_t* used, int64_t* total);

// Engine markers: the marker callbacks and the walk over the attached set.
void OnCreateCategory(const UnityProfilerCategoryDesc* desc, void* userData);
void OnCreateMarker(const UnityProfilerMarkerDesc* desc, void* userData);
void OnMarkerEvent(const UnityProfilerMarkerDesc* desc, uint16_t eventType, uint16_t eventDataCount,
                   const UnityProfilerMarkerData* eventData, void* userData);
void AttachMarkerEvents(IUnityProfilerCallbacks* callbacks);
void SelectCategoryTables(int32_t stackDetail);

// Lua module.
void LuaModuleStart();
void LuaModuleStop();
void LuaModuleOnFrameEnd();
int32_t LuaMode();

// Call trees at the frame end.
void FinishFrameTrees(int frameIndex);
void ResetMainThreadSampleNode();
void ResetMethodDepth();

// Custom values: the frame's value groups, written to the value channel.
void WriteValueGroups(FILE* valueChannel);
void FlushValueIdMap();

}  // namespace zym
