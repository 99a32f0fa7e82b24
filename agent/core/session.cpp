#include "agent/core/session.h"

#include "agent/core/setup_config.h"
#include "agent/platform/platform.h"

namespace zym {

constinit ProfilerSession gSession;

bool OnMainThread() {
  // Until the engine or a session names the main thread there is nothing a
  // call could race with.
  const uint32_t main = Session().mainThreadId.load(std::memory_order_relaxed);
  return main == 0 || platform::CurrentThreadId() == main;
}

int64_t EnsureCounterFrequency() {
  ProfilerSession& s = Session();
  if (s.counterFrequency == 0) s.counterFrequency = platform::QueryCounterFrequency();
  return s.counterFrequency;
}

int64_t TicksToMicros(int64_t ticks, int64_t frequency) {
  if (frequency <= 0) return 0;
  return (ticks / frequency) * 1000000 + (ticks % frequency) * 1000000 / frequency;
}

namespace {
// Read once at library load, as the dumps of later frames expect.
const int32_t kMtSetting = SetupConfig::Instance().Get("MT");
}  // namespace

int32_t MtSetting() { return kMtSetting; }

}  // namespace zym
