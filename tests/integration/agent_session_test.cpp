// Drives the built agent through its exports, as the engine and the
// managed side do, and checks the files it leaves.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <filesystem>
#endif

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>

#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

namespace {

using zym::testing::CrlfLines;
using zym::testing::CrlfLinesOnceWritten;
using zym::testing::EngineDouble;
using zym::testing::FileExists;
using zym::testing::ReadFileBytes;


class AgentSession : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineDouble::Instance().Reset();
    ASSERT_TRUE(agent_.ok());
    dir_ = zym::testing::MakeTempDir("zym-it");
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void OpenStatChannels() {
    agent_->LogTimeFile(Path("time.txt").c_str());
    agent_->LogFpsFile(Path("fps.txt").c_str());
    agent_->LogGraphicsFile(Path("graphics.txt").c_str());
    agent_->LogLogFile(Path("values.txt").c_str());
    agent_->LogMemoryFile(Path("memory.txt").c_str());
  }
  // Each test drives an agent as a fresh process loads it.
  zym::testing::LoadedAgent agent_{zym::testing::LoadedAgent::Fresh{}};
  std::string dir_;
};

const char kPlainFrameIdMap[] =
    "0,Root\r\n100,FPS\r\n101,MonoHeap\r\n102,monoHeap.used\r\n103,monoHeap.unused\r\n104,GFXDriverMemory\r\n"
    "200,DrawCall\r\n201,Opaque\r\n202,Transparent\r\n203,Triangles\r\n204,Opaque\r\n205,Transparent\r\n"
    "206,GPUTime\r\n207,gpu.time\r\n208,FrameTime\r\n209,frametime\r\n210,Batch\r\n211,batch.normal\r\n"
    "212,batch.ui\r\n";

TEST_F(AgentSession, CapabilityQueriesAndNoOpExports) {
  EXPECT_TRUE(agent_->SupportRealtimeStat());
  EXPECT_EQ(agent_->GetStat(), -1);
  EXPECT_EQ(agent_->NativeVersion(), 236);
  EXPECT_FALSE(agent_->EnableGL());
  EXPECT_FALSE(agent_->EnableGPUProf());
  EXPECT_EQ(agent_.library().Symbol("EnableGPUProf"), agent_.library().Symbol("EnableGL"));
  agent_->AddGFXMemoryCallback(nullptr);
  agent_->AddOnCompletedCallback(nullptr);
  agent_->AddOutputCallback(nullptr);
  agent_->AutoProfileCPU(true);
  agent_->LogGPUTimeFile(Path("gpu.txt").c_str());
  agent_->LogGPUTimeResFile(nullptr);
  agent_->PrepareProfiler();
  agent_->SetSampleMask(7);
  EXPECT_FALSE(FileExists(Path("gpu.txt")));
}

// An idle-mode run without a runtime: the statistics channels follow the
// record grammar frame by frame.
TEST_F(AgentSession, IdleRunWritesTimeFpsGraphicsAndTheFrameIdMap) {
  EXPECT_FALSE(agent_->StartProfilerOn(nullptr, false, false, false, nullptr, false));
  OpenStatChannels();
  agent_->FrameIdMapFile(Path("frame_idmap.txt").c_str());
  for (int f = 0; f <= 61; ++f) {
    agent_->SetFrameAtEnd(f);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  agent_->StopProfiling();

  EXPECT_EQ(ReadFileBytes(Path("frame_idmap.txt")), kPlainFrameIdMap);

  const std::string time = ReadFileBytes(Path("time.txt"));
  const auto timeLines = CrlfLines(time);
  ASSERT_EQ(timeLines.size(), 62u);
  EXPECT_EQ(timeLines[0], "0,0.0");
  const std::regex timeLine(R"((\d+),(\d*)\.(\d{1,3}))");
  for (size_t i = 0; i < timeLines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(timeLines[i], m, timeLine)) << timeLines[i];
    EXPECT_EQ(m[1].str(), std::to_string(i));
  }
  EXPECT_EQ(time.size(), [&] {
    size_t n = 0;
    for (const auto& l : timeLines) n += l.size() + 2;
    return n;
  }());

  const std::regex fps("#30\r\n1,100,0,\\d+\r\n#60\r\n1,100,0,\\d+\r\n");
  EXPECT_TRUE(std::regex_match(ReadFileBytes(Path("fps.txt")), fps)) << ReadFileBytes(Path("fps.txt"));

  const auto graphics = CrlfLines(ReadFileBytes(Path("graphics.txt")));
  ASSERT_EQ(graphics.size(), 61u * 3);
  for (int f = 1; f <= 61; ++f) {
    EXPECT_EQ(graphics[size_t(f - 1) * 3], "#" + std::to_string(f));
    EXPECT_EQ(graphics[size_t(f - 1) * 3 + 1], "1,208,0,0");
    EXPECT_TRUE(std::regex_match(graphics[size_t(f - 1) * 3 + 2], std::regex(R"(2,209,0,\d+)")));
  }

  // Values have headers every frame; Memory needs managed capture.
  EXPECT_EQ(CrlfLines(ReadFileBytes(Path("values.txt"))).size(), 62u);
  EXPECT_FALSE(FileExists(Path("memory.txt")));
}

