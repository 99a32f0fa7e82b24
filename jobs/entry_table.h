// The table of compiled entry points that the exported functions forward to.
#pragma once

#include "jobs/cpu_features.h"
#include "jobs/job_abi.h"

namespace jobkernels {

inline constexpr int kEntryCount = 17;
// The other fifteen slots belong to the engine's package code and stay empty here.
inline constexpr int kTransformPositionSlot = 0;
inline constexpr int kTrailRibbonSlot = 1;

// What burst.initialize does, with the variant chosen by the caller; tests use
// it to force each variant.
void Initialize(ResolverFn resolver, Variant variant);

// The installed entry of a slot, or null when the slot is empty.
JobEntryFn Entry(int slot);

}  // namespace jobkernels

#if defined(_WIN32)
// Windows exports these through the module-definition file.
#define JOBKERNELS_EXPORT
#else
#define JOBKERNELS_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Exported as "burst.initialize": the dot is not valid in a C identifier, so
// ELF gets the name from an assembler label and Windows from the .def file.
#if defined(_WIN32)
JOBKERNELS_EXPORT void BurstInitialize(jobkernels::ResolverFn resolver);
#else
JOBKERNELS_EXPORT void BurstInitialize(jobkernels::ResolverFn resolver) __asm__("burst.initialize");
#endif

// TransformPositionJob.
JOBKERNELS_EXPORT void a59b59f6b92cfaf84825678e962f7a5c(void* jobData, void* additionalPtr,
                                                        void* bufferRangePatchData,
                                                        jobkernels::JobRanges* ranges,
                                                        int32_t jobIndex);
// TrailRibbonJob.
JOBKERNELS_EXPORT void c73b513df08201d58bf1fc51d6f155f0(void* jobData, void* additionalPtr,
                                                        void* bufferRangePatchData,
                                                        jobkernels::JobRanges* ranges,
                                                        int32_t jobIndex);
}
