// Both compiled variants of the game's two jobs, with the job-execution signature.
// The AVX2 ones live in translation units built for AVX2 and must only be
// installed when the processor check allows them.
#pragma once

#include "jobs/job_abi.h"

namespace jobkernels {

void TransformPositionJobFirst(void* jobData, void* additionalPtr, void* bufferRangePatchData,
                               JobRanges* ranges, int32_t jobIndex);
void TransformPositionJobAvx2(void* jobData, void* additionalPtr, void* bufferRangePatchData,
                              JobRanges* ranges, int32_t jobIndex);

void TrailRibbonJobFirst(void* jobData, void* additionalPtr, void* bufferRangePatchData,
                         JobRanges* ranges, int32_t jobIndex);
void TrailRibbonJobAvx2(void* jobData, void* additionalPtr, void* bufferRangePatchData,
                        JobRanges* ranges, int32_t jobIndex);

}  // namespace jobkernels