TEST_F(AgentSession, KeyedFrameIdMapRoundTripsAndNullKeyRestoresPlain) {
  agent_->StartProfilerOn(nullptr, false, false, false, nullptr, false);
  const std::string key = "k3y!";
  agent_->MarkStartTime(key.c_str());
  agent_->FrameIdMapFile(Path("keyed.bin").c_str());
  const std::string bytes = ReadFileBytes(Path("keyed.bin"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x42\x01", 2));
  std::string decoded;
  for (const auto& [id, name] : zym::testing::ReadIdMap(bytes, key)) decoded += std::to_string(id) + "," + name + "\r\n";
  std::string expected = kPlainFrameIdMap;
  for (auto [plain, keyed] : {std::pair{"201,Opaque", "201,drawcall.opaque"}, {"202,Transparent", "202,drawcall.transparent"},
                              {"204,Opaque", "204,triangles.opaque"}, {"205,Transparent", "205,triangles.transparent"}}) {
    expected.replace(expected.find(plain), std::string(plain).size(), keyed);
  }
  EXPECT_EQ(decoded, expected);

  agent_->MarkStartTime(nullptr);
  agent_->FrameIdMapFile(Path("plain.txt").c_str());
  EXPECT_EQ(ReadFileBytes(Path("plain.txt")), kPlainFrameIdMap);
}

TEST_F(AgentSession, BadInputIsRefusedAndWrittenDataSurvives) {
  // Before any session: nothing opens, nothing is written, nothing breaks.
  agent_->StopProfiling();
  OpenStatChannels();
  agent_->FrameIdMapFile(Path("frame_idmap.txt").c_str());
  agent_->SetFrameAtEnd(0);
  EXPECT_TRUE(zym::testing::ListFiles(dir_).empty());

  agent_->StartProfilerOn(nullptr, false, false, false, nullptr, false);
  agent_->FrameIdMapFile(nullptr);
  agent_->FrameIdMapFile("");
  agent_->FrameIdMapFile("/nonexistent-dir/x/map.txt");
  agent_->LogTimeFile(nullptr);
  agent_->LogGcFile2(nullptr, nullptr);
  agent_->LogCpuFile("/nonexistent-dir/x/cpu.txt");
  OpenStatChannels();
  for (int f = 0; f < 3; ++f) agent_->SetFrameAtEnd(f);
  agent_->StopProfiling();
  agent_->StopProfiling();
  const std::string written = ReadFileBytes(Path("time.txt"));
  EXPECT_EQ(CrlfLines(written).size(), 3u);

  // After the stop, frames still run but write nothing.
  for (int f = 3; f < 6; ++f) agent_->SetFrameAtEnd(f);
  EXPECT_EQ(ReadFileBytes(Path("time.txt")), written);

  // A new session with new setters resumes output.
  agent_->StartProfilerOn(nullptr, false, false, false, nullptr, false);
  agent_->LogTimeFile(Path("time2.txt").c_str());
  agent_->SetFrameAtEnd(6);
  agent_->StopProfiling();
  const auto resumed = CrlfLines(ReadFileBytes(Path("time2.txt")));
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].rfind("6,", 0), 0u);
}

