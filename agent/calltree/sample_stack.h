// Sample push and sample pop: the only way nodes are opened and closed in
// the main thread's sample tree. Engine markers (kind 2), managed methods
// (kind 0), "GC.Collect" (kind 2), Lua functions and custom samples
// (kind 3) all go through here. Main thread only; callers check the thread.
#pragma once

#include <cstdint>

#include "agent/calltree/call_node.h"
#include "agent/calltree/name_keys.h"

namespace zym {

// Charges the time since the last sample-tree event to the current node,
// then opens the child with this key and kind under it and counts a call.
void SamplePush(NameKey key, uint32_t kind);

// Closes the current node. A non-method pop leaves an open method current
// (it only receives time); a method pop (kind 0) also closes every
// non-method node left open inside the method.
void SamplePop(uint32_t kind);

// The node the next push attaches to; null means the root.
CallNode* CurrentSampleNode();

// The frame end cuts off whatever is open, so the next push attaches at
// the root.
void ResetMainThreadSampleNode();

// The counter the sample clock reads (null restores the real one), so
// that timing rules can be checked without a real clock.
void SetSampleCounterForTesting(int64_t (*counter)());

// Forgets the cached main record and tick scale, and restores the real
// counter. Tests only, alongside ForgetRecordsForTesting.
void ResetSampleStackForTesting();

}  // namespace zym
