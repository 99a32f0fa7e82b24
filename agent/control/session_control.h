#pragma once

#include <cstdint>

namespace zym {

bool StartProfiler(const char* runtimeModulePath, bool deepProfile, uint8_t captureFlag, bool isIl2cpp,
                   bool startLua);
void StopProfiler();
void SetIdMapKey(const char* text);

}  // namespace zym
