#pragma once

#include <utility>

namespace zym {

// Nothing may leave the agent as an exception: at the C boundary a failure
// (an allocation that cannot be met) drops the call instead.
template <class F>
auto Guarded(F&& body, decltype(body()) failed = {}) noexcept -> decltype(body()) {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return failed;
  }
}

template <class F>
void GuardedVoid(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
  }
}

}  // namespace zym
