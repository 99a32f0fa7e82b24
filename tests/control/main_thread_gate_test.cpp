// Every export the header marks "main", called from a second thread while
// a session runs on the main thread: each is refused, each refusal is
// counted once, and none of them changes the session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

#include "include/zym.h"

namespace zym {
namespace {

using testing::EngineDouble;
using testing::Slot;

using Call = std::pair<const char*, std::function<void(const char* path)>>;

std::vector<Call> MainThreadExports() {
  return {
      {"UnityPluginLoad", [](const char*) { UnityPluginLoad(EngineDouble::Instance().Interfaces()); }},
      {"UnityPluginUnload", [](const char*) { UnityPluginUnload(); }},
      {"StartProfilerOn", [](const char*) { EXPECT_FALSE(StartProfilerOn(nullptr, false, 0, false, nullptr, false)); }},
      {"StopProfiling", [](const char*) { StopProfiling(); }},
      {"MarkStartTime", [](const char*) { MarkStartTime("key"); }},
      {"LogFpsFile", [](const char* p) { LogFpsFile(p); }},
      {"LogGraphicsFile", [](const char* p) { LogGraphicsFile(p); }},
      {"LogMemoryFile", [](const char* p) { LogMemoryFile(p); }},
      {"LogTimeFile", [](const char* p) { LogTimeFile(p); }},
      {"LogGcFile", [](const char* p) { LogGcFile(p); }},
      {"LogGcFile2", [](const char* p) { LogGcFile2(p, p); }},
      {"LogLogFile", [](const char* p) { LogLogFile(p); }},
      {"LogCpuFile", [](const char* p) { LogCpuFile(p); }},
      {"SetFrameAtEnd", [](const char*) { SetFrameAtEnd(5); }},
      {"FrameIdMapFile", [](const char* p) { FrameIdMapFile(p); }},
      {"ZYMEnginePushSample", [](const char*) { ZYMEnginePushSample("s"); }},
      {"ZYMEnginePushSampleId", [](const char*) { ZYMEnginePushSampleId(1); }},
      {"ZYMEnginePopSample", [](const char*) { ZYMEnginePopSample(); }},
      {"ZYMEnginePopSampleId", [](const char*) { ZYMEnginePopSampleId(); }},
      {"LogSample", [](const char*) { LogSample(0, 1, 1); }},
      {"IdMapFile", [](const char* p) { IdMapFile(p, nullptr); }},
      {"LogIdMapFile", [](const char* p) { LogIdMapFile(p); }},
      {"ZYMEngineLogMarker", [](const char*) { ZYMEngineLogMarker("m"); }},
      {"ZYMEngineLogInt", [](const char*) { ZYMEngineLogInt("i", 1); }},
      {"ZYMEngineLogFloat", [](const char*) { ZYMEngineLogFloat("f", 1); }},
      {"ZYMEngineLogBool", [](const char*) { ZYMEngineLogBool("b", 1); }},
      {"ZYMEngineLogVector", [](const char*) { ZYMEngineLogVector("v", 1, 2, 3); }},
      {"DumpCallTree", [](const char* p) { DumpCallTree(p); }},
      {"DumpCallTree2", [](const char* p) { DumpCallTree2(p, p); }},
      {"DumpTotalCpuGcTree", [](const char* p) { DumpTotalCpuGcTree(p); }},
      {"DumpObjectMap", [](const char* p) { DumpObjectMap(p); }},
      {"hook_entry", [](const char* p) { hook_entry(p); }},
      {"PreLoad", [](const char* p) { EXPECT_FALSE(PreLoad(p, false)); }},
      {"WinProfileCPU", [](const char*) { WinProfileCPU(3); }},
      {"LuaSettingsFromCSharp",
       [](const char* p) { LuaSettingsFromCSharp(p, nullptr, 1, p, p, p, p, 0, 0, 0); }},
      {"ChangeLuaMainState", [](const char* p) { ChangeLuaMainState(const_cast<char*>(p)); }},
      {"AddLuaMarker", [](const char*) { AddLuaMarker(); }},
      {"LuaDumpObj", [](const char*) { LuaDumpObj(); }},
  };
}

TEST(MainThreadGate, EveryMainExportFromAnotherThreadIsRefusedAndCounted) {
  EngineDouble& engine = EngineDouble::Instance();
  UnityPluginLoad(engine.Interfaces());
  ASSERT_TRUE(StartProfilerOn(nullptr, false, 1, false, nullptr, false) || Session().started);
  const std::string dir = testing::MakeTempDir("zym-gate");
  LogIdMapFile((dir + "/values.map").c_str());
  LogCpuFile((dir + "/cpu.txt").c_str());
  FILE* const cpu = ChannelFile(Channel::kCpu);
  ASSERT_NE(cpu, nullptr);
  const size_t registrations = engine.Registrations().size();
  const uint32_t mode = Session().mode;

  for (const auto& [name, call] : MainThreadExports()) {
    const std::string path = dir + "/" + name + ".txt";
    const uint64_t before = DropCount(DropCause::kOffMainThread);
    std::thread([&, call = call] { call(path.c_str()); }).join();
    EXPECT_EQ(DropCount(DropCause::kOffMainThread), before + 1) << name;
    EXPECT_FALSE(testing::FileExists(path)) << name;
  }
  // Nothing the main thread set up moved.
  EXPECT_EQ(engine.Registrations().size(), registrations);
  EXPECT_TRUE(Session().started);
  EXPECT_EQ(Session().mode, mode);
  EXPECT_EQ(ChannelFile(Channel::kCpu), cpu);
  EXPECT_TRUE(Session().markerCaptureActive.load());
  EXPECT_EQ(Session().mainThreadId.load(), platform::CurrentThreadId());
  StopProfiling();
  UnityPluginUnload();
}

}  // namespace
}  // namespace zym
