#include "agent/base/background_writer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/base/boundary.h"

namespace zym {
namespace {

constexpr size_t kQueueSize = 8;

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
  bool busy = false;  // the front task is running
  bool stopping = false;  // the thread ends once the queue is empty
  std::thread thread;     // joinable while the thread runs; under the start lock

  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [this] { return count != 0 || stopping; });
      if (count == 0) return;
      const WriterTask task = queue[head];
      busy = true;
      hold.unlock();
      RunTask(task);
      hold.lock();
      busy = false;
      head = (head + 1) % kQueueSize;
      --count;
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
  Writer* writer = nullptr;
  bool unavailable = false;
};

// On Windows the process's other threads are gone by the time a library's
// statics are destroyed, so a task cut off there never ends.
struct WriterHandles {
  WriterHandle lanes[size_t(WriterLane::kCount)];
  ~WriterHandles() {
    for (WriterHandle& h : lanes) {
      if (h.writer == nullptr) continue;
      std::unique_lock<std::mutex> hold(h.writer->lock);
      h.writer->done.wait_for(hold, std::chrono::seconds(2), [&h] { return h.writer->count == 0; });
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
    if (h.writer == nullptr) h.writer = new Writer;
    if (!h.writer->thread.joinable()) h.writer->thread = std::thread(&Writer::Run, h.writer);
  } catch (...) {
    // Not retried every frame: without a thread the tasks run inline.
    h.unavailable = true;
    return nullptr;
  }
  return h.writer;
}

Writer* RunningWriter(WriterLane lane) {
  std::lock_guard<std::mutex> hold(StartLock());
  return Handle(lane).writer;
}

}  // namespace

void StopWriters() {
  // Held throughout, so that no post starts a thread on a writer being
  // stopped; tasks never post or wait, so the join cannot wait on it.
  std::lock_guard<std::mutex> start(StartLock());
  for (size_t lane = 0; lane < size_t(WriterLane::kCount); ++lane) {
    WriterHandle& h = Handle(WriterLane(lane));
    if (h.writer == nullptr || !h.writer->thread.joinable()) continue;
    {
      std::lock_guard<std::mutex> hold(h.writer->lock);
      h.writer->stopping = true;
    }
    h.writer->wake.notify_all();
    h.writer->thread.join();
    std::lock_guard<std::mutex> hold(h.writer->lock);
    h.writer->stopping = false;
  }
}

void PostToWriter(const WriterTask& task) { PostToWriter(WriterLane::kFrames, task); }

void WaitForWriter() { WaitForWriter(WriterLane::kFrames); }

void PostToWriter(WriterLane lane, const WriterTask& task) {
  // Queued under the start lock, so that StopWriters never ends a thread
  // with a task just queued behind its last look at the queue.
  std::unique_lock<std::mutex> start(StartLock());
  Writer* w = StartedWriter(lane);
  if (w == nullptr) {
    start.unlock();
    Writer::RunTask(task);
    return;
  }
  {
    std::unique_lock<std::mutex> hold(w->lock);
    w->done.wait(hold, [w] { return w->count < kQueueSize; });
    w->queue[(w->head + w->count) % kQueueSize] = task;
    ++w->count;
  }
  w->wake.notify_one();
}

void WaitForWriter(WriterLane lane) {
  Writer* w = RunningWriter(lane);
  if (w == nullptr) return;
  std::unique_lock<std::mutex> hold(w->lock);
  w->done.wait(hold, [w] { return w->count == 0; });
}

}  // namespace zym
