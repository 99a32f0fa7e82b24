#pragma once

#include <cstdint>

namespace zym {

bool StartProfiler(const char* runtimeModulePath, bool deepProfile, uint8_t captureFlag, bool isIl2cpp,
                   bool startLua);
void StopProfiler();
// Finalises the frame SetFrameAtEnd announced to the engine's frame
// callback when that callback has not come yet (nothing otherwise).
void FinishPendingFrame();
void SetIdMapKey(const char* text);

}  // namespace zym
