#include "agent/calltree/profiling_record.h"
#include "agent/base/boundary.h"

#include <atomic>
#include <vector>

#include "agent/calltree/name_keys.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

// The table guarded by "get"; the slots are atomics so that the frame end
// and the main thread's lookup can read them without it.
std::atomic<ProfilingRecord*> gSlots[kRecordSlots];
std::atomic<ProfilingRecord*> gMainRecord{nullptr};

}  // namespace

ProfilingRecord::ProfilingRecord(uint32_t thread) : threadId(thread) {
  frameAllocTree.treeType = kTreeTypeFrameAlloc;
  cumulativeAllocTree.writeAllCounters = true;
  cumulativeAllocTree.treeType = kTreeTypeCumulativeAlloc;
  sampleTree.treeType = kTreeTypeSample;
  // Leaves under 100 us and without allocations are noise in a frame.
  sampleTree.skipNegligibleLeaves = true;
  // An ordinary kind-4 leaf with zero counters that nothing adds to.
  const NameKey overheadKey = InternName("ZymOverhead");
  if (overheadKey != 0) {
    probe.live->Init(overheadKey, 0, kKindOverhead);
    overhead = FindOrAddChild(sampleTree.root, &probe, false);
  }
}

bool ProfilingRecord::IsMain() const { return gSlots[0].load(std::memory_order_acquire) == this; }

ProfilingRecord* RecordFor(uint32_t threadId) {
  const uint32_t main = Session().mainThreadId.load(std::memory_order_relaxed);
  if (threadId == main) {
    if (ProfilingRecord* r = gMainRecord.load(std::memory_order_acquire)) return r;
  }
  LockHold hold(GetLock());
  const int slot = threadId == main ? 0 : 1;
  ProfilingRecord* r = gSlots[slot].load(std::memory_order_relaxed);
  if (r == nullptr) {
    try {
      r = new ProfilingRecord(threadId);
    } catch (...) {
      CountDrop(DropCause::kException);
      return nullptr;
    }
    gSlots[slot].store(r, std::memory_order_release);
  }
  if (slot == 0) gMainRecord.store(r, std::memory_order_release);
  return r;
}

ProfilingRecord* MainRecord() {
  if (ProfilingRecord* r = gMainRecord.load(std::memory_order_acquire)) return r;
  return RecordFor(Session().mainThreadId.load(std::memory_order_relaxed));
}

ProfilingRecord* RecordInSlot(int slot) {
  if (slot < 0 || slot >= kRecordSlots) return nullptr;
  return gSlots[slot].load(std::memory_order_acquire);
}

void ForgetRecordsForTesting() {
  static auto* retired = new std::vector<ProfilingRecord*>;
  LockHold hold(GetLock());
  for (auto& slot : gSlots) {
    if (ProfilingRecord* r = slot.exchange(nullptr)) retired->push_back(r);
  }
  gMainRecord.store(nullptr);
}

}  // namespace zym
