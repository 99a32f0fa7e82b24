// The short keys already named in the node id map open now. Every tree
// writer consults it so that each name is written once per map file; a new
// map file starts it afresh, so each file names every key it needs.
// Callers hold the "write" lock.
#pragma once

#include <cstdint>

namespace zym {

bool NodeMapNamesKey(uint32_t shortKey);
void MarkNodeMapKey(uint32_t shortKey);
void ForgetNodeMapKeys();

}  // namespace zym
