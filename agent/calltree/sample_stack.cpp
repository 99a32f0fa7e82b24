#include "agent/calltree/sample_stack.h"

#include "agent/calltree/profiling_record.h"
#include "agent/calltree/tick_scale.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

// What every push and pop reads, in a line of its own: whatever the linker
// puts beside it may be written by other threads.
struct alignas(64) HotState {
  int64_t (*testCounter)() = nullptr;  // replaces the real counter in tests
  TickScale scale;
  // The main thread's record once it exists (slot 0's record never
  // changes), so that a push reads no other line to find it.
  ProfilingRecord* record = nullptr;
};
HotState gHot;

inline __attribute__((always_inline)) int64_t Now() {
  if (__builtin_expect(gHot.testCounter == nullptr, 1)) return platform::ReadCounterInline();
  return gHot.testCounter();
}

// The main thread's record, or null when it cannot be created.
inline __attribute__((always_inline)) ProfilingRecord* HotRecord() {
  if (__builtin_expect(gHot.record != nullptr, 1)) return gHot.record;
  return gHot.record = MainRecord();
}

// Microseconds since the sample clock, truncated toward zero (the rest in
// *carry); its low 32 bits are what a node receives.
inline __attribute__((always_inline)) uint32_t ElapsedMicros(ProfilerSession& s, int64_t now, int64_t* carry) {
  int64_t frequency = s.counterFrequency;
  if (frequency == 0) frequency = EnsureCounterFrequency();
  if (frequency != gHot.scale.frequency) SetTickScale(gHot.scale, frequency);
  return uint32_t(ScaleTicksToMicros(gHot.scale, now - s.sampleClock, carry));
}

// The root is the tree's one node without a parent: telling it so reads the
// parent's line, which the next event reads anyway, not the record's tree.
CallNode* ParentOrNone(const ProfilingRecord&, CallNode* node) {
  CallNode* parent = node->parent;
  return parent == nullptr || parent->parent == nullptr ? nullptr : parent;
}

}  // namespace

void SamplePush(NameKey key, uint32_t kind) {
  ProfilingRecord* r = HotRecord();
  if (r == nullptr) return;
  ProfilerSession& s = Session();
  const int64_t now = Now();
  int64_t carry = 0;
  if (r->currentSample != nullptr) r->currentSample->live->AddValue(ElapsedMicros(s, now, &carry));
  CallNode* parent = r->currentSample != nullptr ? r->currentSample : r->sampleTree.root;
  CallNode* child = FindIndexedChild(parent, uint32_t(key));
  if (child == nullptr) {
    r->probe.live->Init(key, 0, kind);
    child = FindOrAddChild(parent, &r->probe, false);
  }
  if (child != nullptr) {
    r->currentSample = child;
    child->live->AddCount(1);
  }
  // Read again, so that the agent's own work is charged to nobody.
  s.sampleClock = Now() - carry;
}

void SamplePop(uint32_t kind) {
  ProfilingRecord* r = HotRecord();
  if (r == nullptr) return;
  ProfilerSession& s = Session();
  const int64_t now = Now();
  int64_t carry = 0;
  CallNode* c = r->currentSample;
  if (c != nullptr) {
    c->live->AddValue(ElapsedMicros(s, now, &carry));
    if (kind != kKindMethod && c->kind == kKindMethod) {
      // A sample or marker cannot close a method entered after it.
    } else if (kind == kKindMethod && c->kind != kKindMethod) {
      CallNode* n = c;
      while (n != nullptr && n->kind != kKindMethod) n = ParentOrNone(*r, n);
      r->currentSample = n != nullptr ? ParentOrNone(*r, n) : nullptr;
    } else {
      r->currentSample = ParentOrNone(*r, c);
    }
  }
  s.sampleClock = Now() - carry;
}

CallNode* CurrentSampleNode() {
  ProfilingRecord* r = MainRecord();
  return r != nullptr ? r->currentSample : nullptr;
}

void ResetMainThreadSampleNode() {
  if (ProfilingRecord* r = MainRecord()) r->currentSample = nullptr;
}

void ResetSampleStackForTesting() { gHot = HotState(); }

void SetSampleCounterForTesting(int64_t (*counter)()) {
  gHot.testCounter = counter;
}

}  // namespace zym
