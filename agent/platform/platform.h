// The operating system behind one facade: nothing outside agent/platform
// includes an operating-system header (windows.h, unistd.h, pthread.h,
// dlfcn.h, sys/*). Allowed elsewhere: the C and C++ standard headers, the
// compiler's instruction-set headers (<emmintrin.h>, in calltree's name
// scan), and the headers of the libraries a folder is built on (Direct3D
// in the screenshot workers, libjpeg in the JPEG writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zym::platform {

// Id of the calling thread, as the OS numbers it (a Windows thread id on
// Windows). Inline and without a system call: hot paths compare it on
// every event.
#if defined(_WIN32)
// The thread id lives in the thread environment block, where the system's
// own GetCurrentThreadId reads it. (mingw's __readgsdword draws a false
// -Warray-bounds at every inlined call.)
inline uint32_t CurrentThreadId() {
  uint32_t id;
  __asm__("movl %%gs:0x48, %0" : "=r"(id));
  return id;
}
#else
extern constinit __attribute__((tls_model("initial-exec"))) thread_local uint32_t tCachedThreadId;
uint32_t FetchThreadId();
inline uint32_t CurrentThreadId() {
  const uint32_t id = tCachedThreadId;
  return __builtin_expect(id != 0, 1) ? id : FetchThreadId();
}
#endif

// High-resolution counter and its ticks per second.
int64_t ReadCounter();
int64_t QueryCounterFrequency();

// ReadCounter inline, for the sample clock's reads on every event.
#if !defined(_WIN32) && defined(__x86_64__)
// Whether ReadCounter reads the time-stamp counter; set while the library
// loads, before any export can run.
extern const bool gCounterIsTsc;
inline int64_t ReadCounterInline() { return gCounterIsTsc ? int64_t(__builtin_ia32_rdtsc()) : ReadCounter(); }
#else
inline int64_t ReadCounterInline() { return ReadCounter(); }
#endif

// A re-entrant lock (a critical section on Windows). Storage is opaque so
// that this header stays free of platform headers.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  void Lock();
  void Unlock();

 private:
  alignas(16) unsigned char storage_[64];
};

// A shared library loaded by a UTF-8 path, and its symbols by name.
// Both answer null on failure.
void* LoadModule(const char* utf8Path);
void* FindSymbol(void* module, const char* name);
void UnloadModule(void* module);

// One line of diagnostics for the game's log: standard error, and on
// Windows also the debugger's output, which the engine copies into its
// player log.
void WriteDiagnostic(const char* line);

// Bytes of physical memory the process holds now (working set / resident
// set); false when the query fails.
bool QueryWorkingSet(uint64_t* bytes);

// Which file a path or an open stream is, whatever the path's spelling:
// device and inode on Linux; volume serial number and file index on
// Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file a path names now, as the C library's fopen reads the path, found
// without opening it for writing (nothing is created or truncated); false
// when there is no such file or it cannot be asked.
bool QueryPathIdentity(const char* path, FileIdentity* out);

// The file an open stream writes; false when it cannot be asked.
bool QueryStreamIdentity(std::FILE* file, FileIdentity* out);

}  // namespace zym::platform
