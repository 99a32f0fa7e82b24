// Counter ticks to whole microseconds on the sample-tree hot path: a
// multiply with the frequency's reciprocal instead of the two 64-bit
// divisions of TicksToMicros, with the same truncated result.
#pragma once

#include <cstdint>

#include "agent/base/session.h"

namespace zym {

struct TickScale {
  int64_t frequency = 0;
  uint64_t reciprocal = 0;  // floor(2^64 * 1,000,000 / frequency); 0 when unusable
};

inline void SetTickScale(TickScale& scale, int64_t frequency) {
  scale.frequency = frequency;
  scale.reciprocal = frequency > 1000000 ? uint64_t(((unsigned __int128)1000000 << 64) / uint64_t(frequency)) : 0;
}

inline int64_t ScaleTicksToMicros(const TickScale& scale, int64_t ticks) {
  // Beyond this, ticks * 1,000,000 would not fit the correction step.
  constexpr int64_t kFastLimit = INT64_MAX / 1000000;
  if (scale.reciprocal == 0 || ticks < 0 || ticks > kFastLimit) return TicksToMicros(ticks, scale.frequency);
  // The reciprocal is short by less than one in the last place, so the
  // product is the exact quotient or one below it.
  uint64_t q = uint64_t(((unsigned __int128)uint64_t(ticks) * scale.reciprocal) >> 64);
  if ((q + 1) * uint64_t(scale.frequency) <= uint64_t(ticks) * 1000000u) ++q;
  return int64_t(q);
}

// The same whole microseconds, and in *carry the ticks left below one
// microsecond. The sample clocks start their next interval that many ticks
// early, so that a function whose every call is shorter than a microsecond
// still adds up to its real time instead of to nothing.
inline int64_t ScaleTicksToMicros(const TickScale& scale, int64_t ticks, int64_t* carry) {
  const int64_t micros = ScaleTicksToMicros(scale, ticks);
  // Where the reciprocal was used, micros * frequency <= ticks * 1,000,000
  // fits 64 bits, and the division by a constant becomes a multiply; a
  // 128-bit division is a library call on every push and pop.
  const bool fast = scale.reciprocal != 0 && ticks >= 0 && ticks <= INT64_MAX / 1000000;
  const int64_t used = fast ? int64_t(uint64_t(micros) * uint64_t(scale.frequency) / 1000000u)
                            : int64_t((__int128)micros * scale.frequency / 1000000);
  *carry = ticks > used ? ticks - used : 0;
  return micros;
}

}  // namespace zym
