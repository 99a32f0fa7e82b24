#include "agent/control/frame_end.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/base/background_writer.h"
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

// Main thread only.
struct FrameTiming {
  int64_t msSinceFirstFrame = -1;
  uint32_t msAtLastGraphicsRecord = 0;
  int64_t timeBase = 0;
  // Per file: the last second a time line printed, and the FPS window,
  // which starts at the first frame end a new FPS file sees.
  uint32_t timeFile = 0;
  int32_t lastPrintedSecond = -1;
  uint32_t fpsFile = 0;
  int64_t fpsWindowStart = 0;
  int fpsWindowFrame = -1;
};

FrameTiming gTiming;
int64_t (*gFrameCounter)() = platform::ReadCounter;

// A frame's statistics and values, formatted on the main thread and
// written by the background writer in the frame's task. Filled only after
// the previous frame's task has finished (the frame end waits for it), so
// one set serves every frame; never freed, as the writer may run at exit.
enum StatsFile { kValuesFile, kTimeFile, kFpsFile, kGraphicsFile, kMemoryFile, kStatsFiles };
struct FrameBlocks {
  FILE* file[kStatsFiles] = {};
  std::string text[kStatsFiles];
  FILE* valueIdMap = nullptr;
};
FrameBlocks& Blocks() {
  static FrameBlocks* blocks = new FrameBlocks;
  return *blocks;
}

struct FrameEndTask {
  FrameDumpSettings trees;
  bool treesRolled = false;
};

// Sets up the block of a channel for this frame; null when it is closed.
std::string* Block(StatsFile which, Channel channel) {
  FrameBlocks& b = Blocks();
  b.text[which].clear();
  b.file[which] = ChannelFile(channel);
  return b.file[which] != nullptr ? &b.text[which] : nullptr;
}

void AdvanceFrameTime(int64_t now) {
  ProfilerSession& s = Session();
  if (gTiming.msSinceFirstFrame == -1) {
    EnsureCounterFrequency();
    gTiming.timeBase = now;
    gTiming.msSinceFirstFrame = 0;
    gTiming.msAtLastGraphicsRecord = 0;
    return;
  }
  gTiming.msSinceFirstFrame = TicksToMicros(now - gTiming.timeBase, s.counterFrequency) / 1000;
}

