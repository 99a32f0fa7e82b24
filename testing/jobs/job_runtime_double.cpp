/*
 * Serves the functions a job looks up by name, deals out index ranges and runs a job's entry on
 * real threads, aborting the process when a job breaks the calling rules. RunJob passes the
 * pointers of a TransformAccessArrayDouble or a JobRangesDouble to the entry, and the job calls
 * back in through the functions it resolved. The resolver's state is global behind one mutex,
 * while each JobRangesDouble keeps its own in relaxed atomics. Claimed batches stay claimed, so a
 * second run over the same ranges needs Rewind first.
 */
#include "testing/jobs/job_runtime_double.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

namespace jobkernels::testing {
namespace {

std::mutex gResolverMutex;
std::string gUnresolvedName;
int gResolveCalls = 0;

// Marks accesses made by this double, so a job passing anything else is caught.
constexpr uintptr_t kAccessTag = 0x7A3C0FFEEull;

}  // namespace

// The count goes up before the name is looked at, so null and unknown names count too. The null
// test must come first, because comparing a std::string with a null pointer is undefined.
const void* ResolveEngineFunction(const char* name) {
  std::lock_guard<std::mutex> lock(gResolverMutex);
  ++gResolveCalls;
  if (name == nullptr || gUnresolvedName == name) return nullptr;
  if (std::strcmp(name, kGetSortedToUserIndexName) == 0) return reinterpret_cast<const void*>(&GetSortedToUserIndex);
  if (std::strcmp(name, kGetSortedTransformAccessName) == 0) {
    return reinterpret_cast<const void*>(&GetSortedTransformAccess);
  }
  if (std::strcmp(name, kGetPositionName) == 0) return reinterpret_cast<const void*>(&GetPosition);
  if (std::strcmp(name, kGetWorkStealingRangeName) == 0) return reinterpret_cast<const void*>(&GetWorkStealingRange);
  return nullptr;
}

void SetUnresolvedName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gResolverMutex);
  gUnresolvedName = name;
}

int ResolveCalls() {
  std::lock_guard<std::mutex> lock(gResolverMutex);
  return gResolveCalls;
}

void ResetResolver() {
  std::lock_guard<std::mutex> lock(gResolverMutex);
  gUnresolvedName.clear();
  gResolveCalls = 0;
}

// Points into the array's own storage, so it is valid only as long as the array lives. Entry i is
// the user index of sorted index i.
int32_t* GetSortedToUserIndex(void* transformAccessArray) {
  return static_cast<TransformAccessArrayDouble*>(transformAccessArray)->sortedToUser_.data();
}

TransformAccess* GetSortedTransformAccess(void* transformAccessArray) {
  return static_cast<TransformAccessArrayDouble*>(transformAccessArray)->accesses_.data();
}

// opaque0 holds the address of the position and opaque1 the tag; both are set in the
// TransformAccessArrayDouble constructor.
void GetPosition(const TransformAccess* access, Float3* position) {
  if (reinterpret_cast<uintptr_t>(access->opaque1) != kAccessTag) std::abort();
  *position = *static_cast<const Float3*>(access->opaque0);
}

uint64_t GetWorkStealingRange(JobRanges* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
  // The cast works because ranges is the first member of State. It must be the pointer
  // JobRangesDouble::ranges() gave out; a copy of the JobRanges has no owner behind it.
  auto* owner = reinterpret_cast<JobRangesDouble::State*>(ranges)->owner;
  if (jobIndex < 0 || jobIndex >= ranges->jobCount) std::abort();
  // Answers take turns through these low bytes and leftovers above them.
  constexpr uint8_t kTrueBytes[] = {0x01, 0x80, 0xFF, 0x2A};
  constexpr uint64_t kLeftovers[] = {0xFFFFFFFFFFFFFF00ull, 0x5EED5EED5EED5E00ull, 0x0000000000000100ull,
                                     0x0000000000000000ull};
  // Each leftover has a zero low byte, so the OR sets that byte exactly. Answer 5 picks entry 1 of
  // both tables: true comes back as 0x5EED5EED5EED5E80, false as 0x5EED5EED5EED5E00. The pairs
  // repeat after 16 answers.
  const uint32_t answer = owner->answers_.fetch_add(1, std::memory_order_relaxed);
  const uint64_t leftover = kLeftovers[answer % 4];
  if (owner->TakeAny(jobIndex, begin, end)) return leftover | kTrueBytes[(answer / 4) % 4];
  // exchange returns the old flag, so the first refusal passes and the second one for the same job
  // index aborts.
  if (owner->finished_[jobIndex].exchange(true, std::memory_order_relaxed)) {
    std::fprintf(stderr, "job index %d asked for a range after being told none was left\n", jobIndex);
    std::abort();
  }
  return leftover;
}

bool TakeWorkStealingRange(JobRanges* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
  return static_cast<uint8_t>(GetWorkStealingRange(ranges, jobIndex, begin, end)) != 0;
}

