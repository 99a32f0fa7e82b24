// On-demand call-tree dumps. Main thread only, like the channel setters:
// the sample trees are rolled there without a lock.
#include "agent/core/session.h"
#include "agent/managed/call_tree_dumps.h"
#include "agent/platform/platform.h"

ZYM_EXPORT void DumpCallTree2(const char* path, const char* otherThreadsPath) {
  if (!zym::Session().managedCaptureActive || !zym::OnMainThread()) return;
  try {
    zym::DumpCumulativeTrees(path, otherThreadsPath);
  } catch (...) {
  }
}

ZYM_EXPORT void DumpCallTree(const char* path) { DumpCallTree2(path, nullptr); }

ZYM_EXPORT void DumpTotalCpuGcTree(const char* path) {
  if (!zym::Session().started || !zym::OnMainThread()) return;
  try {
    zym::DumpSampleTreeTotals(path);
  } catch (...) {
  }
}
