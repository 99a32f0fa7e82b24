#include "agent/control/frame_end.h"

#include <cinttypes>
#include <cstdio>

#include "agent/base/channels.h"
#include "agent/base/record_format.h"
#include "agent/base/session.h"
#include "agent/base/boundary.h"
#include "agent/calltree/sample_stack.h"
#include "agent/control/frame_trees.h"
#include "agent/instrumentation/custom_values.h"
#include "agent/lua/lua_module.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/runtime_binding.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

// The FPS and Memory records come every this many frames.
constexpr int kStatsCadence = 30;

struct FrameTiming {
  int64_t msSinceFirstFrame = -1;
  uint32_t msAtLastGraphicsRecord = 0;
  int32_t lastPrintedSecond = -1;
  int64_t timeBase = 0;
  int64_t fpsWindowStart = 0;
  int fpsWindowFrame = -1;  // the frame whose end started the window
};

FrameTiming gTiming;
int64_t (*gFrameCounter)() = platform::ReadCounter;

void WriteBlock(Channel channel, const char* text, int length) {
  FILE* f = ChannelFile(channel);
  if (f == nullptr || length <= 0) return;
  std::fwrite(text, 1, size_t(length), f);
  std::fflush(f);
}

void WriteValues(int frame) {
  FILE* f = ChannelFile(Channel::kValue);
  if (f == nullptr) return;
  std::fprintf(f, "#%d\r\n", frame);
  WriteValueGroups(f);
  FlushValueIdMap();
  std::fflush(f);
}

void AdvanceFrameTime(int frame) {
  ProfilerSession& s = Session();
  if (gTiming.msSinceFirstFrame == -1) {
    EnsureCounterFrequency();
    gTiming.timeBase = gFrameCounter();
    gTiming.fpsWindowStart = gFrameCounter();
    gTiming.fpsWindowFrame = frame;
    gTiming.msSinceFirstFrame = 0;
    gTiming.msAtLastGraphicsRecord = 0;
    return;
  }
  const int64_t micros = TicksToMicros(gFrameCounter() - gTiming.timeBase, s.counterFrequency);
  gTiming.msSinceFirstFrame = micros / 1000;
}

void WriteTimeLine(int frame) {
  if (ChannelFile(Channel::kTime) == nullptr) return;
  const int64_t ms = gTiming.msSinceFirstFrame;
  const int64_t seconds = ms / 1000;
  const long long millis = ms - 1000 * seconds;
  char line[64];
  int n;
  if (int32_t(seconds) != gTiming.lastPrintedSecond) {
    gTiming.lastPrintedSecond = int32_t(seconds);
    n = std::snprintf(line, sizeof line, "%d,%d.%lld\r\n", frame, int(seconds), millis);
  } else {
    n = std::snprintf(line, sizeof line, "%d,.%lld\r\n", frame, millis);
  }
  WriteBlock(Channel::kTime, line, n);
}

void WriteFps(int frame) {
  if (frame % kStatsCadence != 0 || ChannelFile(Channel::kFps) == nullptr) return;
  // A window that began at this very frame end has measured nothing.
  if (gTiming.fpsWindowFrame == frame) return;
  const ProfilerSession& s = Session();
  uint32_t window = uint32_t(TicksToMicros(gFrameCounter() - gTiming.fpsWindowStart, s.counterFrequency));
  // Thirty frames inside one microsecond only happen with a stalled clock;
  // count the window as 1 us so that the record keeps its cadence.
  if (window == 0) window = 1;
  const uint32_t fps = uint32_t(kStatsCadence) * 1000000u / window;
  char block[64];
  const int n = std::snprintf(block, sizeof block, "#%d\r\n1,100,0,%d\r\n", frame, int(fps));
  WriteBlock(Channel::kFps, block, n);
  gTiming.fpsWindowStart = gFrameCounter();
  gTiming.fpsWindowFrame = frame;
}

