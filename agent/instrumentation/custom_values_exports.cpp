// Custom-value exports: main thread only, since the frame end reads and
// clears the value tables there without a lock.
#include "agent/base/boundary.h"
#include "agent/instrumentation/custom_values.h"

using zym::MainThreadGate;

void LogIdMapFile(const char* path) {
  if (MainThreadGate()) zym::GuardedVoid([&] { zym::OpenValueIdMap(path); });
}
void ZYMEngineLogMarker(const char* name) {
  if (MainThreadGate()) zym::GuardedVoid([&] { zym::LogMarkerValue(name); });
}
void ZYMEngineLogInt(const char* name, int32_t value) {
  if (MainThreadGate()) zym::GuardedVoid([&] { zym::LogIntValue(name, value); });
}
void ZYMEngineLogFloat(const char* name, float value) {
  if (MainThreadGate()) zym::GuardedVoid([&] { zym::LogFloatValue(name, value); });
}
// Only the low byte carries the managed side's bool.
void ZYMEngineLogBool(const char* name, uint32_t value) {
  if (MainThreadGate()) zym::GuardedVoid([&] { zym::LogBoolValue(name, uint8_t(value)); });
}
void ZYMEngineLogVector(const char* name, float x, float y, float z) {
  if (MainThreadGate()) zym::GuardedVoid([&] { zym::LogVectorValue(name, x, y, z); });
}
