#include "agent/managed/allocation_tracking.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <vector>

#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/calltree/name_keys.h"
#include "agent/calltree/sample_stack.h"
#include "agent/managed/allocation_paths.h"
#include "agent/managed/runtime_backend.h"
#include "agent/managed/runtime_binding.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

// The mode the handlers were last handed out for. The allocation and GC
// callbacks stay installed after a session; a later session's mode
// decides what they do.
std::atomic<uint32_t> gTrackMode{kModeIdle};
std::atomic<bool> gSweepPending{false};
// Collections started so far: an object recorded since the last one
// cannot have died yet, so a repeat of its address is the same object.
std::atomic<uint32_t> gCollections{0};
NameKey gGcCollectKey = 0;  // interned before the GC handler is installed

// Written on the managed side's thread before the handlers are installed.
AllocationServices gServices;

// --- Shadow stacks -----------------------------------------------------------

struct ShadowStack {
  std::vector<RtMethod*> methods;  // innermost last
  uint32_t overflow = 0;           // enters beyond kMaxShadowDepth not yet left
};

// Every thread's stack by thread id, under "getstack"; each stack is used
// by its own thread only.
std::map<uint32_t, ShadowStack*>& StackTable() {
  static auto* table = new std::map<uint32_t, ShadowStack*>;
  return *table;
}

thread_local ShadowStack* tStack = nullptr;

// Null only when memory ran out; the event is then not kept.
ShadowStack* CallingThreadStack() {
  if (tStack != nullptr) return tStack;
  try {
    LockHold hold(GetStackLock());
    ShadowStack*& s = StackTable()[platform::CurrentThreadId()];
    if (s == nullptr) s = new ShadowStack;
    // A thread id the system reused: this thread's methods start afresh.
    s->methods.clear();
    s->overflow = 0;
    tStack = s;
    return s;
  } catch (...) {
    CountDrop(DropCause::kException);
    return nullptr;
  }
}

bool ThreadRecorded() { return OnMainThread() || Session().multiThread.load(std::memory_order_relaxed); }

void ShadowEnter(void*, RtMethod* method) { ShadowPush(method); }
void ShadowLeave(void*, RtMethod* method) { ShadowPop(method); }

// The bound runtime's services, as recording uses them.
AllocationServices ServicesOfBoundRuntime() {
  const RuntimeBackend& b = Runtime();
  AllocationServices s;
  s.objectSize = b.objectSize;
  s.walk = b.walkStack;
  s.track = b.track;
  s.alive = b.alive;
  s.untrack = b.untrack;
  return s;
}

// --- The last path of each record ------------------------------------------

// Allocations come in runs from one site: the paths of the last stack are
// kept, and an allocation with the same stack in the same roll of both
// trees reuses its leaves. Exact: a path is a function of the stack (the
// filter's answers are cached for good), its nodes are never freed, they
// stay touched until their tree rolls, and merging a frame probe adds
// nothing, so the walks down the trees would find the same leaves and
// change nothing on the way. Under the record's "tree" lock.
struct LastPath {
  bool valid = false;
  uint32_t cumulativeRoll = 0, frameRoll = 0;
  std::vector<uint64_t> keys;  // the stack, innermost first
  CallNode* leaf = nullptr;
  CallNode* frameLeaf = nullptr;

  bool Matches(const ProfilingRecord& r) const {
    if (!valid || r.cumulativeAllocTree.rollStamp != cumulativeRoll || r.frameAllocTree.rollStamp != frameRoll ||
        keys.size() != r.frames.fill)
      return false;
    for (uint32_t i = 0; i < r.frames.fill; ++i)
      if (r.frames.nodes[i]->key != keys[i]) return false;
    return true;
  }
  void Remember(const ProfilingRecord& r, CallNode* full, CallNode* trimmed) {
    valid = false;
    if (full == nullptr || trimmed == nullptr) return;
    try {
      keys.resize(r.frames.fill);
    } catch (...) {
      return;  // the paths are walked again next time
    }
    for (uint32_t i = 0; i < r.frames.fill; ++i) keys[i] = r.frames.nodes[i]->key;
    cumulativeRoll = r.cumulativeAllocTree.rollStamp;
    frameRoll = r.frameAllocTree.rollStamp;
    leaf = full;
    frameLeaf = trimmed;
    valid = true;
  }
};

LastPath& LastPathOf(const ProfilingRecord& r) {
  static auto* paths = new LastPath[kRecordSlots];
  return paths[r.IsMain() ? 0 : 1];
}

// --- The callbacks --------------------------------------------------------

void AllocationHandler(void*, RtObject* object, RtClass* klass) {
  if (gTrackMode.load(std::memory_order_relaxed) != kModeAllocation) return;
  if (!ThreadRecorded() || object == nullptr || klass == nullptr) return;
  GuardedVoid([&] {
    RunPendingSweep();
    ProfilingRecord* r = RecordFor(platform::CurrentThreadId());
    if (r != nullptr) RecordAllocation(*r, object, klass);
  });
}

