#include "agent/control/frame_trees.h"

#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/channels.h"
#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/lua/lua_module.h"
#include "agent/managed/tree_writer.h"

namespace zym {
namespace {

void DumpRecord(ProfilingRecord& r, const FrameDumpSettings& settings) {
  const bool main = r.IsMain();
  {
    // Allocation threads record into the live buffers meanwhile.
    LockHold tree(r.treeLock);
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
  CallTree& samples = r.sampleTree;
  if (settings.luaMode == int32_t(kModeCallTree)) {
    samples.skipNegligibleLeaves = false;
    samples.treeType = kTreeTypeDropEmptyLeaves;
  } else {
    samples.skipNegligibleLeaves = true;
  }
  // Call-tree mode keeps the snapshot for an on-demand dump of the totals.
  const bool clear = settings.mode != kModeCallTree;
  WriteFrameBlock(samples, ChannelFile(Channel::kCpu), settings.frame, true, false, settings.wrapperSkipping);
  if (clear) ClearTouched(samples.root);
}

}  // namespace

void DumpFrameTrees(const FrameDumpSettings& settings) {
  LockHold hold(WriteLock());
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

void FinishFrameTrees(int frame) {
  // The roll below swaps the buffers the last dump reads.
  WaitForWriter();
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
  PostToWriter(MakeWriterTask(RunFrameDump, settings));
}

}  // namespace zym
