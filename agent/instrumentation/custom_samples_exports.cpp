// Custom-sample exports. Push and pop record on the main thread in sample
// and call-tree mode only; everything else is refused quietly.
#include "agent/core/session.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/platform/platform.h"

namespace {

bool SampleGate() {
  const zym::ProfilerSession& s = zym::Session();
  return (s.mode == zym::kModeSample || s.mode == zym::kModeCallTree) && zym::OnMainThread();
}

}  // namespace

ZYM_EXPORT void ZYMEnginePushSample(const char* name) {
  if (name == nullptr || !SampleGate()) return;
  try {
    zym::PushCustomSample(name);
  } catch (...) {
  }
}

ZYM_EXPORT void ZYMEnginePushSampleId(int32_t id) {
  if (!SampleGate()) return;
  try {
    zym::PushCustomSampleId(id);
  } catch (...) {
  }
}

ZYM_EXPORT void ZYMEnginePopSample() {
  if (SampleGate()) zym::PopCustomSample();
}
ZYM_EXPORT void ZYMEnginePopSampleId() __attribute__((alias("ZYMEnginePopSample")));

ZYM_EXPORT void RegisterSample(const char* name, const char* parentName) {
  try {
    zym::RegisterCustomSample(name, parentName);
  } catch (...) {
  }
}

ZYM_EXPORT void LogSample(int32_t index, int64_t durationNs, uint32_t count) {
  if (!zym::Session().started || !zym::OnMainThread()) return;
  try {
    zym::LogRegisteredSample(index, durationNs, count);
  } catch (...) {
  }
}

ZYM_EXPORT void IdMapFile(const char* nodeMapPath, const char* sampleListPath) {
  if (!zym::Session().started || !zym::OnMainThread()) return;
  zym::OpenIdMapFiles(nodeMapPath, sampleListPath);
}
