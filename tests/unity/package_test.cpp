// The zym package (unity/) on a real Mono runtime with the built agent: its
// hot path leaves no garbage, its text reaches the agent as UTF-8, it finds
// the runtime module the host loaded, and its failures are logged once with
// nothing thrown into the game.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "testing/mono_host.h"

namespace zym::testing {
namespace {

const std::string kAgent = ExecutableDir() + "/" + ZYM_AGENT_FILE;
int kCalls = 10000;

// The package and its checks, from the fixture folder or a copy of it.
struct Package {
  void* engine = nullptr;
  void* checks = nullptr;

  bool Load(MonoHost& host, const std::string& dir) {
    engine = host.LoadAssembly(dir + "/UnityEngine.dll");
    void* package = host.LoadAssembly(dir + "/ZymCallBack.dll");
    checks = host.LoadAssembly(dir + "/PackageChecks.dll");
    return engine != nullptr && package != nullptr && checks != nullptr;
  }
  // Runs a check with its arguments; its Result, or -1 when it threw.
  int Run(MonoHost& host, const char* name, int params, void** args = nullptr, const char* field = "Result") {
    void* m = host.FindMethod(checks, "PackageChecks", "Checks", name, params);
    if (m == nullptr || !host.Invoke(m, nullptr, args)) return -1;
    return host.StaticInt(checks, "PackageChecks", "Checks", field);
  }
};

// Every managed object the runtime allocates, counted by a profiler of the
// test's own beside the agent's (the runtime's allocation events are on:
// the host asks for them before it starts the runtime).
std::atomic<long> gAllocations{0};

void CountAllocation(void*, void*) { gAllocations.fetch_add(1, std::memory_order_relaxed); }

bool CountAllocations() {
  void* runtime = dlopen(MonoRuntimePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (runtime == nullptr) return false;
  auto create = reinterpret_cast<void* (*)(void*)>(dlsym(runtime, "mono_profiler_create"));
  auto onAllocation =
      reinterpret_cast<void (*)(void*, void (*)(void*, void*))>(dlsym(runtime, "mono_profiler_set_gc_allocation_callback"));
  if (create == nullptr || onAllocation == nullptr) return false;
  static int token;
  onAllocation(create(&token), CountAllocation);
  return true;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.ok());
    ASSERT_TRUE(host_.Start(MonoRuntimePath(), kAgent));
    ASSERT_TRUE(package_.Load(host_, ManagedFixtureDir()));
    dir_ = MakeTempDir("zym-package");
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  LoadedAgent agent_{kAgent};
  const ZymApi& x_ = agent_.api();
  MonoHost& host_ = TheMonoHost();
  Package package_;
  std::string dir_;
};

int CountLinesWith(const std::string& path, const std::string& text) {
  int n = 0;
  for (const std::string& line : CrlfLines(ReadFileBytes(path))) n += line.find(text) != std::string::npos;
  return n;
}

TEST_F(PackageTest, ScopesValuesAndMarkersAllocateNothingOver10000Calls) {
  // A session that takes every call: samples, values and a registered
  // sample, so that the measure covers the agent's accepting path.
  ASSERT_TRUE(x_.StartProfilerOn(host_.runtimePath().c_str(), false, true, false, nullptr, false));
  x_.LogCpuFile(Path("cpu.txt").c_str());
  x_.LogTimeFile(Path("time.txt").c_str());
  x_.IdMapFile(Path("node_idmap.txt").c_str(), Path("sample_ids.txt").c_str());
  x_.LogLogFile(Path("values.txt").c_str());
  x_.LogIdMapFile(Path("values_idmap.txt").c_str());
  x_.RegisterSample("Registered", nullptr);
  ASSERT_TRUE(CountAllocations());
  // Objects allocated by n calls of a check, less those of one call (the
  // invocation's own); after a first round that compiles what it reaches.
  auto allocated = [&](const char* check, int n) {
    int one = 1;
    void* warm[] = {&one};
    void* args[] = {&n};
    EXPECT_NE(package_.Run(host_, check, 1, warm), -1);
    const long before = gAllocations.load();
    EXPECT_NE(package_.Run(host_, check, 1, warm), -1);
    const long base = gAllocations.load() - before;
    const long start = gAllocations.load();
    EXPECT_NE(package_.Run(host_, check, 1, args), -1);
    return gAllocations.load() - start - base;
  };
  // The count sees garbage: the boxed scope leaves an object per call.
  EXPECT_GE(allocated("Boxed", kCalls), kCalls - 1);
  EXPECT_EQ(allocated("HotPath", kCalls), 0);
  x_.SetFrameAtEnd(0);
  x_.StopProfiling();
  // Every call reached the agent.
  EXPECT_EQ(CountLinesWith(Path("node_idmap.txt"), ",AI.Think"), 1);
  EXPECT_EQ(CountLinesWith(Path("node_idmap.txt"), ",1001"), 1);
  EXPECT_EQ(CountLinesWith(Path("values_idmap.txt"), ",wave.spawn"), 1);
  // The marker's count in the frame: two rounds of one call and the measured one.
  EXPECT_EQ(CountLinesWith(Path("values.txt"), "," + std::to_string(kCalls + 2)), 1);
  EXPECT_EQ(std::system((std::string(ZYM_REPORT) + " check " + dir_ + " >/dev/null").c_str()), 0);
}

TEST_F(PackageTest, TextReachesTheAgentAsTheFrameworksUtf8) {
  EXPECT_EQ(package_.Run(host_, "Utf8", 0), 0);
}

TEST_F(PackageTest, FindsTheRuntimeModuleTheHostLoadedByItsExport) {
  void* args[] = {host_.NewString(host_.runtimePath().c_str())};
  EXPECT_EQ(package_.Run(host_, "RuntimeModule", 1, args), 1);
}

// Each failure in a process of its own: the runtime starts once per
// process, and a failed bind is never retried.
class PackageFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PackageFailureTest, WithoutTheAgentNothingThrowsAndTheProblemIsLoggedOnce) {
  EXPECT_EXIT(
      {
        // The package away from the agent's folder, its plug-in mapped to
        // a file that is not there.
        const std::string dir = MakeTempDir("zym-package-alone");
        for (const char* f : {"UnityEngine.dll", "ZymCallBack.dll", "PackageChecks.dll"}) {
          std::filesystem::copy_file(ManagedFixtureDir() + "/" + f, dir + "/" + f);
        }
        MonoHost& host = TheMonoHost();
        Package p;
        if (!host.Start(MonoRuntimePath(), dir + "/missing/libzym.so") || !p.Load(host, dir)) std::exit(2);
        void* args[] = {host.NewString((dir + "/capture").c_str())};
        std::exit(p.Run(host, "WithoutAgent", 1, args) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "zym: the native plug-in zym .* was not found");
}

TEST_F(PackageFailureTest, ARefusedStartIsLoggedOnceAndTheGameGoesOn) {
  EXPECT_EXIT(
      {
        LoadedAgent agent(kAgent);
        MonoHost& host = TheMonoHost();
        Package p;
        if (!agent.ok() || !host.Start(MonoRuntimePath(), kAgent) || !p.Load(host, ManagedFixtureDir())) std::exit(2);
        // A bind that failed is not tried again: the package's start fails.
        agent.api().PreLoad("/no/such/runtime.so", false);
        void* args[] = {host.NewString((MakeTempDir("zym-package-refused") + "/capture").c_str())};
        std::exit(p.Run(host, "StartRefused", 1, args) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "zym: the capture did not start");
}

}  // namespace
}  // namespace zym::testing
