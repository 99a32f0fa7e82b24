// The Lua files of a capture: the heap record (".lu"), the snapshots'
// object lists (".lo"), references (".lr") and destroyed engine objects
// still referenced (".ln"), and the diff between two detailed snapshots.
#pragma once

#include "report/analyze/capture.h"

namespace zym::report {

// Reads base + ".lu", ".lo", ".lr", ".ln" (those present), checks their ids
// against the Lua type and name maps, and diffs the first and the last
// detailed snapshot into capture->lua.diff.
void LoadLua(Capture* capture);

// Folds the parts of a reference path that differ between siblings (array
// indices, addresses) so that many objects held the same way group together:
// "[17]" and "[1e+06]" become "[n]", "[table:0x55d0]" becomes "[table]".
std::string FoldPathPart(const std::string& name);

}  // namespace zym::report