// Sample mode on an engine with marker support: the engine's frame callback
// finalises the frame that SetFrameAtEnd announced.
TEST_F(AgentSession, SampleModeFramesAreDrivenByTheEngineCallback) {
  EngineDouble& engine = EngineDouble::Instance();
  agent_->UnityPluginLoad(engine.Interfaces());
  EXPECT_FALSE(agent_->StartProfilerOn(nullptr, false, true, false, nullptr, false));
  OpenStatChannels();
  engine.RunFrameCallbacks();  // no frame announced yet
  for (int f = 0; f < 4; ++f) {
    agent_->SetFrameAtEnd(f);
    EXPECT_EQ(CrlfLinesOnceWritten(Path("time.txt"), size_t(f)).size(), size_t(f));
    engine.RunFrameCallbacks();
  }
  EXPECT_EQ(CrlfLinesOnceWritten(Path("time.txt"), 4).size(), 4u);
  // Managed capture counts as active on this path, so Memory opened.
  EXPECT_TRUE(FileExists(Path("memory.txt")));
  agent_->StopProfiling();
  agent_->UnityPluginUnload();
  EXPECT_EQ(engine.ActiveCount(zym::testing::Slot::kRegisterFrame), 0u);
}

// The switches the managed side may flip from its own thread, and the GC
// channel, through the exports.
TEST_F(AgentSession, GcChannelGetsAFrameBlockPerFrameAndSwitchesComeFromAnyThread) {
  std::thread([&] {
    agent_->MultiThread(true);
    agent_->EnablePR();
  }).join();
  // The GC channel opens only while managed capture is active: the marker
  // path of sample mode counts as such.
  EngineDouble& engine = EngineDouble::Instance();
  agent_->UnityPluginLoad(engine.Interfaces());
  agent_->StartProfilerOn(nullptr, false, true, false, nullptr, false);
  agent_->LogGcFile(Path("gc.txt").c_str());
  for (int f = 0; f < 3; ++f) {
    agent_->ZYMEnginePushSample("Frame");
    agent_->ZYMEnginePopSample();
    agent_->SetFrameAtEnd(f);
    engine.RunFrameCallbacks();
  }
  agent_->LogGcFile(nullptr);  // closes it, after the last frame's block
  agent_->SetFrameAtEnd(3);
  engine.RunFrameCallbacks();
  agent_->StopProfiling();
  agent_->UnityPluginUnload();
  const auto blocks = zym::testing::ReadFrameBlocks(ReadFileBytes(Path("gc.txt")));
  ASSERT_EQ(blocks.size(), 3u);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(blocks[size_t(f)].frame, f);
}

// A stop that comes before the engine's frame callback still finalises the
// frame SetFrameAtEnd announced, in every channel.
TEST_F(AgentSession, StopRightAfterSetFrameAtEndKeepsThatFrame) {
  EngineDouble& engine = EngineDouble::Instance();
  agent_->UnityPluginLoad(engine.Interfaces());
  agent_->StartProfilerOn(nullptr, false, true, false, nullptr, false);
  OpenStatChannels();
  agent_->LogCpuFile(Path("cpu.txt").c_str());
  for (int f = 0; f < 2; ++f) {
    agent_->ZYMEnginePushSample("Frame");
    agent_->ZYMEnginePopSample();
    agent_->SetFrameAtEnd(f);
    if (f == 0) engine.RunFrameCallbacks();
  }
  agent_->StopProfiling();   // before the callback
  engine.RunFrameCallbacks();  // comes too late, finalises nothing twice
  EXPECT_EQ(CrlfLines(ReadFileBytes(Path("time.txt"))).size(), 2u);
  const auto blocks = zym::testing::ReadFrameBlocks(ReadFileBytes(Path("cpu.txt")));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].frame, 1);
  agent_->UnityPluginUnload();
}

// Without the engine's frame callback (unloaded, or a reload whose
// registration the engine refused) SetFrameAtEnd finalises frames itself.
TEST_F(AgentSession, FramesAreFinalisedAfterUnloadAndAfterARefusedReload) {
  EngineDouble& engine = EngineDouble::Instance();
  agent_->UnityPluginLoad(engine.Interfaces());
  agent_->UnityPluginUnload();
  agent_->StartProfilerOn(nullptr, false, true, false, nullptr, false);
  OpenStatChannels();
  for (int f = 0; f < 3; ++f) agent_->SetFrameAtEnd(f);
  EXPECT_EQ(CrlfLinesOnceWritten(Path("time.txt"), 3).size(), 3u);
  agent_->StopProfiling();

  engine.RefuseSlot(zym::testing::Slot::kRegisterFrame);
  agent_->UnityPluginLoad(engine.Interfaces());
  engine.RefuseSlot(zym::testing::Slot::kRegisterFrame, false);
  agent_->StartProfilerOn(nullptr, false, true, false, nullptr, false);
  agent_->LogTimeFile(Path("time2.txt").c_str());
  for (int f = 3; f < 6; ++f) agent_->SetFrameAtEnd(f);
  EXPECT_EQ(CrlfLinesOnceWritten(Path("time2.txt"), 3).size(), 3u);
  agent_->StopProfiling();
  agent_->UnityPluginUnload();
}

