#include "agent/managed/call_tree_dumps.h"

#include <cstdio>
#include <thread>

#include "agent/calltree/profiling_record.h"
#include "agent/core/frame_trees.h"
#include "agent/core/named_locks.h"
#include "agent/core/record_format.h"
#include "agent/core/session.h"
#include "agent/managed/tree_writer.h"

namespace zym {
namespace {

// The background dump started by the last request when "MT" asks for one.
std::thread* gPendingDump = nullptr;

FILE* OpenTruncated(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  return std::fopen(path, "wb");
}

int FrameIndex() { return Session().lastFrameIndex.load(std::memory_order_relaxed); }

void WriteCumulative(FILE* stream1, FILE* stream2, bool wrapperSkipping) {
  LockHold hold(WriteLock());
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    ProfilingRecord* r = RecordInSlot(slot);
    if (r == nullptr) continue;
    LockHold tree(r->treeLock);
    const bool main = r->IsMain();
    FILE* target = main || stream2 == nullptr ? stream1 : stream2;
    if (target == nullptr) continue;
    TreeOutput out;
    AppendFrameHeader(out.lines, FrameIndex());
    WriteTree(r->cumulativeAllocTree, r->cumulativeAllocTree.root, 0, main, wrapperSkipping, out);
    FlushTreeOutput(target, out);
  }
  if (stream1 != nullptr) std::fclose(stream1);
  if (stream2 != nullptr) std::fclose(stream2);
}

void WriteCumulativeNoThrow(FILE* stream1, FILE* stream2, bool wrapperSkipping) {
  try {
    WriteCumulative(stream1, stream2, wrapperSkipping);
  } catch (...) {
  }
}

}  // namespace

void DumpCumulativeTrees(const char* path, const char* otherThreadsPath) {
  FILE* stream1 = OpenTruncated(path);
  FILE* stream2 = OpenTruncated(otherThreadsPath);
  const int32_t mt = MtSetting();
  if (gPendingDump != nullptr && mt != 0) {
    gPendingDump->join();
    delete gPendingDump;
    gPendingDump = nullptr;
  }
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    ProfilingRecord* r = RecordInSlot(slot);
    if (r == nullptr) continue;
    LockHold tree(r->treeLock);
    Roll(r->cumulativeAllocTree.root, true);
  }
  const bool wrapperSkipping = Session().wrapperSkipping;
  if (mt + 1 < 2) {
    WriteCumulativeNoThrow(stream1, stream2, wrapperSkipping);
    return;
  }
  try {
    gPendingDump = new std::thread(WriteCumulativeNoThrow, stream1, stream2, wrapperSkipping);
  } catch (...) {
    gPendingDump = nullptr;
    WriteCumulativeNoThrow(stream1, stream2, wrapperSkipping);
  }
}

void DumpSampleTreeTotals(const char* path) {
  FILE* f = OpenTruncated(path);
  if (f == nullptr) return;
  // The last frame's dump writes these snapshots first, even when it has
  // not taken the "write" lock yet.
  WaitForFrameDump();
  {
    LockHold hold(WriteLock());
    const bool wrapperSkipping = Session().wrapperSkipping;
    for (int slot = 0; slot < kRecordSlots; ++slot) {
      ProfilingRecord* r = RecordInSlot(slot);
      if (r == nullptr) continue;
      TreeOutput out;
      AppendFrameHeader(out.lines, FrameIndex());
      WriteTree(r->sampleTree, r->sampleTree.root, 0, r->IsMain(), wrapperSkipping, out);
      FlushTreeOutput(f, out);
      ClearTouched(r->sampleTree.root);
    }
  }
  std::fclose(f);
}

}  // namespace zym
