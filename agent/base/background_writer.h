// The background writers: threads that run the agent's file-writing tasks
// one at a time each, in the order posted, so that formatting and file I/O
// stay off the game's main thread. The frames lane takes the frame dumps
// and on-demand dumps; the snapshots lane the Lua memory snapshot's files,
// whose large writes must not hold up the next frame dump.
#pragma once

#include <cstring>
#include <type_traits>

namespace zym {

struct WriterTask {
  void (*run)(const WriterTask& task) = nullptr;
  alignas(8) unsigned char args[64];
};

// A task whose arguments are a copy of args (a small trivially copyable
// struct), read back in run with TaskArgs.
template <class T>
WriterTask MakeWriterTask(void (*run)(const WriterTask&), const T& args) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(WriterTask::args));
  WriterTask task;
  task.run = run;
  std::memcpy(task.args, &args, sizeof(T));
  return task;
}

template <class T>
T TaskArgs(const WriterTask& task) {
  T args;
  std::memcpy(&args, task.args, sizeof(T));
  return args;
}

enum class WriterLane : int { kFrames, kSnapshots, kCount };

// Queues the task on the lane (the frames lane when none is named); runs it
// on the calling thread when no writer thread can be had. A task that
// throws is dropped and counted. Any thread not holding the "write" lock
// (a full queue waits for the writer).
void PostToWriter(const WriterTask& task);
void PostToWriter(WriterLane lane, const WriterTask& task);

// The same on the frames lane for a task that can wait a little: the
// caller wakes no sleeping thread while the writer looks for work every
// couple of milliseconds, which it does for a while after each such task.
// A frame end pays no kernel wake this way when frames come regularly.
// Every wait below, and the process's exit, still sees the task done.
void PostToWriterSoon(const WriterTask& task);

// Blocks until every task posted to the lane so far has finished (waking
// the writer for them). Any thread not holding the "write" lock, which
// frame tasks take.
void WaitForWriter();
void WaitForWriter(WriterLane lane);

// Runs every lane's posted tasks to the end, then ends and joins the
// lanes' threads (a later post starts them again), so that none is left
// when the library is unmapped. Main thread (the plug-in unload), not
// holding the "write" lock.
void StopWriters();

}  // namespace zym
