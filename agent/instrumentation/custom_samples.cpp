#include "agent/instrumentation/custom_samples.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "agent/base/boundary.h"
#include "agent/calltree/name_keys.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/channels.h"
#include "agent/base/background_writer.h"
#include "agent/base/named_locks.h"
#include "agent/base/node_map_keys.h"
#include "agent/base/record_format.h"

namespace zym {
namespace {

// Zero-filled at load; main thread only.
NameKey gSampleIds[kSampleIdCount];
uint32_t gPushDepth = 0;

// Registration takes no thread gate, so it and LogSample share a lock.
struct Registry {
  std::mutex lock;
  std::vector<NameKey> samples;         // by registration index; 0 for a refused name
  std::map<NameKey, NameKey> parentOf;  // key -> parent key, 0 for none
  std::vector<NameKey> chain;           // RegisteredNode's scratch
};

Registry& Samples() {
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}

// The node for a registered key: its registered ancestors from the root
// down, then the key. A parent chain that loops back is cut where it
// closes, so the first key met twice hangs off the root.
CallNode* RegisteredNode(ProfilingRecord& r, Registry& reg, NameKey key) {
  // Kept across calls (under the registry's lock), so that a steady frame
  // allocates nothing.
  std::vector<NameKey>& chain = reg.chain;
  chain.assign(1, key);
  for (;;) {
    auto it = reg.parentOf.find(chain.back());
    if (it == reg.parentOf.end() || it->second == 0) break;
    bool seen = false;
    for (NameKey k : chain) seen |= k == it->second;
    if (seen) break;
    chain.push_back(it->second);
  }
  CallNode* node = r.sampleTree.root;
  for (auto k = chain.rbegin(); k != chain.rend() && node != nullptr; ++k) {
    r.probe.live->Init(*k, 0, kKindRegion);
    node = FindOrAddChild(node, &r.probe, true);
  }
  return node;
}

}  // namespace

void PushCustomSample(const char* name) {
  const NameKey key = InternNameOnMainThread(name);
  if (key == 0) return;
  SamplePush(key, kKindCustomSample);
  ++gPushDepth;
}

void PushCustomSampleId(int32_t id) {
  if (id < 0 || id >= kSampleIdCount) return;
  NameKey& slot = gSampleIds[id];
  if (slot == 0) {
    char text[12];
    const auto r = std::to_chars(text, text + sizeof text, uint32_t(id));
    slot = NewNamedKey(std::string_view(text, size_t(r.ptr - text)));
    if (slot == 0) return;
  }
  SamplePush(slot, kKindCustomSample);
  ++gPushDepth;
}

void PopCustomSample() {
  if (gPushDepth == 0) return;
  SamplePop(kKindCustomSample);
  --gPushDepth;
}

uint32_t CustomSamplePushDepth() { return gPushDepth; }

void RegisterCustomSample(const char* name, const char* parentName) {
  Registry& reg = Samples();
  const NameKey key = InternName(name);
  const NameKey parent = parentName != nullptr ? InternName(parentName) : 0;
  std::lock_guard<std::mutex> hold(reg.lock);
  try {
    if (key != 0) reg.parentOf.emplace(key, parent);
    reg.samples.push_back(key);
  } catch (...) {
    CountDrop(DropCause::kException);
  }
}

void LogRegisteredSample(int32_t index, int64_t durationNs, uint32_t count) {
  Registry& reg = Samples();
  std::lock_guard<std::mutex> hold(reg.lock);
  if (index < 0 || size_t(index) >= reg.samples.size()) return;
  const NameKey key = reg.samples[size_t(index)];
  if (key == 0) return;
  ProfilingRecord* r = MainRecord();
  if (r == nullptr) return;
  CallNode* node = RegisteredNode(*r, reg, key);
  if (node == nullptr) return;
  const uint32_t micros = uint32_t(durationNs / 1000);
  node->live->AddCount(count);
  node->live->AddValue(micros);
  for (CallNode* a = node->parent; a != nullptr && a != r->sampleTree.root; a = a->parent) {
    a->live->SubtractValue(micros);
  }
}

void OpenIdMapFiles(const char* nodeMapPath, const char* sampleListPath) {
  // Names of the last frame's new nodes belong in the maps being replaced.
  WaitForWriter();
  LockHold hold(WriteLock());
  ReplaceChannel(Channel::kNodeIdMap, nullptr);
  ReplaceChannel(Channel::kSampleIdList, nullptr);
  // The new files name every key they need, old ones included, all in the
  // form of the header.
  const IdMapForm form = CurrentIdMapForm();
  StartNodeMap(form);
  if (nodeMapPath != nullptr) WriteIdMapHeader(ReplaceChannel(Channel::kNodeIdMap, nodeMapPath), form);
  if (sampleListPath != nullptr) ReplaceChannel(Channel::kSampleIdList, sampleListPath);
}

void ResetCustomSamplesForTesting() {
  std::fill(std::begin(gSampleIds), std::end(gSampleIds), NameKey(0));
  gPushDepth = 0;
  Registry& reg = Samples();
  std::lock_guard<std::mutex> hold(reg.lock);
  reg.samples.clear();
  reg.parentOf.clear();
}

}  // namespace zym
