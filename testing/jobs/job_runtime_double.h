// A stand-in for the engine's job runtime as the compiled jobs see it: the
// resolver that burst.initialize receives, transform access arrays, job ranges
// with work stealing, and worker threads that run a job's indices at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobs/job_abi.h"

namespace jobkernels::testing {

// The resolver handed to burst.initialize; it knows the four engine functions.
const void* ResolveEngineFunction(const char* name);
// Makes ResolveEngineFunction return null for one name, as an engine lacking
// that function would; an empty name resolves everything again.
void SetUnresolvedName(const std::string& name);
// How many names the resolver was asked for since the last reset.
int ResolveCalls();
void ResetResolver();

// The engine functions themselves, for the scalar reference.
int32_t* GetSortedToUserIndex(void* transformAccessArray);
TransformAccess* GetSortedTransformAccess(void* transformAccessArray);
void GetPosition(const TransformAccess* access, Float3* position);
// Returns the engine's bool as the engine's compiled code leaves it in the
// return register: only the low byte means anything, true is any non-zero low
// byte (not always 1), and the other bytes hold leftovers, for false too. A job
// must read the low byte alone. Asking again for a job index that was already
// told there is nothing left aborts: a job that misread that answer would
// otherwise loop for ever.
uint64_t GetWorkStealingRange(JobRanges* ranges, int32_t jobIndex, int32_t* begin, int32_t* end);
// The low byte of GetWorkStealingRange as a bool, for the scalar reference.
bool TakeWorkStealingRange(JobRanges* ranges, int32_t jobIndex, int32_t* begin, int32_t* end);

// Job ranges over [0, total): each job index owns a contiguous part (the
// start/end table) and, once its own part is used up, takes batches from the
// others' parts.
class JobRangesDouble {
 public:
  JobRangesDouble(int32_t total, int32_t jobCount, int32_t batchSize);
  JobRangesDouble(const JobRangesDouble&) = delete;
  JobRangesDouble& operator=(const JobRangesDouble&) = delete;

  JobRanges* ranges() { return &state_.ranges; }
  int32_t jobCount() const { return state_.ranges.jobCount; }
  // Makes every part available again for another run of the job.
  void Rewind();

 private:
  friend uint64_t GetWorkStealingRange(JobRanges*, int32_t, int32_t*, int32_t*);
  bool Take(int32_t part, int32_t* begin, int32_t* end);
  bool TakeAny(int32_t jobIndex, int32_t* begin, int32_t* end);

  // The engine passes the JobRanges pointer; the owner is found behind it.
  struct State {
    JobRanges ranges;
    JobRangesDouble* owner;
  };
  State state_;
  std::vector<int32_t> startEnd_;
  std::unique_ptr<std::atomic<int32_t>[]> next_;
  // Job indices already told that nothing is left.
  std::unique_ptr<std::atomic<bool>[]> finished_;
  std::atomic<uint32_t> answers_{0};
};

// A transform access array whose sorted order is a shuffle of the user order.
class TransformAccessArrayDouble {
 public:
  TransformAccessArrayDouble(const std::vector<Float3>& positionsByUserIndex, uint32_t seed);
  TransformAccessArrayDouble(const TransformAccessArrayDouble&) = delete;
  TransformAccessArrayDouble& operator=(const TransformAccessArrayDouble&) = delete;

  // What the engine passes as the job's additional pointer.
  void* additionalPtr() { return &additional_; }
  int32_t size() const { return static_cast<int32_t>(sortedToUser_.size()); }

 private:
  friend int32_t* GetSortedToUserIndex(void*);
  friend TransformAccess* GetSortedTransformAccess(void*);

  std::vector<Float3> positionsBySortedIndex_;
  std::vector<int32_t> sortedToUser_;
  std::vector<TransformAccess> accesses_;
  TransformJobAdditionalData additional_;
};

// Calls entry once for every job index of ranges, the indices spread over
// `threads` threads that start together.
void RunJob(JobEntryFn entry, void* jobData, void* additionalPtr, JobRangesDouble& ranges, int threads);

}  // namespace jobkernels::testing