template <class T>
void AppendNumber(std::string& out, T v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void FormatTimeLine(int frame) {
  std::string* out = Block(kTimeFile, Channel::kTime);
  if (out == nullptr) return;
  const uint32_t file = ChannelGeneration(Channel::kTime);
  if (file != gTiming.timeFile) {
    gTiming.timeFile = file;
    gTiming.lastPrintedSecond = -1;
  }
  const int64_t ms = gTiming.msSinceFirstFrame;
  const int32_t seconds = int32_t(ms / 1000);
  AppendNumber(*out, frame);
  out->push_back(',');
  if (seconds != gTiming.lastPrintedSecond) {
    gTiming.lastPrintedSecond = seconds;
    AppendNumber(*out, seconds);
  }
  out->push_back('.');
  AppendNumber(*out, ms - 1000 * int64_t(seconds));
  out->append("\r\n");
}

void FormatFps(int frame, int64_t now) {
  std::string* out = Block(kFpsFile, Channel::kFps);
  if (out == nullptr) return;
  const uint32_t file = ChannelGeneration(Channel::kFps);
  if (file != gTiming.fpsFile) {
    gTiming.fpsFile = file;
    gTiming.fpsWindowStart = now;
    gTiming.fpsWindowFrame = frame;
    return;
  }
  if (frame % kStatsCadence != 0 || frame <= gTiming.fpsWindowFrame) return;
  // The window covers the frames since its start, which for a first window
  // begun off the cadence is fewer than thirty.
  const uint64_t frames = uint64_t(frame - gTiming.fpsWindowFrame);
  uint64_t window = uint64_t(TicksToMicros(now - gTiming.fpsWindowStart, Session().counterFrequency));
  // Frames inside one microsecond only happen with a stalled clock; count
  // the window as 1 us so that the record keeps its cadence.
  if (window == 0) window = 1;
  const uint64_t fps = std::min<uint64_t>(frames * 1000000u / window, INT32_MAX);
  AppendFrameHeader(*out, frame);
  AppendRecordLine(*out, 1, kStatFps, int64_t(fps));
  gTiming.fpsWindowStart = now;
  gTiming.fpsWindowFrame = frame;
}

void FormatGraphics(int frame) {
  std::string* out = Block(kGraphicsFile, Channel::kGraphics);
  if (out == nullptr || frame == 0) return;
  ProfilerSession& s = Session();
  const uint32_t now = uint32_t(gTiming.msSinceFirstFrame);
  uint32_t delta = now - gTiming.msAtLastGraphicsRecord;
  const uint32_t overhead = s.overheadMs.exchange(0, std::memory_order_relaxed);
  if (int32_t(delta) < int32_t(overhead)) {
    delta = 0;
  } else {
    delta -= overhead;
  }
  AppendFrameHeader(*out, frame);
  AppendRecordLine(*out, 1, kStatFrameTime, 0);
  AppendRecordLine(*out, 2, kStatFrameTimeValue, int32_t(delta));
  gTiming.msAtLastGraphicsRecord = now;
}

void AppendMemoryBlock(std::string& out, int frame, int64_t used, int64_t total) {
  AppendFrameHeader(out, frame);
  AppendRecordLine(out, 1, kStatMonoHeap, 0);
  AppendRecordLine(out, 2, kStatMonoHeapUsed, int32_t(used / 1024));
  AppendRecordLine(out, 2, kStatMonoHeapUnused, int32_t((total - used) / 1024));
}

void FormatMemory(int frame) {
  std::string* out = Block(kMemoryFile, Channel::kMemory);
  if (out == nullptr || frame % kStatsCadence != 0) return;
  int64_t used = 0, total = 0;
  if (RuntimeHeapSizes(&used, &total)) AppendMemoryBlock(*out, frame, used, total);
}

void FormatValues(int frame) {
  FrameBlocks& b = Blocks();
  b.valueIdMap = ChannelFile(Channel::kValueIdMap);
  std::string* out = Block(kValuesFile, Channel::kValue);
  if (out == nullptr) return;
  AppendFrameHeader(*out, frame);
  AppendValueBlock(*out);
}

// The frame's task on the background writer.
void WriteFrameEnd(const WriterTask& task) {
  const FrameEndTask t = TaskArgs<FrameEndTask>(task);
  if (t.treesRolled) {
    try {
      DumpFrameTrees(t.trees);
    } catch (...) {
      // Out of memory while formatting: this frame's trees are lost, its
      // statistics and the next frames' are not.
      CountDrop(DropCause::kFrameBlockLost);
    }
  }
  FrameBlocks& b = Blocks();
  // The names before the values that use them.
  if (b.valueIdMap != nullptr) std::fflush(b.valueIdMap);
  for (int i = 0; i < kStatsFiles; ++i) WriteBlock(b.file[i], b.text[i].data(), b.text[i].size());
}

}  // namespace

std::string MemoryBlock(int frame, int64_t used, int64_t total) {
  std::string block;
  AppendMemoryBlock(block, frame, used, total);
  return block;
}

void SetFrameCounterForTesting(int64_t (*counter)()) {
  gFrameCounter = counter != nullptr ? counter : platform::ReadCounter;
}

void ResetFrameEndForTesting() {
  gTiming = FrameTiming();
  gFrameCounter = platform::ReadCounter;
}

void FinishFrame(int frame) {
  ProfilerSession& s = Session();
  if (!s.started) return;
  if (frame > s.lastFrameIndex.load(std::memory_order_relaxed)) {
    s.lastFrameIndex.store(frame, std::memory_order_relaxed);
    // The last frame's task reads the blocks and the trees this fills.
    WaitForWriter();
    FrameEndTask task;
    try {
      task.trees = RollFrameTrees(frame);
      task.treesRolled = true;
    } catch (...) {
      // Out of memory: the frame's trees are not dumped; its statistics
      // and the next frames are.
      CountDrop(DropCause::kFrameBlockLost);
    }
    const int64_t now = gFrameCounter();
    AdvanceFrameTime(now);
    FormatValues(frame);
    FormatTimeLine(frame);
    FormatFps(frame, now);
    FormatGraphics(frame);
    FormatMemory(frame);
    // No wake: the writer takes the frame within a few milliseconds, well
    // before the next one, and every wait for the writer sees it done.
    PostToWriterSoon(MakeWriterTask(WriteFrameEnd, task));
  }
  if (LuaMode() != 0 || s.mode == kModeSample) {
    LuaModuleOnFrameEnd();
    ResetMainThreadSampleNode();
    ResetMethodDepth();
  }
}

std::string EngineStatsIdMap() {
  const IdMapForm form = CurrentIdMapForm();
  std::string out;
  AppendIdMapHeader(out, form);
  for (const StatIdName& e : kStatIdNames) AppendIdMapEntry(out, form, e.id, form.Keyed() ? e.keyed : e.plain);
  return out;
}

}  // namespace zym
