// Custom-sample exports. Push and pop record on the main thread in sample
// and call-tree mode only; everything else is refused quietly.
#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/instrumentation/custom_samples.h"

namespace {

// The thread first: the mode is written on the main thread.
bool SampleGate() {
  if (!zym::MainThreadGate()) return false;
  const zym::ProfilerSession& s = zym::Session();
  return s.mode == zym::kModeSample || s.mode == zym::kModeCallTree;
}

bool SessionGate() { return zym::MainThreadGate() && zym::Session().started; }

}  // namespace

void ZYMEnginePushSample(const char* name) {
  if (name != nullptr && SampleGate()) zym::GuardedVoid([&] { zym::PushCustomSample(name); });
}

void ZYMEnginePushSampleId(int32_t id) {
  if (SampleGate()) zym::GuardedVoid([&] { zym::PushCustomSampleId(id); });
}

void ZYMEnginePopSample() {
  if (SampleGate()) zym::GuardedVoid(zym::PopCustomSample);
}
void ZYMEnginePopSampleId() __attribute__((alias("ZYMEnginePopSample")));

void RegisterSample(const char* name, const char* parentName) {
  zym::GuardedVoid([&] { zym::RegisterCustomSample(name, parentName); });
}

void LogSample(int32_t index, int64_t durationNs, uint32_t count) {
  if (SessionGate()) zym::GuardedVoid([&] { zym::LogRegisteredSample(index, durationNs, count); });
}

void IdMapFile(const char* nodeMapPath, const char* sampleListPath) {
  if (SessionGate()) zym::GuardedVoid([&] { zym::OpenIdMapFiles(nodeMapPath, sampleListPath); });
}
