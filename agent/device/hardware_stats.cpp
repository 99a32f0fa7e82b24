#include "agent/device/hardware_stats.h"

#include <cstdio>
#include <mutex>

#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/base/record_format.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

constexpr int32_t kWorkingSetBit = 2;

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
  CloseAgentFile(gHardwareChannel);
  gHardwareChannel = nullptr;
}

}  // namespace

void AppendKibibytes(std::string& out, uint64_t bytes) {
  // The value printed was double(bytes) / 1024: the division is exact, so
  // the hundredths are that double's integer times 100 / 1024, rounded to
  // nearest with ties to even, as the C library rounds an exact tie.
  __extension__ using Wide = unsigned __int128;  // double(UINT64_MAX) * 25 needs 69 bits
  const Wide scaled = static_cast<Wide>(double(bytes)) * 25;  // * 100 / 1024 = * 25 / 256
  Wide hundredths = scaled >> 8;
  const unsigned rest = unsigned(scaled & 0xFF);
  if (rest > 128 || (rest == 128 && (hundredths & 1) != 0)) ++hundredths;
  char digits[48];
  char* end = digits + sizeof digits;
  char* p = end;
  Wide v = hundredths;
  for (int i = 0; i < 3 || v != 0; ++i) {
    if (i == 2) *--p = '.';
    *--p = char('0' + unsigned(v % 10));
    v /= 10;
  }
  out.append(p, end);
}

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
  // Neither file may be one a channel (or the other of the two) has open:
  // the map stays open until the data file is opened, so that one path
  // given for both keeps the map.
  FILE* map = OpenAgentFile(idMapPath);
  if (map != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), map);
  // A second start replaces the data file instead of leaking the first.
  CloseData();
  gHardwareChannel = OpenAgentFile(dataPath);
  CloseAgentFile(map);
  // Room for a thousand frames, so that the flush interval and not the
  // stream's default buffer decides when the disk is touched.
  if (gHardwareChannel != nullptr) std::setvbuf(gHardwareChannel, gChannelBuffer, _IOFBF, sizeof gChannelBuffer);
  gFlushInterval = int32_t(flushInterval);
}

void HardwareWriteFrame(uint32_t frame, int32_t mask) {
  std::lock_guard<std::mutex> hold(HardwareLock());
  if (gHardwareChannel == nullptr || mask == 0) return;
  std::string block = "#" + std::to_string(int32_t(frame)) + "\n";
  if (mask & kWorkingSetBit) {
    uint64_t bytes = 0;
    if (!gWorkingSet(&bytes)) bytes = 0;
    block += "1,2,0\n2,7,0,";
    AppendKibibytes(block, bytes);
    block += "\n";
  }
  std::fwrite(block.data(), 1, block.size(), gHardwareChannel);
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

void ResetHardwareForTesting() {
  std::lock_guard<std::mutex> hold(HardwareLock());
  CloseData();
  gFlushInterval = 1000;
  gLastFlushFrame = -1;
  gWorkingSet = platform::QueryWorkingSet;
}

}  // namespace zym

void HardwareInit(const char* idMapPath, const char* dataPath, uint32_t flushInterval) {
  zym::GuardedVoid([&] { zym::HardwareStart(idMapPath, dataPath, flushInterval); });
}
void HardwareCheckAndWrite(uint32_t frame, int32_t mask) {
  zym::GuardedVoid([&] { zym::HardwareWriteFrame(frame, mask); });
}
void HardwareStop() { zym::GuardedVoid(zym::HardwareClose); }
