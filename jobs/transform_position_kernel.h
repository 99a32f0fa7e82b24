// The body of TransformPositionJob, shared by both variants. Internal linkage
// on purpose: each variant's translation unit gets its own copy compiled for its
// own instruction set, so the linker can never hand the baseline variant a copy
// built for AVX2.
#pragma once

#include "jobs/engine_functions.h"

namespace jobkernels {
namespace {

inline void RunTransformPositions(void* jobData, void* additionalPtr, JobRanges* ranges,
                                  int32_t jobIndex) {
  const EngineFunctions& engine = gEngine;
  auto* data = static_cast<TransformPositionJobData*>(jobData);
  void* array = static_cast<TransformJobAdditionalData*>(additionalPtr)->transformAccessArray;
  const int32_t* sortedToUser = engine.getSortedToUserIndex(array);
  const TransformAccess* accesses = engine.getSortedTransformAccess(array);
  auto* positions = static_cast<Float3*>(data->positions.data);

  const int32_t begin = ranges->startEndIndex[2 * int64_t{jobIndex}];
  const int32_t end = ranges->startEndIndex[2 * int64_t{jobIndex} + 1];
  for (int32_t i = begin; i < end; ++i) {
    // Through a local so that the engine writes only into storage we own.
    Float3 position;
    engine.getPosition(&accesses[i], &position);
    positions[sortedToUser[i]] = position;
  }
}

}  // namespace
}  // namespace jobkernels