// Runs inside the collection, with the world stopped or the collector's
// locks held: it takes no lock and calls nothing of the runtime's.
void GcHandler(void*, int event, int) {
  switch (gTrackMode.load(std::memory_order_relaxed)) {
    case kModeSample:
      if (!OnMainThread() || Session().mode != kModeSample) return;
      if (event == 0 && gGcCollectKey != 0) {
        SamplePush(gGcCollectKey, kKindRegion);
      } else if (event == 5) {
        SamplePop(kKindRegion);
      }
      return;
    case kModeAllocation:
      if (event == 0) gCollections.fetch_add(1, std::memory_order_relaxed);
      // Marking finished, or the world restarted (the one Debian's Mono
      // sends). The sweep asks the runtime about every object, which the
      // Boehm collector deadlocks on here: it runs at the next event of a
      // recorded thread instead.
      if (event == 2 || event == 11) gSweepPending.store(true, std::memory_order_relaxed);
      return;
    default:
      return;
  }
}

}  // namespace

AllocationTrackingHandlers AllocationHandlersForMode(uint32_t mode) {
  gTrackMode.store(mode, std::memory_order_relaxed);
  if (mode == kModeIdle) return {};
  // Chosen once: the runtime is bound once, and callbacks installed by an
  // earlier session may be reading them on runtime threads.
  static bool chosen = false;
  if (!chosen && RuntimeBound()) {
    gServices = ServicesOfBoundRuntime();
    chosen = true;
  }
  AllocationTrackingHandlers h;
  h.gc = GcHandler;
  if (mode == kModeSample) {
    // Interned here: the GC handler must not take the name table's lock.
    gGcCollectKey = InternName("GC.Collect");
  } else if (mode == kModeAllocation) {
    h.allocation = AllocationHandler;
    h.shadowEnter = ShadowEnter;
    h.shadowLeave = ShadowLeave;
  }
  return h;
}

void SetAllocationServicesForTesting(const AllocationServices& services) { gServices = services; }

void ShadowPush(RtMethod* method) {
  if (!ThreadRecorded()) return;
  if (gSweepPending.load(std::memory_order_relaxed)) GuardedVoid(RunPendingSweep);
  ShadowStack* s = CallingThreadStack();
  if (s == nullptr) return;
  if (s->methods.size() >= kMaxShadowDepth || s->overflow != 0) {
    ++s->overflow;
    return;
  }
  try {
    s->methods.push_back(method);
  } catch (...) {
    ++s->overflow;
  }
}

void ShadowPop(RtMethod* method) {
  if (!ThreadRecorded()) return;
  if (gSweepPending.load(std::memory_order_relaxed)) GuardedVoid(RunPendingSweep);
  ShadowStack* s = CallingThreadStack();
  if (s == nullptr) return;
  if (s->overflow != 0) {
    --s->overflow;
    return;
  }
  std::vector<RtMethod*>& m = s->methods;
  if (m.empty()) return;
  if (m.back() == method) {
    m.pop_back();
    return;
  }
  // The leave of a method further down: the methods above it missed their
  // leaves (a tail call, a leave the runtime never reported) and go with
  // it. A leave of a method not on the stack (entered before recording
  // began) changes nothing.
  for (size_t i = m.size() - 1; i-- > 0;) {
    if (m[i] == method) {
      m.resize(i);
      return;
    }
  }
}

uint32_t ShadowDepthForTesting() {
  ShadowStack* s = CallingThreadStack();
  return s == nullptr ? 0 : uint32_t(s->methods.size()) + s->overflow;
}

void WalkShadowStack(ProfilingRecord& record) {
  const ShadowStack* s = CallingThreadStack();
  if (s == nullptr) return;
  for (size_t i = s->methods.size(); i-- > 0;) {
    record.frameProbe.live->Init(uintptr_t(s->methods[i]), 0, kKindMethod);
    AppendFrame(record.frames, record.frameProbe);
  }
}

void Il2cppFrameCallback(const void* frameInfo, void* user) {
  if (frameInfo == nullptr || user == nullptr) return;
  auto& record = *static_cast<ProfilingRecord*>(user);
  const void* method = *static_cast<const void* const*>(frameInfo);
  record.frameProbe.live->Init(uintptr_t(method), 0, kKindMethod);
  AppendFrame(record.frames, record.frameProbe);
}

