/*
 * Keeps one process-wide atomic counter per drop cause. CountDrop raises it where something is
 * lost, DropCount reads it without clearing, and ReportDrops drains all counters into a single
 * diagnostic line.
 */
#include "agent/base/boundary.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

constinit std::atomic<uint64_t> gDrops[size_t(DropCause::kCount)] = {};

// Indexed by DropCause, so the order must match the enum; a missing name would leave a null
// pointer here.
constexpr const char* kDropNames[size_t(DropCause::kCount)] = {
    "swallowed exceptions",
    "lost frame blocks",
    "calls refused off the main thread",
    "files refused as already open",
    "Lua errors in snapshots",
    "Lua steps skipped on a suspended main state",
    "Lua hooks replaced by the game",
    "screenshots of a format that cannot be encoded",
    "screenshots not written",
};

}  // namespace

void CountDrop(DropCause cause) { gDrops[size_t(cause)].fetch_add(1, std::memory_order_relaxed); }

uint64_t DropCount(DropCause cause) { return gDrops[size_t(cause)].load(std::memory_order_relaxed); }

void ReportDrops() {
  // Room for every cause with a 20-digit count, and every channel's.
  char line[1024];
  size_t n = size_t(std::snprintf(line, sizeof line, "zym: dropped:"));
  bool any = false;
  for (size_t i = 0; i < size_t(DropCause::kCount); ++i) {
    // Read and zeroed in one step, so a drop counted meanwhile lands in this report or the next.
    const uint64_t count = gDrops[i].exchange(0, std::memory_order_relaxed);
    if (count == 0) continue;
    // Three lost blocks, then one unwritten screenshot, give "zym: dropped: lost frame blocks 3",
    // then ", screenshots not written 1".
    n += size_t(std::snprintf(line + n, sizeof line - n, "%s %s %" PRIu64, any ? "," : "", kDropNames[i], count));
    // Which files lost them, since the user must free space for those.
    if (DropCause(i) == DropCause::kFrameBlockLost) n += size_t(DescribeLostBlocks(line + n, sizeof line - 2 - n));
    any = true;
  }
  if (!any) return;
  std::snprintf(line + n, sizeof line - n, "\n");
  platform::WriteDiagnostic(line);
}

void ResetDropsForTesting() {
  for (auto& d : gDrops) d.store(0, std::memory_order_relaxed);
}

}  // namespace zym
