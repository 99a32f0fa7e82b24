#if !defined(_WIN32)
#include <cpuid.h>
#include <sys/stat.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <atomic>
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

}  // namespace

const bool gCounterIsTsc = HasInvariantTsc();

namespace {

const bool& kUseTsc = gCounterIsTsc;

// Both clocks read together: the tightest bracket of a few tries, so that
// a preemption between the reads cannot skew the pair.
struct ClockPair {
  int64_t nanos = 0;
  uint64_t ticks = 0;
};

ClockPair ReadBothClocks() {
  ClockPair best;
  uint64_t bestWidth = ~uint64_t(0);
  for (int i = 0; i < 5; ++i) {
    const uint64_t before = __rdtsc();
    const int64_t nanos = MonotonicNanos();
    const uint64_t after = __rdtsc();
    if (after - before < bestWidth) {
      bestWidth = after - before;
      best = ClockPair{nanos, before + (after - before) / 2};
    }
  }
  return best;
}

int64_t FrequencyBetween(const ClockPair& from, const ClockPair& to) {
  return int64_t(double(to.ticks - from.ticks) * 1e9 / double(to.nanos - from.nanos));
}

// The counter's rate is measured against the monotonic clock across the
// first 50 ms after load, on a thread of its own, so that no caller waits
// the ~20 ms a measurement on demand would cost the game's main thread.
// The first answer is kept for the process's life (CAS), so every caller
// converts with the same rate.
constexpr int64_t kCalibrationNanos = 50 * 1000 * 1000;
// A query that comes before the thread is done measures from the load
// point instead; it waits, at most this long, only when the load was more
// recent still.
constexpr int64_t kShortestSpanNanos = 250 * 1000;

std::atomic<int64_t> gTscFrequency{0};
ClockPair gLoadPair;

int64_t Publish(int64_t frequency) {
  int64_t expected = 0;
  return gTscFrequency.compare_exchange_strong(expected, frequency) ? frequency : expected;
}

class Calibration {
 public:
  Calibration() {
    if (!kUseTsc) return;
    gLoadPair = ReadBothClocks();
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&wake_, &attr);
    pthread_condattr_destroy(&attr);
    owner_ = getpid();
    running_ = pthread_create(&thread_, nullptr, Run, this) == 0;
  }
  // At unload or exit: the thread is told to stop and joined, so that it
  // never runs in unmapped code. A forked child has no such thread.
  ~Calibration() {
    if (!running_ || getpid() != owner_) return;
    pthread_mutex_lock(&lock_);
    stop_ = true;
    pthread_cond_signal(&wake_);
    pthread_mutex_unlock(&lock_);
    pthread_join(thread_, nullptr);
  }

 private:
  static void* Run(void* self) {
    static_cast<Calibration*>(self)->Measure();
    return nullptr;
  }
  void Measure() {
    const int64_t until = gLoadPair.nanos + kCalibrationNanos;
    timespec deadline{time_t(until / 1000000000), long(until % 1000000000)};
    pthread_mutex_lock(&lock_);
    while (!stop_ && pthread_cond_timedwait(&wake_, &lock_, &deadline) == 0) {
    }
    const bool stopped = stop_;
    pthread_mutex_unlock(&lock_);
    if (!stopped) Publish(FrequencyBetween(gLoadPair, ReadBothClocks()));
  }

  pthread_t thread_{};
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_;
  pid_t owner_ = 0;
  bool running_ = false;
  bool stop_ = false;
};

const Calibration gCalibration;

int64_t MeasureFromLoad() {
  ClockPair from = gLoadPair;
  // Asked during static initialisation, before the load point was taken.
  if (from.ticks == 0) from = ReadBothClocks();
  ClockPair now = ReadBothClocks();
  const int64_t span = now.nanos - from.nanos;
  if (span < kShortestSpanNanos) {
    const int64_t rest = kShortestSpanNanos - span;
    timespec pause{0, long(rest)};
    while (nanosleep(&pause, &pause) != 0) {
    }
    now = ReadBothClocks();
  }
  return FrequencyBetween(from, now);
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
  const int64_t frequency = gTscFrequency.load(std::memory_order_acquire);
  return frequency != 0 ? frequency : Publish(MeasureFromLoad());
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

bool QueryPathIdentity(const char* path, FileIdentity* out) {
  if (path == nullptr || *path == '\0') return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *out = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

bool QueryStreamIdentity(std::FILE* file, FileIdentity* out) {
  if (file == nullptr) return false;
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  *out = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

}  // namespace zym::platform
#endif
