#pragma once

#include "agent/engine_api/plugin_api.h"

namespace zym {

void PluginLoad(IUnityInterfaces* interfaces);
void PluginUnload();

// The agent's empty callback: the create-thread probe and detached hooks.
void NoOp();
void NoOpThreadCallback(const UnityProfilerThreadDesc*, void*);

}  // namespace zym