bool JobRangesDouble::TakeAny(int32_t jobIndex, int32_t* begin, int32_t* end) {
  const int32_t count = jobCount();
  // Starts at the job's own part and wraps round: job 2 of 4 tries parts 2, 3, 0, 1. Parts refill
  // only in Rewind, so false is final for the run.
  for (int32_t k = 0; k < count; ++k) {
    if (Take((jobIndex + k) % count, begin, end)) return true;
  }
  return false;
}

JobRangesDouble::JobRangesDouble(int32_t total, int32_t jobCount, int32_t batchSize)
    : startEnd_(2 * static_cast<size_t>(jobCount)),
      next_(new std::atomic<int32_t>[jobCount]),
      finished_(new std::atomic<bool>[jobCount]) {
  state_.ranges = {batchSize, jobCount, total, 0, startEnd_.data()};
  state_.owner = this;
  // Uneven parts on purpose: the first jobs get the remainder.
  const int32_t share = total / jobCount;
  // With total 10 and 4 jobs, share is 2 and rest is 2, giving [0,3), [3,6), [6,8) and [8,10).
  // With fewer elements than jobs the last parts are empty. jobCount must be at least 1.
  const int32_t rest = total % jobCount;
  int32_t begin = 0;
  for (int32_t i = 0; i < jobCount; ++i) {
    const int32_t size = share + (i < rest ? 1 : 0);
    startEnd_[2 * i] = begin;
    startEnd_[2 * i + 1] = begin + size;
    begin += size;
  }
  Rewind();
}

// Call it only between runs: resetting the cursors under a running job would hand out the same
// elements twice.
void JobRangesDouble::Rewind() {
  for (int32_t i = 0; i < jobCount(); ++i) {
    next_[i].store(startEnd_[2 * i], std::memory_order_relaxed);
    finished_[i].store(false, std::memory_order_relaxed);
  }
}

bool JobRangesDouble::Take(int32_t part, int32_t* begin, int32_t* end) {
  const int32_t partEnd = startEnd_[2 * part + 1];
  // Looking before adding keeps the cursor of a used-up part from growing with every probe.
  if (next_[part].load(std::memory_order_relaxed) >= partEnd) return false;
  // A batch size below 1 would never advance the cursor and would hand out the same place for
  // ever.
  const int32_t batch = std::max(state_.ranges.batchSize, 1);
  const int32_t first = next_[part].fetch_add(batch, std::memory_order_relaxed);
  // Another thread may have claimed the last batch since the load, so the claimed start is checked
  // again. With partEnd 10, batch 4 and cursor 8, the caller gets [8,10) and the cursor ends at
  // 12.
  if (first >= partEnd) return false;
  *begin = first;
  *end = std::min(first + batch, partEnd);
  return true;
}

TransformAccessArrayDouble::TransformAccessArrayDouble(const std::vector<Float3>& positionsByUserIndex,
                                                       uint32_t seed)
    : sortedToUser_(positionsByUserIndex.size()) {
  std::iota(sortedToUser_.begin(), sortedToUser_.end(), 0);
  std::mt19937 random(seed);
  std::shuffle(sortedToUser_.begin(), sortedToUser_.end(), random);
  positionsBySortedIndex_.reserve(sortedToUser_.size());
  for (int32_t user : sortedToUser_) positionsBySortedIndex_.push_back(positionsByUserIndex[user]);
  accesses_.reserve(sortedToUser_.size());
  // The accesses keep addresses of these elements, so the loop must bind by reference and the
  // vector must be full before it starts and never reallocate afterwards.
  for (const Float3& position : positionsBySortedIndex_) {
    accesses_.push_back({const_cast<Float3*>(&position), reinterpret_cast<void*>(kAccessTag)});
  }
  additional_.transformAccessArray = this;
}

void RunJob(JobEntryFn entry, void* jobData, void* additionalPtr, JobRangesDouble& ranges, int threads) {
  const int32_t jobCount = ranges.jobCount();
  // No more threads than job indices, and at least one.
  threads = std::max(1, std::min<int>(threads, jobCount));
  // A start gate on a mutex and a condition variable: GCC 12's std::latch
  // can miss a wake-up on Windows, which has no futex, and hang.
  std::mutex gateMutex;
  std::condition_variable gateOpen;
  int waiting = threads;
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      {
        std::unique_lock<std::mutex> hold(gateMutex);
        // The last thread to arrive opens the gate. The predicate covers spurious wake-ups.
        if (--waiting == 0) {
          gateOpen.notify_all();
        } else {
          gateOpen.wait(hold, [&] { return waiting == 0; });
        }
      }
      // With 5 job indices and 2 threads, worker 0 runs 0, 2, 4 and worker 1 runs 1, 3.
      for (int32_t job = w; job < jobCount; job += threads) entry(jobData, additionalPtr, nullptr, ranges.ranges(), job);
    });
  }
  // The workers hold references to the gate and to the arguments, so they must end before this
  // function returns.
  for (auto& worker : workers) worker.join();
}

}  // namespace jobkernels::testing
