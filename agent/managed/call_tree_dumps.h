// On-demand dumps: the cumulative allocation trees (totals since the
// start, with what is still alive) and the sample trees as the last frame
// end left them.
#pragma once

namespace zym {

// The main thread's tree to path, the other threads' one to
// otherThreadsPath (or path when null). Written here, or on a background
// task when the "MT" setting asks for it.
void DumpCumulativeTrees(const char* path, const char* otherThreadsPath);

// The sample trees to path: in call-tree mode the sums over the frames
// since the previous totals dump (or the start), which start again from
// zero, otherwise the snapshots as the last frame dump left them. Waits for
// the last frame dump. Main thread.
void DumpSampleTreeTotals(const char* path);

}  // namespace zym
