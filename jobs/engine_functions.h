// Engine functions resolved once by burst.initialize and read by every job.
#pragma once

#include "jobs/job_abi.h"

namespace jobkernels {

struct EngineFunctions {
  GetSortedToUserIndexFn getSortedToUserIndex = nullptr;
  GetSortedTransformAccessFn getSortedTransformAccess = nullptr;
  GetPositionFn getPosition = nullptr;
  GetWorkStealingRangeFn getWorkStealingRange = nullptr;
};

// Written only during initialization, before the engine runs any job.
extern EngineFunctions gEngine;

}  // namespace jobkernels
