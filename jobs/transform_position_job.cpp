/*
 * Runs the shared position-copying body on the range of one job index, as the baseline variant.
 */
#include "jobs/jobs.h"
#include "jobs/transform_position_kernel.h"

namespace jobkernels {

void TransformPositionJobFirst(void* jobData, void* additionalPtr, void*, JobRanges* ranges,
                               int32_t jobIndex) {
  RunTransformPositions(jobData, additionalPtr, ranges, jobIndex);
}

}  // namespace jobkernels
