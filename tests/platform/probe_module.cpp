// A library for the platform tests to load by path: one export whose
// result proves the right module answered.
#include "agent/platform/platform.h"

ZYM_EXPORT int ZymProbeAnswer() { return 4217; }
