#include "agent/core/frame_trees.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/core/channels.h"
#include "agent/core/named_locks.h"
#include "agent/core/session.h"
#include "agent/core/subsystem_hooks.h"
#include "agent/managed/tree_writer.h"

namespace zym {
namespace {

// One dedicated writer thread, started on the first frame end and parked
// between frames. It is never joined: the engine does not unload plug-ins
// while running, and joining inside a library's unload can deadlock on
// Windows. At unload the last dump is waited for instead.
struct DumpWorker {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  bool hasJob = false;
  bool busy = false;  // a job posted and not finished
  FrameDumpSettings job;

  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [this] { return hasJob; });
      const FrameDumpSettings settings = job;
      hasJob = false;
      hold.unlock();
      try {
        DumpFrameTrees(settings);
      } catch (...) {
        // Out of memory while formatting: the frame's block is lost, the
        // next frames are not.
      }
      hold.lock();
      busy = false;
      done.notify_all();
    }
  }

  void Wait() {
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [this] { return !busy; });
  }
};

struct WorkerHandle {
  DumpWorker* worker = nullptr;
  // Bounded: on Windows the process's other threads are gone by the time
  // a library's statics are destroyed, so a dump cut off there never ends.
  ~WorkerHandle() {
    if (worker == nullptr) return;
    std::unique_lock<std::mutex> hold(worker->lock);
    worker->done.wait_for(hold, std::chrono::seconds(2), [this] { return !worker->busy; });
  }
};

WorkerHandle& Handle() {
  static WorkerHandle handle;
  return handle;
}

DumpWorker* Worker() {
  WorkerHandle& h = Handle();
  if (h.worker == nullptr) {
    auto* w = new DumpWorker;
    try {
      std::thread(&DumpWorker::Run, w).detach();
    } catch (...) {
      delete w;
      return nullptr;
    }
    h.worker = w;
  }
  return h.worker;
}

void DumpRecord(ProfilingRecord& r, const FrameDumpSettings& settings) {
  const bool main = r.IsMain();
  {
    // Allocation threads record into the live buffers meanwhile.
    LockHold tree(r.treeLock);
    FILE* gc = ChannelFile(Channel::kGc);
    if (gc != nullptr) {
      FILE* target = gc;
      if (!main && ChannelFile(Channel::kGc2) != nullptr) target = ChannelFile(Channel::kGc2);
      WriteFrameBlock(r.frameAllocTree, target, settings.frame, main, false, settings.wrapperSkipping);
    }
    // Cleared also while the channel is closed, so that a channel opened
    // later does not start with counters of frames long past.
    ClearTouched(r.frameAllocTree.root);
  }
  CallTree& samples = r.sampleTree;
  if (settings.luaMode == int32_t(kModeCallTree)) {
    samples.skipNegligibleLeaves = false;
    samples.treeType = kTreeTypeDropEmptyLeaves;
  } else {
    samples.skipNegligibleLeaves = true;
  }
  // Call-tree mode keeps the snapshot for an on-demand dump of the totals.
  const bool clear = settings.mode != kModeCallTree;
  WriteFrameBlock(samples, ChannelFile(Channel::kCpu), settings.frame, true, false, settings.wrapperSkipping);
  if (clear) ClearTouched(samples.root);
}

}  // namespace

void DumpFrameTrees(const FrameDumpSettings& settings) {
  LockHold hold(WriteLock());
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    if (ProfilingRecord* r = RecordInSlot(slot)) DumpRecord(*r, settings);
  }
}

void WaitForFrameDump() {
  if (DumpWorker* w = Handle().worker) w->Wait();
}

namespace {

void FinishFrameTreesOnMainThread(int frame) {
  WaitForFrameDump();
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    ProfilingRecord* r = RecordInSlot(slot);
    if (r == nullptr) continue;
    Roll(r->sampleTree.root, false);
    LockHold tree(r->treeLock);
    Roll(r->frameAllocTree.root, false);
  }
  const ProfilerSession& s = Session();
  FrameDumpSettings settings;
  settings.frame = frame;
  settings.mode = s.mode;
  settings.luaMode = LuaMode();
  settings.wrapperSkipping = s.wrapperSkipping;
  DumpWorker* w = Worker();
  if (w == nullptr) {
    // No thread to be had: write the frame here rather than lose it.
    DumpFrameTrees(settings);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->job = settings;
    w->hasJob = true;
    w->busy = true;
  }
  w->wake.notify_one();
}

}  // namespace

void FinishFrameTrees(int frame) {
  try {
    FinishFrameTreesOnMainThread(frame);
  } catch (...) {
    // Out of memory: the frame is not dumped; recording goes on.
  }
}

}  // namespace zym
