#include "agent/core/boundary.h"
#include "agent/instrumentation/custom_values.h"
#include "agent/platform/platform.h"

ZYM_EXPORT void LogIdMapFile(const char* path) {
  zym::GuardedVoid([&] { zym::OpenValueIdMap(path); });
}
ZYM_EXPORT void ZYMEngineLogMarker(const char* name) {
  zym::GuardedVoid([&] { zym::LogMarkerValue(name); });
}
ZYM_EXPORT void ZYMEngineLogInt(const char* name, int32_t value) {
  zym::GuardedVoid([&] { zym::LogIntValue(name, value); });
}
ZYM_EXPORT void ZYMEngineLogFloat(const char* name, float value) {
  zym::GuardedVoid([&] { zym::LogFloatValue(name, value); });
}
// Only the low byte carries the managed side's bool.
ZYM_EXPORT void ZYMEngineLogBool(const char* name, uint32_t value) {
  zym::GuardedVoid([&] { zym::LogBoolValue(name, uint8_t(value)); });
}
ZYM_EXPORT void ZYMEngineLogVector(const char* name, float x, float y, float z) {
  zym::GuardedVoid([&] { zym::LogVectorValue(name, x, y, z); });
}
