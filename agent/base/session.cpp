#include "agent/base/session.h"

#include "agent/base/setup_config.h"
#include "agent/platform/platform.h"

namespace zym {

constinit ProfilerSession gSession;

int64_t EnsureCounterFrequency() {
  ProfilerSession& s = Session();
  if (s.counterFrequency == 0) s.counterFrequency = platform::QueryCounterFrequency();
  return s.counterFrequency;
}

int64_t TicksToMicros(int64_t ticks, int64_t frequency) {
  if (frequency <= 0) return 0;
  // The remainder's product is taken in 128 bits: it overflows 64 bits for
  // counters faster than 9.2 THz, which no clock is, but costs nothing.
  return (ticks / frequency) * 1000000 + int64_t(__int128(ticks % frequency) * 1000000 / frequency);
}

int32_t MtSetting() {
  // Read once, so that every dump of a process follows the same setting.
  static const int32_t mt = SetupConfig::Instance().Get("MT");
  return mt;
}

}  // namespace zym
