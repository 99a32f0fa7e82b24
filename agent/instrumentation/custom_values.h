// Named values that game code logs for the current frame (markers, ints,
// floats, bools, vectors), written as one block per frame end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zym {

enum class ValueGroup { kMarker, kInt, kBool, kFloat, kVector, kCount };

// Opens the value id map and creates the group tables, once per session;
// nothing before the session starts. Main thread, like everything here.
void OpenValueIdMap(const char* path);

// Record a value for the current frame; nothing before the id map is open
// or for a null, empty or over-long name.

void LogMarkerValue(const char* name);
void LogIntValue(const char* name, int32_t value);
void LogFloatValue(const char* name, float value);
void LogBoolValue(const char* name, uint8_t value);
void LogVectorValue(const char* name, float x, float y, float z);

// The id map's new entries flushed. Any thread.
void FlushValueIdMap();

// Appends the frame's value records and clears what was logged.
void AppendValueBlock(std::string& out);

// A float in thousandths, truncated toward zero; a product that is not a
// number or does not fit in 64 bits gives INT64_MIN.
int64_t ScaleToThousandths(float value);

// The id the maps and records use for a group, or 0 before the tables exist.
uint32_t ValueGroupId(ValueGroup group);

}  // namespace zym
