// Plain scalar versions of the two jobs, written straight from their algorithms,
// against which both compiled variants must agree bit for bit (a NaN result only
// in being a NaN). They call the job runtime double's engine functions directly.
#pragma once

#include "jobs/job_abi.h"

namespace jobkernels::testing {

void ReferenceTransformPositionJob(void* jobData, void* additionalPtr, void* bufferRangePatchData,
                                   JobRanges* ranges, int32_t jobIndex);
void ReferenceTrailRibbonJob(void* jobData, void* additionalPtr, void* bufferRangePatchData, JobRanges* ranges,
                             int32_t jobIndex);

}  // namespace jobkernels::testing
