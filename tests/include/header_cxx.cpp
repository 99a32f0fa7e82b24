// The public header, alone, as C++, and beside the agent's own declaration
// of the engine interfaces, which it must not contradict.
#include "include/zym.h"

#include "agent/engine_api/plugin_api.h"

static_assert(sizeof(bool) == 1, "booleans cross the boundary as one byte");
bool (*const kStart)(const char*, bool, uint8_t, bool, void*, bool) = StartProfilerOn;
void (*const kLoad)(IUnityInterfaces*) = UnityPluginLoad;
