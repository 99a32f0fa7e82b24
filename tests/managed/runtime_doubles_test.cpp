// The binding against runtime doubles, through the built agent, on both
// targets: a Mono with method-invoke callbacks (the engine's kind), a
// minimal Mono (enter/leave only, no mask query, no full names), a Mono
// without a domain, and IL2CPP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/agent_loader.h"
#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "tests/managed/fresh_library.h"

namespace zym::testing {
namespace {

struct MonoControls {
  void* (*method)(const char*, const char*, const char*);
  void (*enter)(void*);
  void (*leave)(void*);
  void (*invokeBegin)(void*);
  void (*invokeEnd)(void*);
  void (*exceptionLeave)(void*);
  int (*events)();
  int (*nullInstalls)();
  void (*setDomain)(int);
};

void Busy() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

class RuntimeDouble : public ::testing::Test {
 protected:
  void BindAgent() {
    ASSERT_TRUE(agent_.ok());
    dir_ = MakeTempDir("zym-double");
  }
  void OpenFiles() {
    a_.LogCpuFile((dir_ + "/cpu.txt").c_str());
    a_.IdMapFile((dir_ + "/nodes.txt").c_str(), (dir_ + "/samples.txt").c_str());
  }
  std::string Read(const char* name) { return ReadFileBytes(dir_ + "/" + name); }

