// The short keys already named in the node id map open now, and the map's
// form. Every tree
// writer consults it so that each name is written once per map file; a new
// map file starts it afresh, so each file names every key it needs.
// Callers hold the "write" lock.
#pragma once

#include <cstdint>

#include "agent/base/record_format.h"

namespace zym {

bool NodeMapNamesKey(uint32_t shortKey);
void MarkNodeMapKey(uint32_t shortKey);

// A new map: no key named yet, and its entries in the form its header
// was written in, whatever the key becomes meanwhile.
void StartNodeMap(const IdMapForm& form);
const IdMapForm& NodeMapForm();

}  // namespace zym
