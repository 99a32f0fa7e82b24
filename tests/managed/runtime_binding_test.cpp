// Binding to a real Mono runtime through the exports: the injection of the
// kit's wrapper, the warm-up, the early binding exports in any order, the
// session modes that need a runtime, and the refusals of bad input.
#include <gtest/gtest.h>

#include <cstdio>

#include "testing/engine_double.h"
#include "tests/managed/managed_game.h"

namespace zym::testing {
namespace {

using zym::testing::EngineDouble;

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

class Injection : public ManagedGame {
 protected:
  // The wrapper assembly under a name the runtime could never find by
  // itself: only a load from its bytes makes it known.
  void SetUp() override {
    ManagedGame::SetUp();
    StartRuntime(false);
    kit_ = Path("kit.bin");
    WriteFile(kit_, ReadFileBytes(ManagedFixtureDir() + "/ZYMWrapper_Windows.dll"));
    x_.SetWrapperAssembly(kit_.c_str());
    player_ = host_.NewObject(game_, "Game", "Player");
    ASSERT_NE(player_, nullptr);
  }
  int InitCount() {
    void* wrapper = host_.LoadAssembly("ZYMWrapper_Windows");
    return wrapper == nullptr ? -1 : host_.StaticInt(wrapper, "", "ZYMEngine", "InitCount");
  }
  bool Message(const char* name) { return host_.Invoke(Method("Player", name), player_); }