  LoadedAgent agent_{FreshLibraryPath(ZYM_AGENT_FILE)};
  const ZymApi& a_ = agent_.api();
  std::string dir_;
};

class MonoDouble : public RuntimeDouble {
 protected:
  void Load(const char* file) {
    BindAgent();
    path_ = FreshLibraryPath(file);
    lib_ = std::make_unique<LoadedLibrary>(path_);
    ASSERT_TRUE(lib_->ok());
    ASSERT_TRUE(lib_->Bind("double_method", c_.method));
    ASSERT_TRUE(lib_->Bind("double_enter", c_.enter));
    ASSERT_TRUE(lib_->Bind("double_leave", c_.leave));
    ASSERT_TRUE(lib_->Bind("double_invoke_begin", c_.invokeBegin));
    ASSERT_TRUE(lib_->Bind("double_invoke_end", c_.invokeEnd));
    ASSERT_TRUE(lib_->Bind("double_exception_leave", c_.exceptionLeave));
    ASSERT_TRUE(lib_->Bind("double_events", c_.events));
    ASSERT_TRUE(lib_->Bind("double_null_installs", c_.nullInstalls));
    ASSERT_TRUE(lib_->Bind("double_set_domain", c_.setDomain));
    update_ = c_.method("Game", "Player", "Update");
    move_ = c_.method("Game", "Player", "Move");
    wrapper_ = c_.method("", "(wrapper runtime-invoke) object", "runtime_invoke_void");
  }
  std::unique_ptr<LoadedLibrary> lib_;
  MonoControls c_{};
  std::string path_;
  void *update_ = nullptr, *move_ = nullptr, *wrapper_ = nullptr;
};

TEST_F(MonoDouble, MethodInvokeRuntimeRecordsEveryInvokedCallAndSwitchesOffWithoutNulls) {
  Load(ZYM_MONO_DOUBLE_FILE);
  ASSERT_TRUE(a_.StartProfilerOn(path_.c_str(), false, true, false, nullptr, false));
  EXPECT_FALSE(a_.MonoEnterLeave());
  EXPECT_EQ(c_.events() & 0x11000, 0x10000);
  OpenFiles();
  c_.invokeBegin(wrapper_);  // recorded too: there is no skipping on this path
  c_.invokeBegin(update_);
  c_.invokeBegin(move_);
  Busy();
  c_.invokeEnd(move_);
  Busy();
  c_.invokeEnd(update_);
  c_.invokeEnd(wrapper_);
  // Another thread's calls are not the main thread's tree.
  std::thread([&] {
    c_.invokeBegin(move_);
    c_.invokeEnd(move_);
  }).join();
  a_.SetFrameAtEnd(0);
  a_.WinProfileCPU(3);
  EXPECT_EQ(c_.events() & 0x11000, 0);
  c_.invokeBegin(update_);  // the no-op callbacks now
  c_.invokeEnd(update_);
  a_.StopProfiling();
  EXPECT_EQ(c_.nullInstalls(), 0);
  const std::vector<std::string> lines = CrlfLines(Read("cpu.txt"));
  ASSERT_EQ(lines.size(), 5u) << Read("cpu.txt");  // header, root, three methods
  EXPECT_EQ(lines[2].substr(0, 2), "1,");
  EXPECT_EQ(lines[3].substr(0, 2), "2,");
  EXPECT_EQ(lines[4].substr(0, 2), "3,");
  const std::string names = Read("nodes.txt");
  EXPECT_NE(names.find(",Game.Player:Update\r\n"), std::string::npos) << names;
  EXPECT_NE(names.find(",Game.Player:Move\r\n"), std::string::npos);
  EXPECT_NE(names.find(",(wrapper runtime-invoke) object:runtime_invoke_void\r\n"), std::string::npos);
}

TEST_F(MonoDouble, InjectionOnARuntimeWithoutTheLoaderEndsQuietlyAndSwitchesItselfOff) {
  Load(ZYM_MONO_DOUBLE_FILE);
  a_.hook_entry(path_.c_str());
  EXPECT_EQ(c_.events() & 0x11000, 0x11000);
  c_.invokeBegin(update_);  // a script message: the injection begins, finds no loader
  c_.invokeEnd(update_);    // and the first leave switches it off
  c_.invokeBegin(update_);
  c_.invokeEnd(update_);
  EXPECT_EQ(c_.nullInstalls(), 0);
}

// Runtime threads that were already in the injection's leave when the
// first of them switched it off: the switch-off happens once.
TEST_F(MonoDouble, TheInjectionSwitchesItselfOffOnceWhateverTheThreadsLeaving) {
  Load(ZYM_MONO_DOUBLE_FILE);
  int (*installs)() = nullptr;
  void (*(*current)())(void*, void*) = nullptr;
  void* (*token)() = nullptr;
  ASSERT_TRUE(lib_->Bind("double_method_installs", installs));
  ASSERT_TRUE(lib_->Bind("double_invoke_end_callback", current));
  ASSERT_TRUE(lib_->Bind("double_token", token));
  a_.hook_entry(path_.c_str());
  void (*leave)(void*, void*) = current();
  c_.invokeBegin(update_);  // the injection begins and ends: no loader
  const int before = installs();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { leave(token(), update_); });
  for (auto& t : threads) t.join();
  leave(token(), update_);
  EXPECT_EQ(installs() - before, 2);  // the no-op method-invoke and enter/leave pairs, once
  EXPECT_EQ(c_.nullInstalls(), 0);
}

TEST_F(MonoDouble, MinimalRuntimeMasksWithTheAgentsOwnCopyAndRoutesExceptionLeaves) {
  Load(ZYM_MONO_DOUBLE_MINIMAL_FILE);
  ASSERT_TRUE(a_.PreLoad(path_.c_str(), false));
  EXPECT_TRUE(a_.MonoEnterLeave());
  EXPECT_EQ(c_.events(), 0x11180);  // events on early
  ASSERT_TRUE(a_.StartProfilerOn(path_.c_str(), true, false, false, nullptr, false));
  EXPECT_EQ(c_.events(), 0x1180);  // allocation mode over the stand-in mask 0x180
  a_.WinProfileCPU(1);
  ASSERT_TRUE(a_.StartProfilerOn(path_.c_str(), false, true, false, nullptr, false));
  EXPECT_EQ(c_.events(), 0x1180);  // sample mode: enter/leave events
  OpenFiles();
  // Update calls Move, which throws; the exception leaves both.
  c_.enter(update_);
  c_.enter(move_);
  Busy();
  c_.exceptionLeave(move_);
  c_.exceptionLeave(update_);
  c_.enter(wrapper_);
  Busy();
  c_.leave(wrapper_);
  a_.SetFrameAtEnd(0);
  a_.StopProfiling();
  EXPECT_EQ(c_.events() & 0x11000, 0);
  EXPECT_EQ(c_.nullInstalls(), 0);
  // The third method is at the root, not under the ones the exception left;
  // without the runtime's full names the nodes are named from the getters.
  const std::vector<std::string> lines = CrlfLines(Read("cpu.txt"));
  ASSERT_EQ(lines.size(), 5u) << Read("cpu.txt");
  EXPECT_EQ(lines[2].substr(0, 2), "1,");
  EXPECT_EQ(lines[3].substr(0, 2), "2,");
  EXPECT_EQ(lines[4].substr(0, 2), "1,");
  const std::string names = Read("nodes.txt");
  EXPECT_NE(names.find(",Game.Player:Update\r\n"), std::string::npos) << names;
  EXPECT_NE(names.find(",Game.Player:Move\r\n"), std::string::npos);
  EXPECT_NE(names.find(",(wrapper runtime-invoke) object:runtime_invoke_void\r\n"), std::string::npos);
}

TEST_F(MonoDouble, AnEnterWithoutItsLeaveIsCutOffAtTheFrameEnd) {
  Load(ZYM_MONO_DOUBLE_MINIMAL_FILE);
  a_.WinProfileCPU(0);  // three levels, with depth bookkeeping
  ASSERT_TRUE(a_.StartProfilerOn(path_.c_str(), false, true, false, nullptr, false));
  OpenFiles();
  c_.enter(update_);
  c_.enter(move_);  // never left
  Busy();
  c_.leave(wrapper_);  // a leave without its enter only closes Move
  a_.SetFrameAtEnd(0);
  c_.leave(update_);  // after the frame end: depth 0, left out
  c_.enter(wrapper_);
  c_.enter(update_);
  c_.enter(move_);
  c_.enter(update_);  // the fourth level is left out
  Busy();
  c_.leave(update_);
  c_.leave(move_);
  c_.leave(update_);
  c_.leave(wrapper_);
  a_.SetFrameAtEnd(1);
  a_.StopProfiling();
  const std::string cpu = Read("cpu.txt");
  const size_t second = cpu.find("#1\r\n");
  ASSERT_NE(second, std::string::npos) << cpu;
  // Frame 1 starts at the root again: three levels, nothing deeper.
  const std::vector<std::string> lines = CrlfLines(cpu.substr(second));
  std::string depths;
  for (size_t i = 2; i < lines.size(); ++i) depths += lines[i].substr(0, 1);
  EXPECT_EQ(depths, "123") << cpu;
}

TEST_F(MonoDouble, SubModeTwoRecordsWithoutMovingTheDepth) {
  Load(ZYM_MONO_DOUBLE_MINIMAL_FILE);
  a_.WinProfileCPU(2);
  ASSERT_TRUE(a_.StartProfilerOn(path_.c_str(), false, true, false, nullptr, false));
  OpenFiles();
  c_.enter(update_);
  c_.enter(move_);
  c_.enter(update_);
  // Had sub-mode 2 counted those three levels, sub-mode 0 would leave this
  // fourth one out.
  a_.WinProfileCPU(0);
  c_.enter(move_);
  Busy();
  c_.leave(move_);
  a_.WinProfileCPU(2);
  c_.leave(update_);
  c_.leave(move_);
  c_.leave(update_);
  a_.SetFrameAtEnd(0);
  a_.StopProfiling();
  const std::vector<std::string> lines = CrlfLines(Read("cpu.txt"));
  std::string depths;
  for (size_t i = 2; i < lines.size(); ++i) depths += lines[i].substr(0, 1);
  EXPECT_EQ(depths, "1234") << Read("cpu.txt");
}

TEST_F(MonoDouble, SwitchingOffBeforeAnyInstallCallsNoInstaller) {
  Load(ZYM_MONO_DOUBLE_FILE);
  // Idle mode binds and installs nothing; a stop and WinProfileCPU(3) then
  // have no profiler to act on.
  ASSERT_TRUE(a_.StartProfilerOn(path_.c_str(), false, false, false, nullptr, false));
  a_.WinProfileCPU(3);
  a_.StopProfiling();
  EXPECT_EQ(c_.nullInstalls(), 0);
}

TEST_F(MonoDouble, ARuntimeWithoutADomainFailsTheBindForGood) {
  Load(ZYM_MONO_DOUBLE_FILE);
  c_.setDomain(0);
  EXPECT_FALSE(a_.PreLoad(path_.c_str(), false));
  c_.setDomain(1);
  EXPECT_FALSE(a_.StartProfilerOn(path_.c_str(), false, true, false, nullptr, false));
  a_.hook_entry(path_.c_str());
  EXPECT_EQ(c_.events(), 0);
  a_.StopProfiling();
}

// A failed bind says why on standard error, once: later requests answer
// the first one's result without a further line.
struct BindFailureCase {
  const char* title;
  const char* runtime;  // beside the test; null: no such file
  bool il2cpp;
  bool withoutDomain;
  const char* reason;
};

void PrintTo(const BindFailureCase& c, std::ostream* os) { *os << c.title; }

class BindFailures : public ::testing::TestWithParam<BindFailureCase> {};

TEST_P(BindFailures, OneLineNamesTheReason) {
  const BindFailureCase& c = GetParam();
  const std::string runtime =
      c.runtime != nullptr ? FreshLibraryPath(c.runtime) : MakeTempDir("zym-bind") + "/none.so";
  LoadedLibrary lib(runtime);
  void (*setDomain)(int) = nullptr;
  if (c.withoutDomain) {
    ASSERT_TRUE(lib.Bind("double_set_domain", setDomain));
    setDomain(0);
  }
  {
    LoadedAgent agent(FreshLibraryPath(ZYM_AGENT_FILE));
    ASSERT_TRUE(agent.ok());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(agent->PreLoad(runtime.c_str(), c.il2cpp));
    EXPECT_FALSE(agent->StartProfilerOn(runtime.c_str(), false, true, c.il2cpp, nullptr, false));
    agent->hook_entry(runtime.c_str());
    agent->StopProfiling();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("zym: managed capture off: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  if (setDomain != nullptr) setDomain(1);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, BindFailures,
    ::testing::Values(BindFailureCase{"NoModule", nullptr, false, false, "no such module"},
                      BindFailureCase{"NotMono", ZYM_IL2CPP_DOUBLE_FILE, false, false, "not that runtime"},
                      BindFailureCase{"NotIl2cpp", ZYM_MONO_DOUBLE_FILE, true, false, "not that runtime"},
                      BindFailureCase{"MonoTooEarly", ZYM_MONO_DOUBLE_FILE, false, true, "no domain yet"},
                      BindFailureCase{"Il2cppTooEarly", ZYM_IL2CPP_DOUBLE_FILE, true, true, "no domain yet"}),
    [](const ::testing::TestParamInfo<BindFailureCase>& info) { return std::string(info.param.title); });

class Il2cppDouble : public RuntimeDouble {
 protected:
  void SetUp() override {
    BindAgent();
    ASSERT_TRUE(lib_.ok());
    ASSERT_TRUE(lib_.Bind("double_count", count_));
    ASSERT_TRUE(lib_.Bind("double_set_domain", setDomain_));
  }
  std::string path_ = FreshLibraryPath(ZYM_IL2CPP_DOUBLE_FILE);
  LoadedLibrary lib_{path_};
  int (*count_)(const char*) = nullptr;
  void (*setDomain_)(int) = nullptr;
};

TEST_F(Il2cppDouble, BindsInstallsNoMethodCallbacksAndReportsTheHeap) {
  ASSERT_TRUE(a_.PreLoad(path_.c_str(), true));
  EXPECT_FALSE(a_.MonoEnterLeave());
  a_.hook_entry(path_.c_str());  // Mono only
  EXPECT_EQ(count_("profiler"), 0);
  // Each mode asks for the events it needs: collections in sample and
  // call-tree mode, allocations too in allocation mode.
  const struct {
    bool deep, capture;
    int events;
  } modes[] = {{false, true, 0x100}, {true, true, 0x100}, {true, false, 0x180}};
  for (const auto& m : modes) {
    ASSERT_TRUE(a_.StartProfilerOn(path_.c_str(), m.deep, m.capture, true, nullptr, false));
    EXPECT_EQ(count_("events"), m.events) << m.deep << m.capture;
  }
  EXPECT_EQ(count_("profiler"), 3);
  EXPECT_EQ(count_("method"), 0);
  a_.LogMemoryFile((dir_ + "/memory.txt").c_str());
  a_.SetFrameAtEnd(0);
  a_.WinProfileCPU(3);
  a_.StopProfiling();
  EXPECT_EQ(count_("events"), 0);
  EXPECT_EQ(Read("memory.txt"), "#0\r\n1,101,0,0\r\n2,102,0,5120\r\n2,103,0,7168\r\n");
  EXPECT_EQ(count_("stranger"), 0);
}

TEST_F(Il2cppDouble, WithoutADomainTheBindFails) {
  setDomain_(0);
  EXPECT_FALSE(a_.PreLoad(path_.c_str(), true));
  EXPECT_FALSE(a_.StartProfilerOn(path_.c_str(), true, false, true, nullptr, false));
  EXPECT_EQ(count_("profiler"), 0);
}

}  // namespace
}  // namespace zym::testing
