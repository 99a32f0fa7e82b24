// The two paths an allocation is counted along: the full stack in the
// cumulative allocation tree, and a trimmed stack in the frame allocation
// tree that ends at the game's own code.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/calltree/call_node.h"

namespace zym {

// Whether a frame passes the method filter; context is the caller's.
using FramePasses = bool (*)(const CallNode& frame, void* context);

// frames.nodes[0..fill) hold the stack innermost first. The full path runs
// from the root through every frame, outermost first; with no frames it is
// the root. Null when a node cannot be made. The methods of nodes made
// now are added to madeFor when it is given (their names are resolved
// later, outside the caller's locks). Caller holds the tree's record's
// "tree" lock.
CallNode* FullAllocationPath(CallTree& tree, const FrameList& frames, std::vector<uint64_t>* madeFor = nullptr);

// The trimmed path: the four outermost frames, then the six frames from
// the cut outward, ending at the first frame (counted from the fourth
// outermost inward, frame 0 and the three outermost never tested) that
// passes; with none, at the innermost frame. At most ten levels.
CallNode* TrimmedAllocationPath(CallTree& tree, const FrameList& frames, FramePasses passes, void* context);

// The method filter of the bound runtime, through the filter cache: the
// runtime is asked at most once per short key. The cache is shared by
// both records and has a leaf lock of its own, never held while the
// runtime is asked; in front of it each record keeps the results it has
// used (context: the record, whose "tree" lock the caller holds).
bool FramePassesCachedFilter(const CallNode& frame, void* record);

}  // namespace zym