// Re-pointing the CPU channel right after a frame end leaves that frame's
// block in the file it was finalised for.
TEST_F(AgentSession, EachFramesCpuBlockLandsInTheFileOpenAtItsEnd) {
  agent_->StartProfilerOn(nullptr, true, true, false, nullptr, false);  // call-tree mode: no engine callback
  for (int f = 0; f < 40; ++f) {
    agent_->LogCpuFile(Path(("cpu" + std::to_string(f) + ".txt").c_str()).c_str());
    agent_->ZYMEnginePushSample("Work");
    agent_->ZYMEnginePopSample();
    agent_->SetFrameAtEnd(f);
  }
  agent_->StopProfiling();
  for (int f = 0; f < 40; ++f) {
    const auto blocks = zym::testing::ReadFrameBlocks(ReadFileBytes(Path(("cpu" + std::to_string(f) + ".txt").c_str())));
    ASSERT_EQ(blocks.size(), 1u) << "frame " << f;
    EXPECT_EQ(blocks[0].frame, f);
  }
}

// The threads of this process now.
size_t ThreadCount() {
#if defined(_WIN32)
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  size_t count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
#else
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
#endif
}

// The engine's editor loads and unloads plug-ins: each unload, with no stop
// before it and the last frame still owed by the engine's frame callback,
// finalises that frame, writes out and closes every file (the hardware
// stream too), and leaves no writer thread behind.
TEST_F(AgentSession, EachUnloadFinalisesWritesOutAndEndsItsThreads) {
  EngineDouble& engine = EngineDouble::Instance();
  agent_->UnityPluginUnload();  // ends what earlier tests in this process left running
  // The counter's calibration thread ends 50 ms after the load.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t threads = ThreadCount();
  constexpr int kFrames = 50;
  for (int cycle = 0; cycle < 20; ++cycle) {
    const std::string n = std::to_string(cycle);
    agent_->UnityPluginLoad(engine.Interfaces());
    agent_->StartProfilerOn(nullptr, false, true, false, nullptr, false);
    agent_->LogTimeFile(Path(("time" + n + ".txt").c_str()).c_str());
    agent_->LogCpuFile(Path(("cpu" + n + ".txt").c_str()).c_str());
    agent_->HardwareInit(Path(("hwmap" + n + ".txt").c_str()).c_str(), Path(("hw" + n + ".txt").c_str()).c_str(),
                         1000);
    // The library stays loaded here: frame indices go on rising.
    const int first = cycle * kFrames;
    for (int f = first; f < first + kFrames; ++f) {
      agent_->ZYMEnginePushSample("Frame");
      agent_->ZYMEnginePopSample();
      agent_->SetFrameAtEnd(f);
      agent_->HardwareCheckAndWrite(uint32_t(f), 2);
      if (f + 1 < first + kFrames) engine.RunFrameCallbacks();  // the last one is still owed at unload
    }
    agent_->UnityPluginUnload();
    EXPECT_EQ(ThreadCount(), threads) << "cycle " << cycle;
    EXPECT_EQ(CrlfLines(ReadFileBytes(Path(("time" + n + ".txt").c_str()))).size(), size_t(kFrames));
    const auto cpu = zym::testing::ReadFrameBlocks(ReadFileBytes(Path(("cpu" + n + ".txt").c_str())));
    ASSERT_EQ(cpu.size(), size_t(kFrames)) << "cycle " << cycle;
    EXPECT_EQ(cpu.back().frame, first + kFrames - 1);
    const std::string hw = ReadFileBytes(Path(("hw" + n + ".txt").c_str()));
    EXPECT_EQ(std::count(hw.begin(), hw.end(), '#'), kFrames) << "cycle " << cycle;
  }
}

}  // namespace
