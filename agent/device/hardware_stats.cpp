#include "agent/device/hardware_stats.h"

#include <cstdio>
#include <mutex>

#include "agent/base/boundary.h"
#include "agent/base/record_format.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

constexpr int32_t kWorkingSetBit = 2;
constexpr double kBytesPerKib = 1024.0;

FILE* gHardwareChannel = nullptr;
// The one open data file's buffer; it is closed before the buffer is reused.
char gChannelBuffer[64 * 1024];
int32_t gFlushInterval = 1000;
int32_t gLastFlushFrame = -1;
bool (*gWorkingSet)(uint64_t*) = platform::QueryWorkingSet;

// The kit may call the hardware exports from its own thread, and two at
// once: each runs whole under this lock (they are rare and cheap). Never
// freed: a thread may still call in while the process exits.
std::mutex& HardwareLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void CloseData() {
  if (gHardwareChannel != nullptr) std::fclose(gHardwareChannel);
  gHardwareChannel = nullptr;
}

}  // namespace

std::string HardwareIdMap() {
  static const char* const kNames[] = {"Root",        "Network",     "Memory",
                                       "Battery",     "Temperature", "network.in",
                                       "network.out", "windows.memory.workingset", "batterylevel",
                                       "temperature"};
  // One copy of the key for the whole map: MarkStartTime may replace it on
  // the main thread while the kit calls this on its own.
  const IdMapForm form = CurrentIdMapForm();
  std::string out;
  AppendIdMapHeader(out, form);
  for (uint32_t id = 0; id < 10; ++id) {
    const std::string text = std::string(kNames[id]) + "," + kNames[id] + ",,,,,,,,,";
    if (form.Keyed()) {
      AppendIdMapEntry(out, form, id, text);
    } else {
      out += std::to_string(id) + "," + text + "\n";
    }
  }
  return out;
}

void HardwareStart(const char* idMapPath, const char* dataPath, uint32_t flushInterval) {
  // Built before the hardware lock is taken: it takes the "write" lock.
  const std::string bytes = HardwareIdMap();
  std::lock_guard<std::mutex> hold(HardwareLock());
  if (idMapPath != nullptr && *idMapPath != '\0') {
    if (FILE* map = std::fopen(idMapPath, "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), map);
      std::fclose(map);
    }
  }
  // A second start replaces the data file instead of leaking the first.
  CloseData();
  if (dataPath != nullptr && *dataPath != '\0') gHardwareChannel = std::fopen(dataPath, "wb");
  // Room for a thousand frames, so that the flush interval and not the
  // stream's default buffer decides when the disk is touched.
  if (gHardwareChannel != nullptr) std::setvbuf(gHardwareChannel, gChannelBuffer, _IOFBF, sizeof gChannelBuffer);
  gFlushInterval = int32_t(flushInterval);
}

void HardwareWriteFrame(uint32_t frame, int32_t mask) {
  std::lock_guard<std::mutex> hold(HardwareLock());
  if (gHardwareChannel == nullptr || mask == 0) return;
  char block[96];
  int n = std::snprintf(block, sizeof block, "#%d\n", int32_t(frame));
  if (mask & kWorkingSetBit) {
    uint64_t bytes = 0;
    if (!gWorkingSet(&bytes)) bytes = 0;
    n += std::snprintf(block + n, sizeof block - size_t(n), "1,2,0\n2,7,0,%.2f\n", double(bytes) / kBytesPerKib);
  }
  std::fwrite(block, 1, size_t(n), gHardwareChannel);
  const int32_t sinceFlush = int32_t(uint32_t(frame) - uint32_t(gLastFlushFrame));
  if (sinceFlush > gFlushInterval) {
    std::fflush(gHardwareChannel);
    gLastFlushFrame = int32_t(frame);
  }
}

void HardwareClose() {
  std::lock_guard<std::mutex> hold(HardwareLock());
  CloseData();
}

void SetWorkingSetQueryForTesting(bool (*query)(uint64_t*)) {
  std::lock_guard<std::mutex> hold(HardwareLock());
  gWorkingSet = query != nullptr ? query : platform::QueryWorkingSet;
}

}  // namespace zym

void HardwareInit(const char* idMapPath, const char* dataPath, uint32_t flushInterval) {
  zym::GuardedVoid([&] { zym::HardwareStart(idMapPath, dataPath, flushInterval); });
}
void HardwareCheckAndWrite(uint32_t frame, int32_t mask) {
  zym::GuardedVoid([&] { zym::HardwareWriteFrame(frame, mask); });
}
void HardwareStop() { zym::GuardedVoid(zym::HardwareClose); }
