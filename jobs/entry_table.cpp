/*
 * Resolves the engine functions that the jobs call, installs the job entries for the chosen
 * variant and forwards the exported job calls to them. Until BurstInitialize has run, the slots
 * are null and the exported job functions return without doing anything. The jobs read gEngine
 * directly, so it is filled before an entry is published.
 */
#include "jobs/entry_table.h"

#include <atomic>

#include "jobs/engine_functions.h"
#include "jobs/jobs.h"

namespace jobkernels {

EngineFunctions gEngine;

namespace {

// Atomic so that a worker reading a slot never races the initializing thread,
// whatever ordering the caller provides.
std::atomic<JobEntryFn> gEntries[kEntryCount];

template <typename Fn>
Fn ResolveAs(ResolverFn resolver, const char* name) {
  // A null resolver gives null for every name, so Initialize then leaves both job slots empty.
  return resolver ? reinterpret_cast<Fn>(const_cast<void*>(resolver(name))) : nullptr;
}

}  // namespace

void Initialize(ResolverFn resolver, Variant variant) {
  // Emptied first, so that a repeated call that resolves less does not keep entries from the
  // earlier one.
  for (auto& entry : gEntries) entry.store(nullptr, std::memory_order_relaxed);

  EngineFunctions engine;
  engine.getSortedToUserIndex = ResolveAs<GetSortedToUserIndexFn>(resolver, kGetSortedToUserIndexName);
  engine.getSortedTransformAccess =
      ResolveAs<GetSortedTransformAccessFn>(resolver, kGetSortedTransformAccessName);
  engine.getPosition = ResolveAs<GetPositionFn>(resolver, kGetPositionName);
  engine.getWorkStealingRange = ResolveAs<GetWorkStealingRangeFn>(resolver, kGetWorkStealingRangeName);
  gEngine = engine;

  const bool avx2 = variant == Variant::kAvx2;
  // A job whose engine functions did not all resolve keeps an empty slot, so
  // calling it does nothing instead of jumping through a null pointer.
  if (engine.getSortedToUserIndex && engine.getSortedTransformAccess && engine.getPosition) {
    // The release store pairs with the acquire load in Entry: a thread that sees this pointer also
    // sees the gEngine written above.
    gEntries[kTransformPositionSlot].store(avx2 ? TransformPositionJobAvx2 : TransformPositionJobFirst,
                                           std::memory_order_release);
  }
  // Checked separately: if only this function resolves, slot 1 is filled and slot 0 stays null.
  if (engine.getWorkStealingRange) {
    gEntries[kTrailRibbonSlot].store(avx2 ? TrailRibbonJobAvx2 : TrailRibbonJobFirst,
                                     std::memory_order_release);
  }
}

JobEntryFn Entry(int slot) {
  if (slot < 0 || slot >= kEntryCount) return nullptr;
  return gEntries[slot].load(std::memory_order_acquire);
}

}  // namespace jobkernels

extern "C" {

void BurstInitialize(jobkernels::ResolverFn resolver) {
  jobkernels::Initialize(resolver, jobkernels::SelectVariant(jobkernels::ReadCpuid()));
}

void a59b59f6b92cfaf84825678e962f7a5c(void* jobData, void* additionalPtr, void* bufferRangePatchData,
                                      jobkernels::JobRanges* ranges, int32_t jobIndex) {
  // Loaded once, so the null test and the call use the same pointer.
  if (auto entry = jobkernels::Entry(jobkernels::kTransformPositionSlot)) {
    entry(jobData, additionalPtr, bufferRangePatchData, ranges, jobIndex);
  }
}

void c73b513df08201d58bf1fc51d6f155f0(void* jobData, void* additionalPtr, void* bufferRangePatchData,
                                      jobkernels::JobRanges* ranges, int32_t jobIndex) {
  if (auto entry = jobkernels::Entry(jobkernels::kTrailRibbonSlot)) {
    entry(jobData, additionalPtr, bufferRangePatchData, ranges, jobIndex);
  }
}

}  // extern "C"
