// The zym package (unity/) on a real Mono runtime with the built agent: its
// hot path leaves no garbage, its text reaches the agent as UTF-8, it finds
// the runtime module the host loaded, and its failures are logged once with
// nothing thrown into the game.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
  using Callback = void (*)(void*, void*);
  auto onAllocation =
      reinterpret_cast<void (*)(void*, Callback)>(dlsym(runtime, "mono_profiler_set_gc_allocation_callback"));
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

// The component as a scene holds it, played frame by frame by the host;
// empty when it ran as it should, else what went wrong.
std::string PlayComponent() {
  LoadedAgent agent(kAgent);
  MonoHost& host = TheMonoHost();
  Package p;
  if (!agent.ok() || !host.Start(MonoRuntimePath(), kAgent) || !p.Load(host, ManagedFixtureDir())) return "no runtime";
  const std::string dir = MakeTempDir("zym-package-component");
  void* package = host.LoadAssembly(ManagedFixtureDir() + "/ZymCallBack.dll");
  void* profiler = host.NewObject(package, "", "ZymProfiler");
  if (profiler == nullptr) return "no component";
  void* self[] = {profiler};
  void* persistent[] = {host.NewString(dir.c_str())};
  bool ok = p.Run(host, "Configure", 1, self) != -1;
  auto loop = [&](const char* name, int params, void** args = nullptr) {
    ok = host.Invoke(host.FindMethod(p.engine, "ZymTestEngine", "Loop", name, params), nullptr, args) && ok;
  };
  auto message = [&](const char* name) {
    if (void* m = host.FindMethod(package, "", "ZymProfiler", name, 0)) ok = host.Invoke(m, profiler) && ok;
  };
  loop("SetPersistentDataPath", 1, persistent);
  message("Awake");
  message("OnEnable");
  // The key goes down in frames 2 and 8: the capture holds frames 2 to 7.
  for (int frame = 0; frame < 10; ++frame) {
    int key = frame == 2 || frame == 8 ? 290 : 0;
    void* keyArgs[] = {&key};
    void* frameArgs[] = {&frame};
    loop("PressKey", 1, keyArgs);
    loop("SetFrame", 1, frameArgs);
    message("Update");
    // The game's own scopes and values, every frame.
    int one = 1;
    void* once[] = {&one};
    ok = p.Run(host, "HotPath", 1, once) != -1 && ok;
    loop("EndOfFrame", 0);
  }
  message("OnDisable");
  if (!ok) return "a message or check threw";
  void* inspect[] = {profiler, persistent[0]};
  if (p.Run(host, "Inspect", 2, inspect) != 1) return "not the default capture folder, or still running";
  // Lua without its state and screenshots without Direct3D, once each.
  const int errors = host.StaticInt(p.engine, "ZymTestEngine", "Loop", "errors");
  if (errors != 2) return std::to_string(errors) + " errors logged, not 2";
  std::vector<std::string> folders;
  for (const auto& e : std::filesystem::directory_iterator(dir)) folders.push_back(e.path().string());
  if (folders.size() != 1) return std::to_string(folders.size()) + " capture folders";
  const std::vector<std::string> times = CrlfLines(ReadFileBytes(folders[0] + "/time.txt"));
  if (times.size() != 6 || times.front().substr(0, 2) != "2," || times.back().substr(0, 2) != "7,") {
    return "time.txt does not hold frames 2 to 7";
  }
  if (std::system((std::string(ZYM_REPORT) + " check " + folders[0] + " >&2").c_str()) != 0) return "check failed";
  return "";
}

// Each in a process of its own: the runtime starts once per process, a
// failed bind is never retried, and a later session's id maps leave out
// the names an earlier one wrote.
class FreshProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshProcessTest, WithoutTheAgentNothingThrowsAndTheProblemIsLoggedOnce) {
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

TEST_F(FreshProcessTest, ARefusedStartIsLoggedOnceAndTheGameGoesOn) {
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

TEST_F(FreshProcessTest, TheComponentRunsACaptureBetweenTwoPressesOfItsKey) {
  EXPECT_EXIT(
      {
        const std::string problem = PlayComponent();
        std::fprintf(stderr, "component: %s\n", problem.empty() ? "ok" : problem.c_str());
        std::exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "component: ok");
}

TEST_F(FreshProcessTest, RegisteredIdsGoOnAcrossADomainReload) {
  EXPECT_EXIT(
      {
        LoadedAgent agent(kAgent);
        MonoHost& host = TheMonoHost();
        Package p;
        if (!agent.ok() || !host.Start(MonoRuntimePath(), kAgent) || !p.Load(host, ManagedFixtureDir())) std::exit(2);
        const std::string dir = MakeTempDir("zym-package-domains");
        const ZymApi& x = agent.api();
        x.WinProfileCPU(3);
        x.StartProfilerOn(host.runtimePath().c_str(), false, 1, false, nullptr, false);
        x.LogCpuFile((dir + "/cpu.txt").c_str());
        x.LogTimeFile((dir + "/time.txt").c_str());
        x.IdMapFile((dir + "/node_idmap.txt").c_str(), (dir + "/sample_ids.txt").c_str());
        const int result = p.Run(host, "RegisterAcrossDomains", 0);
        x.SetFrameAtEnd(0);
        x.StopProfiling();
        const std::string names = ReadFileBytes(dir + "/node_idmap.txt");
        const bool named = names.find(",Domain.Other\r\n") != std::string::npos &&
                           names.find(",Domain.After\r\n") != std::string::npos;
        const bool checked = std::system((std::string(ZYM_REPORT) + " check " + dir + " >&2").c_str()) == 0;
        const bool ok = result == 1 && named && checked;
        std::fprintf(stderr, "domains: %s (check %d, names in the map %d)\n", ok ? "ok" : "wrong", result, int(named));
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "domains: ok");
}

}  // namespace
}  // namespace zym::testing
