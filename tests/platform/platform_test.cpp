#include "agent/platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "testing/agent_loader.h"
#include "testing/capture_files.h"

namespace zym::platform {
namespace {

namespace fs = std::filesystem;

uint32_t OsThreadId() {
#if defined(_WIN32)
  return uint32_t(GetCurrentThreadId());
#else
  return uint32_t(syscall(SYS_gettid));
#endif
}

TEST(Platform, ThreadIdIsTheSystemsIdOfEachThread) {
  const uint32_t mine = CurrentThreadId();
  EXPECT_EQ(mine, OsThreadId());
  EXPECT_EQ(mine, CurrentThreadId());

  uint32_t other = 0, otherOs = 0;
  std::thread([&] {
    other = CurrentThreadId();
    otherOs = OsThreadId();
  }).join();
  EXPECT_EQ(other, otherOs);
  EXPECT_NE(other, mine);
}

// The counter and the monotonic clock (steady_clock) read together: the
// tightest of several brackets, so that a preemption between the two reads
// on a busy machine cannot skew the pair.
struct ClockPair {
  double seconds;
  int64_t ticks;
};
ClockPair ReadBoth() {
  ClockPair best{0, 0};
  int64_t bestWidth = INT64_MAX;
  for (int i = 0; i < 50; ++i) {
    const int64_t before = ReadCounter();
    const auto now = std::chrono::steady_clock::now();
    const int64_t after = ReadCounter();
    if (after - before < bestWidth) {
      bestWidth = after - before;
      best = ClockPair{std::chrono::duration<double>(now.time_since_epoch()).count(), before + (after - before) / 2};
    }
  }
  return best;
}

// Elapsed time by the counter over one second of the monotonic clock,
// relative to that second.
double RelativeError(int64_t frequency, const ClockPair& from, const ClockPair& to) {
  const double counted = double(to.ticks - from.ticks) / double(frequency);
  const double wall = to.seconds - from.seconds;
  return (counted - wall) / wall;
}

TEST(Platform, CounterKeepsTimeWithTheMonotonicClockOverASecond) {
  const ClockPair from = ReadBoth();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const ClockPair to = ReadBoth();
  const int64_t frequency = QueryCounterFrequency();
  ASSERT_GT(frequency, 0);
  EXPECT_EQ(frequency, QueryCounterFrequency());
  // 100 microseconds in the second: a rate measured well, not one that a
  // preempted or too short measurement gives.
  EXPECT_LT(std::abs(RelativeError(frequency, from, to)), 1e-4);
}

// Starting to profile must not stall the game: the first query after load
// (each test runs in a process of its own) answers within a millisecond,
// and its answer still keeps time.
// Times when the machine took the processor away from this thread.
long Preemptions() {
#if defined(_WIN32)
  return 0;
#else
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
#endif
}

TEST(Platform, FirstFrequencyQueryAfterLoadDoesNotStall) {
  // A game starts profiling frames after it loaded the library; a query
  // within a quarter millisecond of load waits out the rest of that span.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const long preemptedBefore = Preemptions();
  const auto start = std::chrono::steady_clock::now();
  const int64_t frequency = QueryCounterFrequency();
  const auto took = std::chrono::steady_clock::now() - start;
  // On a loaded machine a preemption can stretch any call; only a query
  // that kept the processor and still took long stalled by itself.
  if (Preemptions() == preemptedBefore) {
    EXPECT_LT(took, std::chrono::milliseconds(1));
  }
  ASSERT_GT(frequency, 0);
  const ClockPair from = ReadBoth();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const ClockPair to = ReadBoth();
  EXPECT_LT(std::abs(RelativeError(frequency, from, to)), 1e-3);
  EXPECT_EQ(frequency, QueryCounterFrequency());
}

TEST(Platform, LockIsReentrantAndExcludesOtherThreads) {
  RecursiveLock lock;
  lock.Lock();
  lock.Lock();  // the owner may take it again without deadlock

  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.Lock();
    entered = true;
    lock.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  lock.Unlock();
  // Still held once: the other thread must keep waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  lock.Unlock();
  other.join();
  EXPECT_TRUE(entered);
}

// A copy of the probe library in a folder whose name is not ASCII: the
// path reaches the loader as UTF-8 and must arrive intact.
TEST(Platform, LoadsALibraryByUtf8PathAndFindsItsExports) {
  const fs::path built = fs::path(testing::ExecutableDir()) / ZYM_PROBE_FILE;
  ASSERT_TRUE(fs::exists(built)) << built.string();
  const fs::path dir = fs::path(testing::MakeTempDir("zym-platform")) / fs::path(u8"Spïel-ゲーム");
  fs::create_directories(dir);
  const fs::path copy = dir / ZYM_PROBE_FILE;
  fs::copy_file(built, copy);

  const std::u8string u8 = copy.u8string();
  const std::string utf8(u8.begin(), u8.end());
  void* module = LoadModule(utf8.c_str());
  ASSERT_NE(module, nullptr) << utf8;
  auto* answer = reinterpret_cast<int (*)()>(FindSymbol(module, "ZymProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 4217);
  EXPECT_EQ(FindSymbol(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(FindSymbol(module, nullptr), nullptr);
  EXPECT_EQ(FindSymbol(nullptr, "ZymProbeAnswer"), nullptr);
  UnloadModule(module);
  UnloadModule(nullptr);

  EXPECT_EQ(LoadModule(nullptr), nullptr);
  EXPECT_EQ(LoadModule(""), nullptr);
  const std::u8string missing = (dir / "missing-library").u8string();
  EXPECT_EQ(LoadModule(std::string(missing.begin(), missing.end()).c_str()), nullptr);
}

TEST(Platform, WorkingSetFollowsMemoryTheProcessTouches) {
  uint64_t before = 0;
  ASSERT_TRUE(QueryWorkingSet(&before));
  EXPECT_GT(before, uint64_t(1) << 20);

  constexpr size_t kTouched = size_t(64) << 20;
  std::vector<char> block(kTouched, 1);
  uint64_t after = 0;
  ASSERT_TRUE(QueryWorkingSet(&after));
  EXPECT_GE(after, before + kTouched / 2);
  EXPECT_EQ(block[kTouched - 1], 1);
}

// A file is known by what it is, not by how its path is spelled; asking
// about a path neither creates nor truncates it.
TEST(Platform, FileIdentityIgnoresThePathsSpelling) {
  const std::string dir = zym::testing::MakeTempDir("zym-identity");
  ASSERT_TRUE(zym::testing::MakeDir(dir + "/sub"));
  const std::string a = dir + "/a.txt";
  std::FILE* stream = std::fopen(a.c_str(), "ab");
  ASSERT_NE(stream, nullptr);
  std::fputs("kept", stream);
  std::fflush(stream);
  std::FILE* other = std::fopen((dir + "/b.txt").c_str(), "wb");
  ASSERT_NE(other, nullptr);

  FileIdentity ofStream, ofOther;
  ASSERT_TRUE(QueryStreamIdentity(stream, &ofStream));
  ASSERT_TRUE(QueryStreamIdentity(other, &ofOther));
  EXPECT_NE(ofStream, ofOther);

  std::vector<std::string> spellings = {a, dir + "/./a.txt", dir + "//a.txt", dir + "/sub/../a.txt"};
#if defined(_WIN32)
  std::string backslashed = a;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  spellings.push_back(backslashed);
  std::string upper = dir + "/A.TXT";
  spellings.push_back(upper);
#endif
  std::error_code linkError;
  fs::create_hard_link(a, dir + "/sub/linked.txt", linkError);
  if (!linkError) spellings.push_back(dir + "/sub/linked.txt");
  for (const std::string& path : spellings) {
    FileIdentity ofPath;
    ASSERT_TRUE(QueryPathIdentity(path.c_str(), &ofPath)) << path;
    EXPECT_EQ(ofPath, ofStream) << path;
  }
  FileIdentity ofB;
  ASSERT_TRUE(QueryPathIdentity((dir + "/b.txt").c_str(), &ofB));
  EXPECT_EQ(ofB, ofOther);

  FileIdentity none;
  EXPECT_FALSE(QueryPathIdentity((dir + "/missing.txt").c_str(), &none));
  EXPECT_FALSE(QueryPathIdentity("", &none));
  EXPECT_FALSE(QueryPathIdentity(nullptr, &none));
  EXPECT_FALSE(QueryStreamIdentity(nullptr, &none));
  EXPECT_FALSE(zym::testing::FileExists(dir + "/missing.txt"));
  std::fclose(stream);
  std::fclose(other);
  EXPECT_EQ(zym::testing::ReadFileBytes(a), "kept");
}

}  // namespace
}  // namespace zym::platform