void RecordAllocation(ProfilingRecord& r, RtObject* object, RtClass* klass) {
  const AllocationServices& sv = gServices;
  if (sv.walk == nullptr) return;
  const uint64_t address = uintptr_t(object);
  ObjectTables& t = TablesOf(r);
  AllocationRecord stale;
  bool reused = false;
  {
    LockHold hold(r.objmapLock);
    auto it = t.objects.find(address);
    if (it != t.objects.end()) {
      // Counted once; but an address the runtime hands out again after a
      // collection belongs to a new object, the old one is dead. Without
      // a liveness service a repeat can only be such a reuse.
      AllocationRecord& a = it->second;
      const uint32_t now = gCollections.load(std::memory_order_relaxed);
      if (a.epoch == now) return;
      if (sv.alive != nullptr && sv.alive(a, address)) {
        a.epoch = now;
        return;
      }
      stale = it->second;
      reused = true;
      t.objects.erase(it);
    }
  }
  if (reused) {
    {
      LockHold tree(r.treeLock);
      stale.cumulativeLeaf->live->Release(stale.size);
    }
    if (sv.untrack != nullptr) sv.untrack(stale.weakHandle);
  }
  // Taken before the walk, so that a collection meanwhile counts.
  const uint32_t epoch = gCollections.load(std::memory_order_relaxed);
  const uint32_t weak = sv.track != nullptr ? sv.track(object) : 0;
  bool kept = false;
  std::vector<uint64_t> madeFor;  // methods of new nodes; rarely any
  {
    LockHold tree(r.treeLock);
    const uint32_t size = sv.objectSize != nullptr ? sv.objectSize(object) : 0;
    r.frames.fill = 0;
    sv.walk(r);
    LastPath& last = LastPathOf(r);
    CallNode* leaf = last.leaf;
    CallNode* frameLeaf = last.frameLeaf;
    if (!last.Matches(r)) {
      leaf = FullAllocationPath(r.cumulativeAllocTree, r.frames, &madeFor);
      frameLeaf = TrimmedAllocationPath(r.frameAllocTree, r.frames, FramePassesCachedFilter, &r);
      last.Remember(r, leaf, frameLeaf);
    }
    if (leaf != nullptr) {
      {
        LockHold hold(r.objmapLock);
        try {
          t.objects.emplace(address, AllocationRecord{size, weak, epoch, uintptr_t(klass), leaf});
          kept = true;
        } catch (...) {
          CountDrop(DropCause::kException);
        }
        if (kept && frameLeaf != nullptr && Session().prEnabled.load(std::memory_order_relaxed))
          ClassTableAdd(t, frameLeaf->NodeNumber(), uintptr_t(klass), size, true);
      }
      // Counted only when the sweep can take it off again.
      if (kept) {
        leaf->live->AddSample(size);
        if (frameLeaf != nullptr) frameLeaf->live->AddSample(size);
      }
    }
  }
  if (!kept && weak != 0 && sv.untrack != nullptr) sv.untrack(weak);
  // Named here, on a thread the runtime knows, for the writers, which must
  // not call it; after the locks, as the runtime may take its own.
  for (uint64_t method : madeFor) NoteMethodName(method);
}

void RequestSweep() {
  gCollections.fetch_add(1, std::memory_order_relaxed);
  gSweepPending.store(true, std::memory_order_relaxed);
}

void RunPendingSweep() {
  if (!gSweepPending.load(std::memory_order_relaxed) || !gSweepPending.exchange(false, std::memory_order_acquire))
    return;
  const AllocationServices& sv = gServices;
  if (sv.alive == nullptr) return;
  std::vector<uint32_t> freed;
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    ProfilingRecord* r = RecordInSlot(slot);
    if (r == nullptr) continue;
    ObjectTables& t = TablesOf(*r);
    LockHold tree(r->treeLock);
    LockHold hold(r->objmapLock);
    for (auto it = t.objects.begin(); it != t.objects.end();) {
      if (sv.alive(it->second, it->first)) {
        ++it;
        continue;
      }
      it->second.cumulativeLeaf->live->Release(it->second.size);
      if (it->second.weakHandle != 0) {
        try {
          freed.push_back(it->second.weakHandle);
        } catch (...) {
          // The handle stays with the runtime; the record still goes.
        }
      }
      it = t.objects.erase(it);
    }
  }
  if (sv.untrack != nullptr)
    for (uint32_t h : freed) sv.untrack(h);
}

namespace {

const char* ClassNameOf(uint64_t klass) {
  const RuntimeBackend& b = Runtime();
  return b.className != nullptr ? b.className(reinterpret_cast<RtClass*>(uintptr_t(klass))) : nullptr;
}

}  // namespace

void DumpObjectMapTo(const char* path) {
  if (Runtime().collect != nullptr) Runtime().collect();
  // The collection's sweep, now that its callbacks have returned.
  RunPendingSweep();
  if (path == nullptr || *path == '\0') return;
  FILE* f = OpenAgentFile(path);  // refused (counted) when another writer has it open
  if (f == nullptr) return;
  const std::string text = BuildCensus(Session().lastFrameIndex.load(std::memory_order_relaxed), ClassNameOf);
  std::fwrite(text.data(), 1, text.size(), f);
  CloseAgentFile(f);
}

}  // namespace zym