void WriteGraphics(int frame) {
  if (ChannelFile(Channel::kGraphics) == nullptr) return;
  ProfilerSession& s = Session();
  const uint32_t now = uint32_t(gTiming.msSinceFirstFrame);
  uint32_t delta = now - gTiming.msAtLastGraphicsRecord;
  const uint32_t overhead = s.overheadMs.exchange(0, std::memory_order_relaxed);
  if (int32_t(delta) < int32_t(overhead)) {
    delta = 0;
  } else {
    delta -= overhead;
  }
  char block[96];
  const int n = std::snprintf(block, sizeof block, "#%d\r\n1,208,0,0\r\n2,209,0,%d\r\n", frame, int32_t(delta));
  WriteBlock(Channel::kGraphics, block, n);
  gTiming.msAtLastGraphicsRecord = now;
}

void WriteMemory(int frame) {
  if (frame % kStatsCadence != 0 || ChannelFile(Channel::kMemory) == nullptr) return;
  int64_t used = 0, total = 0;
  if (!RuntimeHeapSizes(&used, &total)) return;
  const std::string block = MemoryBlock(frame, used, total);
  WriteBlock(Channel::kMemory, block.data(), int(block.size()));
}

}  // namespace

std::string MemoryBlock(int frame, int64_t used, int64_t total) {
  char block[128];
  const int n = std::snprintf(block, sizeof block, "#%d\r\n1,101,0,0\r\n2,102,0,%d\r\n2,103,0,%d\r\n", frame,
                              int32_t(used / 1024), int32_t((total - used) / 1024));
  return std::string(block, size_t(n));
}

void SetFrameCounterForTesting(int64_t (*counter)()) {
  gFrameCounter = counter != nullptr ? counter : platform::ReadCounter;
}

void ResetFrameEndForTesting() {
  gTiming = FrameTiming{};
  gFrameCounter = platform::ReadCounter;
}

void FinishFrame(int frame) {
  ProfilerSession& s = Session();
  if (!s.started) return;
  if (frame > s.lastFrameIndex.load(std::memory_order_relaxed)) {
    s.lastFrameIndex.store(frame, std::memory_order_relaxed);
    try {
      FinishFrameTrees(frame);
    } catch (...) {
      // Out of memory: the frame's trees are not dumped; its statistics
      // and the next frames are.
      CountDrop(DropCause::kFrameBlockLost);
    }
    WriteValues(frame);
    AdvanceFrameTime(frame);
    WriteTimeLine(frame);
    if (frame > 0) {
      WriteFps(frame);
      WriteGraphics(frame);
    }
    WriteMemory(frame);
  }
  if (LuaMode() != 0 || s.mode == kModeSample) {
    LuaModuleOnFrameEnd();
    ResetMainThreadSampleNode();
    ResetMethodDepth();
  }
}

std::string EngineStatsIdMap() {
  static const struct {
    uint32_t id;
    const char* plain;
    const char* keyed;
  } kEntries[] = {
      {0, "Root", "Root"},
      {100, "FPS", "FPS"},
      {101, "MonoHeap", "MonoHeap"},
      {102, "monoHeap.used", "monoHeap.used"},
      {103, "monoHeap.unused", "monoHeap.unused"},
      {104, "GFXDriverMemory", "GFXDriverMemory"},
      {200, "DrawCall", "DrawCall"},
      {201, "Opaque", "drawcall.opaque"},
      {202, "Transparent", "drawcall.transparent"},
      {203, "Triangles", "Triangles"},
      {204, "Opaque", "triangles.opaque"},
      {205, "Transparent", "triangles.transparent"},
      {206, "GPUTime", "GPUTime"},
      {207, "gpu.time", "gpu.time"},
      {208, "FrameTime", "FrameTime"},
      {209, "frametime", "frametime"},
      {210, "Batch", "Batch"},
      {211, "batch.normal", "batch.normal"},
      {212, "batch.ui", "batch.ui"},
  };
  const bool keyed = Session().hasIdMapKey;
  std::string out;
  AppendIdMapHeader(out);
  for (const auto& e : kEntries) AppendIdMapEntry(out, e.id, keyed ? e.keyed : e.plain);
  return out;
}

}  // namespace zym
