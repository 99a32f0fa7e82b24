// Profiling records: slot 0 for the game's main thread, slot 1 shared by
// every other thread. Records are created on demand and never removed.
#pragma once

#include <cstdint>

#include "agent/calltree/call_node.h"
#include "agent/base/named_locks.h"

namespace zym {

struct ProfilingRecord {
  CallTree frameAllocTree;       // the frame's allocations, reset every frame
  CallTree cumulativeAllocTree;  // allocations since the start, and what is alive
  CallTree sampleTree;           // main-thread samples, markers, methods
  // The allocation trees, frame list and frame probe are used under
  // treeLock; the sample tree, probe and current sample node on the main
  // thread only.
  FrameList frames;
  CallNode frameProbe{0, kKindMethod, 0};
  CallNode probe{0, kKindMethod, 0};
  CallNode* overhead = nullptr;
  // Read and written by every push, so in a line of its own: the lock
  // below is taken by the writer and allocation threads every frame.
  alignas(64) CallNode* currentSample = nullptr;  // where the next sample push attaches; null is the root
  alignas(64) uint32_t threadId = 0;
  alignas(64) NamedLock treeLock{"tree"};
  // The record's object map and class table (kept by allocation
  // tracking); taken after treeLock where both are held.
  NamedLock objmapLock{"objmap"};

  explicit ProfilingRecord(uint32_t thread);
  ProfilingRecord(const ProfilingRecord&) = delete;
  ProfilingRecord& operator=(const ProfilingRecord&) = delete;
  bool IsMain() const;
};

constexpr int kRecordSlots = 2;

// The record of a thread's slot, created when absent; null only when it
// cannot be created. Any thread; the main thread's lookup takes no lock.
ProfilingRecord* RecordFor(uint32_t threadId);

// The main thread's record (created when absent).
ProfilingRecord* MainRecord();

// The record of a slot, or null when it does not exist yet. Records are
// never removed, so the pointer stays valid.
ProfilingRecord* RecordInSlot(int slot);

// Empties every slot, as at load; the records are kept, unreachable from
// the slots, so that no pointer to one dangles. Tests only, with no other
// thread recording.
void ForgetRecordsForTesting();

}  // namespace zym
