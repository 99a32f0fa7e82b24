// The C boundary. Every export gates its call (session, mode, thread,
// arguments) and then makes one guarded internal call: nothing leaves the
// agent as an exception, and every call or block dropped is counted, so
// that a loss is never silent.
#pragma once

#include <cstdint>
#include <utility>

#include "agent/base/session.h"
#include "include/zym.h"

namespace zym {

enum class DropCause : uint32_t {
  kException,      // an exception swallowed at the boundary or in a task
  kFrameBlockLost, // a frame's block that could not be written
  kOffMainThread,  // a main-thread-only call refused on another thread
  kFileInUse,      // a file refused because another of the agent's writers has it open
  kLuaError,       // a Lua error that ended a Lua memory snapshot
  kLuaStateNotRunnable,  // a Lua step skipped: the main state was a suspended or failed coroutine
  kLuaHookReplaced,      // the game's own hook took the agent's Lua hook's place
  kScreenshotFormat,      // a screenshot of a render target whose format cannot be encoded
  kScreenshotNotWritten,  // a screenshot whose file could not be created or written
  kCount,
};

// Any thread; lock-free.
void CountDrop(DropCause cause);
uint64_t DropCount(DropCause cause);

// Writes one line naming every non-zero counter to standard error (and the
// debugger's output on Windows), then starts the counts afresh; nothing
// when all are zero. Main thread.
void ReportDrops();
// Zeroes every count without reporting. Tests only.
void ResetDropsForTesting();

// True on the session's main thread; a refusal is counted. Inline, as the
// sample exports pass it on every event.
inline bool MainThreadGate() {
  if (__builtin_expect(OnMainThread(), 1)) return true;
  CountDrop(DropCause::kOffMainThread);
  return false;
}

template <class F>
auto Guarded(F&& body, decltype(body()) failed = {}) noexcept -> decltype(body()) {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    CountDrop(DropCause::kException);
    return failed;
  }
}

template <class F>
void GuardedVoid(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    CountDrop(DropCause::kException);
  }
}

}  // namespace zym