  std::string kit_;
  void* player_ = nullptr;
};

TEST_F(Injection, LoadsTheWrapperFromItsBytesAndRunsStaticInitOnceAtTheFirstScriptMessage) {
  x_.hook_entry(host_.runtimePath().c_str());
  ASSERT_TRUE(Message("UpdateLogic"));  // ":Update (" needs the blank and the parenthesis
  EXPECT_EQ(InitCount(), -1);
  ASSERT_TRUE(Message("Update"));
  EXPECT_EQ(InitCount(), 1);
  // Update's own calls into the wrapper find the injected assembly.
  ASSERT_TRUE(Message("Update"));
  ASSERT_TRUE(Message("Awake"));
  x_.hook_entry(host_.runtimePath().c_str());  // again: the injection is over
  ASSERT_TRUE(Message("Start"));
  EXPECT_EQ(InitCount(), 1);
}

TEST_F(Injection, EarlyExportsInAnyOrderAndRepeatedBindOnceAndInjectOnce) {
  const char* path = host_.runtimePath().c_str();
  EXPECT_TRUE(x_.PreLoad(path, false));
  x_.hook_entry(path);
  EXPECT_TRUE(x_.PreLoad(path, false));
  x_.hook_entry(path);
  ASSERT_TRUE(Message("Awake"));
  EXPECT_EQ(InitCount(), 1);
  ASSERT_TRUE(StartSampleSession(1));
  EXPECT_TRUE(x_.StartProfilerOn(path, false, true, false, nullptr, false));  // a second start
  EXPECT_TRUE(x_.PreLoad(path, false));
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(0);
  auto frames = StopAndReadFrames();
  EXPECT_EQ(frames[0].byPath["Game.Chain:A"].calls, 1u) << frames[0].Dump();
  EXPECT_EQ(InitCount(), 1);
}

struct BadWrapper {
  const char* name;
  const char* bytes;  // null: no file at all
};

class BadWrappers : public Injection, public ::testing::WithParamInterface<BadWrapper> {};

TEST_P(BadWrappers, EndTheInjectionQuietly) {
  const BadWrapper b = GetParam();
  const std::string path = Path("bad.dll");
  if (b.bytes != nullptr) WriteFile(path, b.bytes);
  x_.SetWrapperAssembly(path.c_str());
  x_.hook_entry(host_.runtimePath().c_str());
  EXPECT_TRUE(Message("Awake"));
  EXPECT_TRUE(Message("Start"));
  EXPECT_EQ(InitCount(), -1);
  // The runtime goes on: a session still records the game.
  ASSERT_TRUE(StartSampleSession(1));
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(0);
  EXPECT_TRUE(StopAndReadFrames()[0].Has("Game.Chain:A"));
}

INSTANTIATE_TEST_SUITE_P(Files, BadWrappers,
                         ::testing::Values(BadWrapper{"Missing", nullptr}, BadWrapper{"Empty", ""},
                                           BadWrapper{"NotAnAssembly", "MZ this is not an assembly"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagedGame, TheWarmUpRecordsNothingAndRunsTheKitsApiOnce) {
  StartRuntime(true);
  void* callbacks = host_.LoadAssembly("ZymCallBack");
  ASSERT_NE(callbacks, nullptr);
  ASSERT_TRUE(StartSampleSession(1));
  EXPECT_EQ(host_.StaticInt(callbacks, "ZymCallBack", "Profiler", "Checks"), 1);
  x_.SetFrameAtEnd(0);
  void* player = host_.NewObject(game_, "Game", "Player");
  ASSERT_TRUE(host_.Invoke(Method("Player", "Update"), player));
  x_.SetFrameAtEnd(1);
  auto frames = StopAndReadFrames();
  EXPECT_TRUE(frames[0].byPath.empty()) << frames[0].Dump();
  // The game's own calls into the kit are left out; its custom sample stays.
  EXPECT_TRUE(frames[1].Has("Game.Player:Update/Game.Player:Move/Game.Physics:Step")) << frames[1].Dump();
  EXPECT_TRUE(frames[1].Containing("ZYMEngine").empty());
  EXPECT_TRUE(frames[1].Containing("ZymCallBack").empty());
}

TEST_F(ManagedGame, PreLoadOnAPathThatDoesNotLoadFailsAndStartDoesNotRetry) {
  StartRuntime(true);
  EXPECT_FALSE(x_.PreLoad((dir_ + "/no-such-runtime.so").c_str(), false));
  EXPECT_FALSE(x_.StartProfilerOn(host_.runtimePath().c_str(), false, true, false, nullptr, false));
  EXPECT_FALSE(x_.MonoEnterLeave());
  x_.hook_entry(host_.runtimePath().c_str());
  ASSERT_TRUE(Call("Chain", "A"));
  EXPECT_FALSE(x_.PreLoad(host_.runtimePath().c_str(), false));
}

TEST_F(ManagedGame, CallTreeAndAllocationModesBindAndInstallNoMethodCapture) {
  StartRuntime(true);
  const char* path = host_.runtimePath().c_str();
  EXPECT_TRUE(x_.StartProfilerOn(path, true, true, false, nullptr, false));  // 65535
  x_.LogCpuFile(Path("cpu1.txt").c_str());
  x_.IdMapFile(Path("nodes1.txt").c_str(), Path("samples.txt").c_str());
  session_ = 1;
  void* player = host_.NewObject(game_, "Game", "Player");
  ASSERT_TRUE(host_.Invoke(Method("Player", "Update"), player));
  x_.SetFrameAtEnd(0);
  auto frames = StopAndReadFrames();
  EXPECT_TRUE(frames[0].Containing("Game.").empty()) << frames[0].Dump();
  EXPECT_TRUE(frames[0].Has("Player.Move")) << frames[0].Dump();  // the game's custom sample
  EXPECT_TRUE(x_.StartProfilerOn(path, true, false, false, nullptr, false));  // 2
  ASSERT_TRUE(host_.Invoke(Method("Player", "Update"), player));
  ASSERT_TRUE(Call("Garbage", "Collect"));
  x_.StopProfiling();
}

TEST_F(ManagedGame, SampleModeOnAnEngineWithMarkerSupportBindsButRecordsMarkersOnly) {
  StartRuntime(true);
  x_.UnityPluginLoad(EngineDouble::Instance().Interfaces());
  ASSERT_TRUE(StartSampleSession(1));  // the binding's answer
  ASSERT_TRUE(Call("Chain", "A"));
  x_.SetFrameAtEnd(0);
  EngineDouble::Instance().RunFrameCallbacks();
  auto frames = StopAndReadFrames();
  EXPECT_TRUE(frames[0].Containing("Game.").empty()) << frames[0].Dump();
}

struct BadPath {
  const char* name;
  std::string path;
};

class BadRuntimePaths : public ManagedGame, public ::testing::WithParamInterface<BadPath> {};

TEST_P(BadRuntimePaths, AreRefusedQuietlyByEveryEntry) {
  std::string path = GetParam().path;
  if (path == "<text file>") {
    path = Path("runtime.so");
    WriteFile(path, "not a library");
  } else if (path == "<not a runtime>") {
    path = ExecutableDir() + "/" + ZYM_AGENT_FILE;  // a library without the runtime's exports
  }
  const char* p = GetParam().name == std::string("Null") ? nullptr : path.c_str();
  x_.hook_entry(p);
  EXPECT_FALSE(x_.PreLoad(p, false));
  EXPECT_FALSE(x_.StartProfilerOn(p, false, true, false, nullptr, false));
  EXPECT_FALSE(x_.StartProfilerOn(p, true, true, false, nullptr, false));
  EXPECT_FALSE(x_.MonoEnterLeave());
  x_.WinProfileCPU(3);
  x_.StopProfiling();
}

INSTANTIATE_TEST_SUITE_P(Paths, BadRuntimePaths,
                         ::testing::Values(BadPath{"Null", ""}, BadPath{"Empty", ""},
                                           BadPath{"NotUtf8", "/usr/lib/\xff\xfe-mono.so"},
                                           BadPath{"TextFile", "<text file>"}, BadPath{"NotARuntime", "<not a runtime>"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zym::testing
