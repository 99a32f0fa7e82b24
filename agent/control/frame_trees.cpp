#include "agent/control/frame_trees.h"

#include <atomic>

#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/channels.h"
#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/record_format.h"
#include "agent/base/setup_config.h"
#include "agent/lua/lua_module.h"
#include "agent/calltree/tree_writer.h"

namespace zym {
namespace {

// -1 until read.
std::atomic<int> gAllLeaves{-1};

void DumpRecord(ProfilingRecord& r, const FrameDumpSettings& settings) {
  const bool main = r.IsMain();
  {
    // Allocation threads record into the live buffers meanwhile, under the
    // record's "tree" lock; this reads only the snapshots, which the roll
    // (after this task is done) alone swaps, so it takes no lock of theirs
    // and never stalls them while it formats.
    FILE* gc = ChannelFile(Channel::kGc);
    if (gc != nullptr) {
      FILE* target = gc;
      if (!main && ChannelFile(Channel::kGc2) != nullptr) target = ChannelFile(Channel::kGc2);
      WriteFrameBlock(r.frameAllocTree, target, settings.frame, main, false, settings.wrapperSkipping);
    }
    // Cleared also while the channel is closed, so that a channel opened
    // later does not start with counters of frames long past.
    ClearTouched(r.frameAllocTree.root);
  }
  // Only the main thread's record has samples; a block from another
  // record would repeat the frame's header, and one made after the roll
  // has no snapshot of this frame.
  if (!main || !settings.mainRolled) {
    ClearTouched(r.sampleTree.root);
    return;
  }
  TreeWriteOptions options;
  options.mainThread = true;
  options.wrapperSkipping = settings.wrapperSkipping;
  options.allCounters = settings.sampleAllCounters;
  // The Lua call tree keeps its short leaves and drops only empty ones, as
  // every tree does with "all_leaves".
  const bool keepShortLeaves = settings.luaMode == int32_t(kModeCallTree) || settings.allLeaves;
  options.skipNegligibleLeaves = !keepShortLeaves;
  options.dropEmptyLeaves = keepShortLeaves;
  WriteFrameBlock(r.sampleTree, ChannelFile(Channel::kCpu), settings.frame, options, false);
  // Each frame's block shows that frame only; call-tree mode also keeps the
  // sums since the start for the totals dump.
  if (settings.mode == kModeCallTree) {
    FoldTouchedIntoTotals(r.sampleTree.root);
  } else {
    ClearTouched(r.sampleTree.root);
  }
}

}  // namespace

bool AllLeavesSetting() {
  int v = gAllLeaves.load(std::memory_order_relaxed);
  if (v < 0) {
    v = SetupConfig::Instance().Get("all_leaves") >= 1 ? 1 : 0;
    gAllLeaves.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

void SetAllLeavesForTesting(int value) { gAllLeaves.store(value < 0 ? -1 : (value >= 1 ? 1 : 0)); }

void DumpFrameTrees(const FrameDumpSettings& settings) {
  LockHold hold(WriteLock());
  if (!settings.mainRolled) {
    std::string header;
    AppendFrameHeader(header, settings.frame);
    WriteBlock(ChannelFile(Channel::kCpu), header.data(), header.size());
  }
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    if (ProfilingRecord* r = RecordInSlot(slot)) DumpRecord(*r, settings);
  }
}

namespace {

void RunFrameDump(const WriterTask& task) {
  const FrameDumpSettings settings = TaskArgs<FrameDumpSettings>(task);
  try {
    DumpFrameTrees(settings);
  } catch (...) {
    // Out of memory while formatting: this frame's blocks are lost, the
    // next frames' are not.
    CountDrop(DropCause::kFrameBlockLost);
  }
}

}  // namespace

FrameDumpSettings RollFrameTrees(int frame) {
  // The roll below swaps the buffers the last dump reads.
  WaitForWriter();
  ProfilingRecord* main = RecordInSlot(0);
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    ProfilingRecord* r = RecordInSlot(slot);
    if (r == nullptr) continue;
    Roll(r->sampleTree.root, false);
    LockHold tree(r->treeLock);
    Roll(r->frameAllocTree.root, false);
  }
  const ProfilerSession& s = Session();
  FrameDumpSettings settings;
  settings.frame = frame;
  settings.mode = s.mode;
  settings.luaMode = LuaMode();
  settings.wrapperSkipping = s.wrapperSkipping;
  settings.allLeaves = AllLeavesSetting();
  settings.mainRolled = main != nullptr;
  if (main != nullptr) settings.sampleAllCounters = main->sampleTree.writeAllCounters;
  return settings;
}

void FinishFrameTrees(int frame) { PostToWriter(MakeWriterTask(RunFrameDump, RollFrameTrees(frame))); }

}  // namespace zym
