// Layouts of the job runtime structures and engine functions the compiled jobs
// use. They mirror the engine's 64-bit layouts, which Windows x64 and Linux
// x86-64 share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jobkernels {

struct Float2 {
  float x;
  float y;
};

struct Float3 {
  float x;
  float y;
  float z;
};

// A native array as player builds lay it out.
struct NativeArray {
  void* data;
  int32_t length;
  int32_t allocator;
};

struct JobRanges {
  int32_t batchSize;
  int32_t jobCount;
  int32_t totalIterationCount;
  int32_t padding;
  // Job i's fixed range is [startEndIndex[2i], startEndIndex[2i + 1]).
  int32_t* startEndIndex;
};

// Opaque to the jobs; only the engine's accessors look inside.
struct TransformAccess {
  void* opaque0;
  void* opaque1;
};

struct TrailState {
  uint32_t count;
  int32_t samples;
  float lengthFraction;
  float halfWidth;
};

struct TrailPoint {
  Float3 position;
  Float3 direction;
  float distance;
};

struct TransformPositionJobData {
  NativeArray positions;
};

struct TrailRibbonJobData {
  int32_t historyLength;
  int32_t samplesPerTrail;
  NativeArray trails;
  NativeArray anchors;
  NativeArray history;
  NativeArray vertices;
  NativeArray uvs;
};

// The additional pointer of a transform job points at this.
struct TransformJobAdditionalData {
  void* transformAccessArray;
};

static_assert(sizeof(Float2) == 8 && sizeof(Float3) == 12);
static_assert(sizeof(NativeArray) == 16 && offsetof(NativeArray, length) == 8 &&
              offsetof(NativeArray, allocator) == 12);
static_assert(offsetof(JobRanges, startEndIndex) == 16);
static_assert(sizeof(TransformAccess) == 16);
static_assert(sizeof(TrailState) == 16 && offsetof(TrailState, halfWidth) == 12);
static_assert(sizeof(TrailPoint) == 28 && offsetof(TrailPoint, distance) == 24);
static_assert(offsetof(TrailRibbonJobData, trails) == 8 && offsetof(TrailRibbonJobData, uvs) == 72 &&
              sizeof(TrailRibbonJobData) == 88);

using ResolverFn = const void* (*)(const char* name);
using JobEntryFn = void (*)(void* jobData, void* additionalPtr, void* bufferRangePatchData,
                            JobRanges* ranges, int32_t jobIndex);

using GetSortedToUserIndexFn = int32_t* (*)(void* transformAccessArray);
using GetSortedTransformAccessFn = TransformAccess* (*)(void* transformAccessArray);
using GetPositionFn = void (*)(const TransformAccess* access, Float3* position);
// The engine's bool is only meaningful in its low byte, so the result is read as one byte.
using GetWorkStealingRangeFn = uint8_t (*)(JobRanges* ranges, int32_t jobIndex, int32_t* begin,
                                           int32_t* end);

inline constexpr const char kGetSortedToUserIndexName[] =
    "UnityEngine.Jobs.TransformAccessArray::GetSortedToUserIndex";
inline constexpr const char kGetSortedTransformAccessName[] =
    "UnityEngine.Jobs.TransformAccessArray::GetSortedTransformAccess";
inline constexpr const char kGetPositionName[] = "UnityEngine.Jobs.TransformAccess::GetPosition";
inline constexpr const char kGetWorkStealingRangeName[] =
    "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange";

}  // namespace jobkernels
