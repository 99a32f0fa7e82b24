#include "agent/calltree/sample_stack.h"

#include "agent/calltree/profiling_record.h"
#include "agent/calltree/tick_scale.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

int64_t (*gSampleCounter)() = platform::ReadCounter;

TickScale gScale;

// Microseconds since the sample clock, truncated toward zero; its low 32
// bits are what a node receives.
uint32_t ElapsedMicros(ProfilerSession& s, int64_t now, int64_t* carry) {
  const int64_t frequency = EnsureCounterFrequency();
  if (frequency != gScale.frequency) SetTickScale(gScale, frequency);
  return uint32_t(ScaleTicksToMicros(gScale, now - s.sampleClock, carry));
}

CallNode* ParentOrNone(const ProfilingRecord& r, CallNode* node) {
  CallNode* parent = node->parent;
  return parent == r.sampleTree.root ? nullptr : parent;
}

}  // namespace

void SamplePush(NameKey key, uint32_t kind) {
  ProfilingRecord* r = MainRecord();
  if (r == nullptr) return;
  ProfilerSession& s = Session();
  const int64_t now = gSampleCounter();
  int64_t carry = 0;
  if (r->currentSample != nullptr) r->currentSample->live->AddValue(ElapsedMicros(s, now, &carry));
  r->probe.live->Init(key, 0, kind);
  CallNode* parent = r->currentSample != nullptr ? r->currentSample : r->sampleTree.root;
  if (CallNode* child = FindOrAddChild(parent, &r->probe, false)) {
    r->currentSample = child;
    child->live->AddCount(1);
  }
  // Read again, so that the agent's own work is charged to nobody.
  s.sampleClock = gSampleCounter() - carry;
}

void SamplePop(uint32_t kind) {
  ProfilingRecord* r = MainRecord();
  if (r == nullptr) return;
  ProfilerSession& s = Session();
  const int64_t now = gSampleCounter();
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
  s.sampleClock = gSampleCounter() - carry;
}

CallNode* CurrentSampleNode() {
  ProfilingRecord* r = MainRecord();
  return r != nullptr ? r->currentSample : nullptr;
}

void ResetMainThreadSampleNode() {
  if (ProfilingRecord* r = MainRecord()) r->currentSample = nullptr;
}

void SetSampleCounterForTesting(int64_t (*counter)()) {
  gSampleCounter = counter != nullptr ? counter : platform::ReadCounter;
}

}  // namespace zym
