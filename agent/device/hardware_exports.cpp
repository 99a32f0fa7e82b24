// The hardware statistics exports. Any thread: each runs whole under the
// hardware lock.
#include "agent/base/boundary.h"
#include "agent/device/hardware_stats.h"

void HardwareInit(const char* idMapPath, const char* dataPath, uint32_t flushInterval) {
  zym::GuardedVoid([&] { zym::HardwareStart(idMapPath, dataPath, flushInterval); });
}

void HardwareCheckAndWrite(uint32_t frame, int32_t mask) {
  zym::GuardedVoid([&] { zym::HardwareWriteFrame(frame, mask); });
}

void HardwareStop() { zym::GuardedVoid(zym::HardwareClose); }
