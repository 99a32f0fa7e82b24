// The game's own work inside a marker or sample, so that nodes carry
// realistic times (leaves under 100 us are dropped as negligible).
#pragma once

#include <chrono>
#include <cstdint>

namespace zym::game {

inline void Work(int microseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  volatile uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < until) sink = sink + 1;
}

}  // namespace zym::game
