#if !defined(_WIN32)
#include <cpuid.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cstdio>
#include <new>

#include "agent/platform/platform.h"

namespace zym::platform {
namespace {

int64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The invariant time-stamp counter runs at a constant rate across P-states
// and is about three times cheaper to read than clock_gettime.
bool HasInvariantTsc() {
  unsigned a, b, c, d;
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u) return false;
  __get_cpuid(0x80000007u, &a, &b, &c, &d);
  return (d & (1u << 8)) != 0;
}

const bool kUseTsc = HasInvariantTsc();

// Measured once, on first need: TSC ticks across a short monotonic interval.
int64_t CalibrateTsc() {
  const int64_t t0 = MonotonicNanos();
  const uint64_t c0 = __rdtsc();
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  const int64_t t1 = MonotonicNanos();
  const uint64_t c1 = __rdtsc();
  const double ticksPerNano = double(c1 - c0) / double(t1 - t0);
  return int64_t(ticksPerNano * 1e9);
}

}  // namespace

// Initial-exec TLS: a read is one load, without __tls_get_addr.
constinit __attribute__((tls_model("initial-exec"))) thread_local uint32_t tCachedThreadId = 0;

uint32_t FetchThreadId() {
  tCachedThreadId = uint32_t(syscall(SYS_gettid));
  return tCachedThreadId;
}

int64_t ReadCounter() { return kUseTsc ? int64_t(__rdtsc()) : MonotonicNanos(); }

int64_t QueryCounterFrequency() {
  if (!kUseTsc) return 1000000000;
  static const int64_t frequency = CalibrateTsc();
  return frequency;
}

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

RecursiveLock::RecursiveLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}
RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void RecursiveLock::Lock() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void RecursiveLock::Unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

void* LoadModule(const char* utf8Path) {
  if (utf8Path == nullptr || *utf8Path == '\0') return nullptr;
  return dlopen(utf8Path, RTLD_NOW | RTLD_LOCAL);
}
void* FindSymbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}
void UnloadModule(void* module) {
  if (module != nullptr) dlclose(module);
}

void WriteDiagnostic(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
}

bool QueryWorkingSet(uint64_t* bytes) {
  *bytes = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  unsigned long long size = 0, resident = 0;
  const bool ok = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
  std::fclose(f);
  if (!ok) return false;
  *bytes = resident * uint64_t(sysconf(_SC_PAGESIZE));
  return true;
}

}  // namespace zym::platform
#endif
