// Built with AVX2 code generation; installed only after the processor check.
// The gather is bound by the engine's per-transform accessor, so this variant
// differs from the first only in the instructions the compiler may pick.
#include "jobs/jobs.h"
#include "jobs/transform_position_kernel.h"

namespace jobkernels {

void TransformPositionJobAvx2(void* jobData, void* additionalPtr, void*, JobRanges* ranges,
                              int32_t jobIndex) {
  RunTransformPositions(jobData, additionalPtr, ranges, jobIndex);
}

}  // namespace jobkernels
