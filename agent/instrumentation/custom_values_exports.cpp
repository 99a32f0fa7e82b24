#include "agent/instrumentation/custom_values.h"
#include "agent/platform/platform.h"

ZYM_EXPORT void LogIdMapFile(const char* path) { zym::OpenValueIdMap(path); }
ZYM_EXPORT void ZYMEngineLogMarker(const char* name) { zym::LogMarkerValue(name); }
ZYM_EXPORT void ZYMEngineLogInt(const char* name, int32_t value) { zym::LogIntValue(name, value); }
ZYM_EXPORT void ZYMEngineLogFloat(const char* name, float value) { zym::LogFloatValue(name, value); }
// Only the low byte carries the managed side's bool.
ZYM_EXPORT void ZYMEngineLogBool(const char* name, uint32_t value) { zym::LogBoolValue(name, uint8_t(value)); }
ZYM_EXPORT void ZYMEngineLogVector(const char* name, float x, float y, float z) {
  zym::LogVectorValue(name, x, y, z);
}
