/* The public header, alone, as C99: every prototype must be valid C. */
#include "include/zym.h"

/* A pointer of each kind the header declares must be formable. */
static bool (*const start)(const char*, bool, uint8_t, bool, void*, bool) = StartProfilerOn;
bool ZymHeaderC99Probe(void) { return start != 0; }
