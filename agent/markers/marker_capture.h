// Engine markers on the main thread become nodes of its sample tree.
#pragma once

#include <cstddef>
#include <vector>

#include "agent/engine_api/plugin_api.h"

namespace zym {

// The descriptors that StartProfilerOn attaches the event callback to,
// in address order.
std::vector<const UnityProfilerMarkerDesc*> AttachedMarkers();

bool IsCategoryExcludedById(uint16_t categoryId);

}  // namespace zym
