// A frame that creates no node allocates nothing on the main thread: the
// pushes and pops by name and by id, the registered samples and the frame
// end, counted by a replaced operator new (its own executable, so that no
// other test runs with it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "agent/base/background_writer.h"
#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/control/frame_end.h"
#include "agent/control/session_control.h"
#include "testing/capture_files.h"

#include "include/zym.h"

namespace {

thread_local bool tCounting = false;
thread_local long tAllocations = 0;

void* Allocate(std::size_t size, std::size_t align) {
  if (tCounting) ++tAllocations;
  if (size == 0) size = 1;
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, align, size) != 0) {
    p = nullptr;
  }
  return p;
}

}  // namespace

// Every replaced form allocates with malloc or posix_memalign, so free
// matches them all; the compiler cannot see that pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (void* p = Allocate(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = Allocate(size, std::size_t(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Allocate(size, std::size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Allocate(size, std::size_t(align));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#pragma GCC diagnostic pop

namespace zym {
namespace {

// A game's frame: systems by name around stages by name and by id, a
// registered sample, then the frame end.
void PlayFrame(int frame, bool newNode) {
  static const char* const kSystems[] = {"Game.Update.AI", "Game.Update.Physics", "Game.Update.Render"};
  for (const char* system : kSystems) {
    ZYMEnginePushSample(system);
    ZYMEnginePushSample("Game.Update.Stage");
    ZYMEnginePopSample();
    ZYMEnginePushSampleId(7);
    ZYMEnginePopSampleId();
    ZYMEnginePopSample();
  }
  if (newNode) {
    // Unique in the process, whichever case ran before.
    static int made = 0;
    const std::string name = "Game.New." + std::to_string(++made);
    ZYMEnginePushSample(name.c_str());
    ZYMEnginePopSample();
  }
  LogSample(0, 250000, 3);
  FinishFrame(frame);
}

long AllocationsOf(int frame, bool newNode) {
  // The previous frame's dump runs on the writer; only this thread counts.
  WaitForWriter();
  tAllocations = 0;
  tCounting = true;
  PlayFrame(frame, newNode);
  tCounting = false;
  WaitForWriter();
  return tAllocations;
}

class SteadyFrame : public ::testing::TestWithParam<bool> {};

TEST_P(SteadyFrame, AllocatesNothingOnTheMainThread) {
  const bool callTreeMode = GetParam();
  const std::string dir = testing::MakeTempDir("zym-steady");
  StartProfiler(nullptr, callTreeMode, 1, false, false);
  OpenChannel(Channel::kCpu, (dir + "/cpu.txt").c_str());
  RegisterSample("Game.Audio", nullptr);
  // The first frames make the nodes, and the next ones give both buffers
  // of each node every child.
  int frame = 0;
  for (; frame < 3; ++frame) AllocationsOf(frame, false);
  EXPECT_EQ(AllocationsOf(frame++, false), 0);
  EXPECT_EQ(AllocationsOf(frame++, false), 0);
  // The count is live: a frame with a new node allocates.
  EXPECT_GT(AllocationsOf(frame++, true), 0);
  AllocationsOf(frame++, false);
  EXPECT_EQ(AllocationsOf(frame++, false), 0);
  StopProfiling();
}

INSTANTIATE_TEST_SUITE_P(Modes, SteadyFrame, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CallTreeMode" : "SampleMode"; });

}  // namespace
}  // namespace zym
