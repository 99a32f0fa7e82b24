// On-demand call-tree dumps. Main thread only, like the channel setters:
// the sample trees are rolled there without a lock.
#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/managed/call_tree_dumps.h"

void DumpCallTree2(const char* path, const char* otherThreadsPath) {
  if (!zym::MainThreadGate() || !zym::Session().managedCaptureActive) return;
  zym::GuardedVoid([&] { zym::DumpCumulativeTrees(path, otherThreadsPath); });
}

void DumpCallTree(const char* path) { DumpCallTree2(path, nullptr); }

void DumpTotalCpuGcTree(const char* path) {
  if (!zym::MainThreadGate() || !zym::Session().started) return;
  zym::GuardedVoid([&] { zym::DumpSampleTreeTotals(path); });
}
