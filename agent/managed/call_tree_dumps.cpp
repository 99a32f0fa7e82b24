#include "agent/managed/call_tree_dumps.h"

#include <cstdio>

#include "agent/calltree/profiling_record.h"
#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/base/named_locks.h"
#include "agent/base/record_format.h"
#include "agent/base/session.h"
#include "agent/calltree/tree_writer.h"

namespace zym {
namespace {

int FrameIndex() { return Session().lastFrameIndex.load(std::memory_order_relaxed); }

struct CumulativeDump {
  FILE* stream1;
  FILE* stream2;
  bool wrapperSkipping;
  int frame;  // taken when the dump is asked for: a background write runs later
};

void WriteCumulative(const CumulativeDump& dump) {
  LockHold hold(WriteLock());
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    ProfilingRecord* r = RecordInSlot(slot);
    if (r == nullptr) continue;
    LockHold tree(r->treeLock);
    const bool main = r->IsMain();
    FILE* target = main || dump.stream2 == nullptr ? dump.stream1 : dump.stream2;
    if (target == nullptr) continue;
    TreeOutput out;
    AppendFrameHeader(out.lines, dump.frame);
    WriteTree(r->cumulativeAllocTree, r->cumulativeAllocTree.root, 0, main, dump.wrapperSkipping, out);
    FlushTreeOutput(target, out);
  }
}

// Closes the files whatever happened to the write.
void RunCumulativeDump(const WriterTask& task) {
  const CumulativeDump dump = TaskArgs<CumulativeDump>(task);
  try {
    WriteCumulative(dump);
  } catch (...) {
    CountDrop(DropCause::kException);
  }
  CloseAgentFile(dump.stream1);
  CloseAgentFile(dump.stream2);
}

// "MT" of 1 or more writes the dump on the background writer.
bool DumpInBackground() { return MtSetting() >= 1; }

}  // namespace

void DumpCumulativeTrees(const char* path, const char* otherThreadsPath) {
  // A file a channel or another writer has open is refused (counted).
  const CumulativeDump dump{OpenAgentFile(path), OpenAgentFile(otherThreadsPath), Session().wrapperSkipping,
                            FrameIndex()};
  // A dump still being written reads the snapshots rolled below.
  WaitForWriter();
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    ProfilingRecord* r = RecordInSlot(slot);
    if (r == nullptr) continue;
    LockHold tree(r->treeLock);
    Roll(r->cumulativeAllocTree.root, true);
  }
  const WriterTask task = MakeWriterTask(RunCumulativeDump, dump);
  if (DumpInBackground()) {
    PostToWriter(task);
  } else {
    RunCumulativeDump(task);
  }
}

void DumpSampleTreeTotals(const char* path) {
  FILE* f = OpenAgentFile(path);
  if (f == nullptr) return;
  // The last frame's dump writes these snapshots first, even when it has
  // not taken the "write" lock yet.
  WaitForWriter();
  {
    LockHold hold(WriteLock());
    const bool wrapperSkipping = Session().wrapperSkipping;
    // Call-tree mode's frame dumps keep the sums since the previous totals
    // dump; this one writes them and starts them again.
    const bool totals = Session().mode == kModeCallTree;
    for (int slot = 0; slot < kRecordSlots; ++slot) {
      ProfilingRecord* r = RecordInSlot(slot);
      if (r == nullptr) continue;
      if (totals) MoveTotalsIntoSnapshots(r->sampleTree.root);
      TreeOutput out;
      AppendFrameHeader(out.lines, FrameIndex());
      WriteTree(r->sampleTree, r->sampleTree.root, 0, r->IsMain(), wrapperSkipping, out);
      FlushTreeOutput(f, out);
      ClearTouched(r->sampleTree.root);
    }
  }
  CloseAgentFile(f);
}

}  // namespace zym
