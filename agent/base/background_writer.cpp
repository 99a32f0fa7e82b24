#include "agent/base/background_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/base/boundary.h"

namespace zym {
namespace {

constexpr size_t kQueueSize = 8;

// After a task posted with PostToWriterSoon the writer looks for the next
// one this often, for this many empty looks, before it sleeps until woken:
// a game's next frame comes within 4 to 50 ms, so a regular game never
// wakes it, and a paused or stopped one costs nothing after a second.
constexpr auto kLookPeriod = std::chrono::milliseconds(2);
constexpr int kEmptyLooks = 500;

// Started on the first post and parked between tasks, until StopWriters
// (the plug-in unload) ends it once its queue is empty and joins it; the
// next post starts it again. The object itself is never freed, so that a
// waiter on another thread never holds a dangling writer. At static
// destruction (inside the loader's lock on Windows, where a join can
// deadlock) a thread still running is only waited for, for a bounded time.
struct Writer {
  std::mutex lock;
  std::condition_variable wake;   // a task was posted
  std::condition_variable done;   // a task finished
  WriterTask queue[kQueueSize];
  size_t head = 0;
  size_t count = 0;
  // count, for a wait to see without the lock that nothing is left; stored
  // with release after each task, so a wait that reads 0 sees its writes.
  std::atomic<size_t> left{0};
  bool busy = false;  // the front task is running
  bool sleeping = false;  // waiting for a wake, not looking by itself
  int emptyLooks = kEmptyLooks;
  bool stopping = false;  // the thread ends once the queue is empty
  std::thread thread;     // joinable while the thread runs; under the start lock

  // A task to take: the exit's own run of the queue may hold the front one.
  bool Ready() const { return count != 0 && !busy; }

  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      while (!Ready() && !stopping) {
        if (emptyLooks < kEmptyLooks) {
          wake.wait_for(hold, kLookPeriod);
          if (count == 0) ++emptyLooks;
        } else {
          sleeping = true;
          wake.wait(hold, [this] { return Ready() || stopping; });
          sleeping = false;
        }
      }
      if (!Ready()) {
        if (count == 0) return;  // stopping
        wake.wait_for(hold, kLookPeriod);
        continue;
      }
      const WriterTask task = queue[head];
      busy = true;
      hold.unlock();
      RunTask(task);
      hold.lock();
      busy = false;
      head = (head + 1) % kQueueSize;
      --count;
      left.store(count, std::memory_order_release);
      done.notify_all();
    }
  }

  static void RunTask(const WriterTask& task) {
    try {
      task.run(task);
    } catch (...) {
      CountDrop(DropCause::kException);
    }
  }
};

struct WriterHandle {
  std::atomic<Writer*> writer{nullptr};  // set once, under the start lock
  bool unavailable = false;
};

// On Windows the process's other threads are gone by the time a library's
// statics are destroyed, so a task cut off there never ends, and the
// frames posted without a wake would never be written: what no writer has
// started is run here.
struct WriterHandles {
  WriterHandle lanes[size_t(WriterLane::kCount)];
  ~WriterHandles() {
    for (WriterHandle& h : lanes) {
      Writer* w = h.writer.load(std::memory_order_acquire);
      if (w == nullptr) continue;
      std::unique_lock<std::mutex> hold(w->lock);
      w->wake.notify_one();
      auto none = [w] { return w->count == 0; };
      if (w->done.wait_for(hold, std::chrono::milliseconds(100), none)) continue;
      // A task cut off midway may hold the "write" lock: nothing after it
      // can run.
      while (w->count != 0 && !w->busy) {
        const WriterTask task = w->queue[w->head];
        w->head = (w->head + 1) % kQueueSize;
        --w->count;
        w->left.store(w->count, std::memory_order_release);
        w->busy = true;  // a writer that wakes now waits for it
        hold.unlock();
        Writer::RunTask(task);
        hold.lock();
        w->busy = false;
        w->done.notify_all();
        w->wake.notify_one();
      }
      w->done.wait_for(hold, std::chrono::seconds(2), none);
    }
  }
};

std::mutex& StartLock() {
  static std::mutex l;
  return l;
}

WriterHandle& Handle(WriterLane lane) {
  static WriterHandles handles;
  return handles.lanes[size_t(lane)];
}

// The lane's writer with its thread running, or null when no thread can
// be had. Caller holds the start lock.
Writer* StartedWriter(WriterLane lane) {
  WriterHandle& h = Handle(lane);
  if (h.unavailable) return nullptr;
  try {
    Writer* w = h.writer.load(std::memory_order_relaxed);
    if (w == nullptr) {
      w = new Writer;
      h.writer.store(w, std::memory_order_release);
    }
    if (!w->thread.joinable()) w->thread = std::thread(&Writer::Run, w);
    return w;
  } catch (...) {
    // Not retried every frame: without a thread the tasks run inline.
    h.unavailable = true;
    return nullptr;
  }
}

Writer* RunningWriter(WriterLane lane) { return Handle(lane).writer.load(std::memory_order_acquire); }

}  // namespace

void StopWriters() {
  // Held throughout, so that no post starts a thread on a writer being
  // stopped; tasks never post or wait, so the join cannot wait on it.
  std::lock_guard<std::mutex> start(StartLock());
  for (size_t lane = 0; lane < size_t(WriterLane::kCount); ++lane) {
    Writer* w = Handle(WriterLane(lane)).writer.load(std::memory_order_relaxed);
    if (w == nullptr || !w->thread.joinable()) continue;
    {
      std::lock_guard<std::mutex> hold(w->lock);
      w->stopping = true;
    }
    w->wake.notify_all();
    w->thread.join();
    std::lock_guard<std::mutex> hold(w->lock);
    w->stopping = false;
    // The next thread starts asleep: the next post wakes it.
    w->emptyLooks = kEmptyLooks;
  }
}

void PostToWriter(const WriterTask& task) { PostToWriter(WriterLane::kFrames, task); }

void WaitForWriter() { WaitForWriter(WriterLane::kFrames); }

namespace {

void Post(WriterLane lane, const WriterTask& task, bool soon) {
  // Queued under the start lock, so that StopWriters never ends a thread
  // with a task just queued behind its last look at the queue.
  std::unique_lock<std::mutex> start(StartLock());
  Writer* w = StartedWriter(lane);
  if (w == nullptr) {
    start.unlock();
    Writer::RunTask(task);
    return;
  }
  bool wakeIt = true;
  {
    std::unique_lock<std::mutex> hold(w->lock);
    if (w->count == kQueueSize) {
      w->wake.notify_one();
      w->done.wait(hold, [w] { return w->count < kQueueSize; });
    }
    w->queue[(w->head + w->count) % kQueueSize] = task;
    ++w->count;
    w->left.store(w->count, std::memory_order_relaxed);
    if (soon) {
      wakeIt = w->sleeping;
      w->emptyLooks = 0;
    }
  }
  if (wakeIt) w->wake.notify_one();
}

}  // namespace

void PostToWriter(WriterLane lane, const WriterTask& task) { Post(lane, task, false); }

void PostToWriterSoon(const WriterTask& task) { Post(WriterLane::kFrames, task, true); }

void WaitForWriter(WriterLane lane) {
  Writer* w = RunningWriter(lane);
  // Every frame end waits here: nothing left is the common case.
  if (w == nullptr || w->left.load(std::memory_order_acquire) == 0) return;
  std::unique_lock<std::mutex> hold(w->lock);
  if (w->count == 0) return;
  w->wake.notify_one();
  w->done.wait(hold, [w] { return w->count == 0; });
}

}  // namespace zym
