// The frame tree dump end to end: roll on the main thread, one background
// dump at a time under the "write" lock, and the on-demand dumps.
#include "agent/control/frame_trees.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#endif

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "agent/calltree/name_keys.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/control/frame_end.h"
#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/platform/platform.h"
#include "testing/capture_files.h"

#include "include/zym.h"

namespace zym {
namespace {

int64_t gNow = 0;
int64_t FakeCounter() { return gNow; }

std::string Num(uint32_t v) { return std::to_string(v); }

class FrameTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zym-frametrees");
    SetSampleCounterForTesting(FakeCounter);
  }
  void TearDown() override {
    WaitForWriter();
    SetSampleCounterForTesting(nullptr);
  }
  // Deep profile with capture: call-tree mode; otherwise sample mode.
  void Start(bool callTreeMode = false) {
    StartProfiler(nullptr, callTreeMode, 1, false, false);
    Session().counterFrequency = 1000000;
    Session().sampleClock = gNow = 0;
  }
  std::string Path(const char* name) const { return dir_ + "/" + name + ".txt"; }
  std::string Read(const char* name) const { return testing::ReadFileBytes(Path(name)); }
  // One sample of `micros` at the root.
  static void Sample(const char* name, int64_t micros) {
    PushCustomSample(name);
    gNow += micros;
    PopCustomSample();
  }
  static CallNode* Root() { return MainRecord()->sampleTree.root; }
  static CallNode* Child(const char* name) { return Root()->live->children.at(uint32_t(InternName(name))); }
  static std::string SampleLine(const char* name, uint32_t micros, uint32_t calls) {
    CallNode* n = Child(name);
    return "1," + Num(n->NodeNumber()) + "," + Num(n->ShortKey()) + "," + Num(micros) + "," + Num(calls) + "\r\n";
  }
  static std::string RootLine() { return "0," + Num(Root()->NodeNumber()) + ",0,0,0\r\n"; }
  std::string dir_;
};

TEST_F(FrameTrees, EachFrameEndWritesTheFramesSamplesToTheCpuChannel) {
  Start();
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  OpenIdMapFiles(Path("map").c_str(), Path("list").c_str());
  Sample("A", 300);
  FinishFrame(0);
  Sample("A", 150);
  Sample("B", 120);
  Sample("A", 150);
  FinishFrame(1);
  FinishFrame(2);  // nothing recorded
  WaitForWriter();
  // Siblings come in ascending short-key order, which is address order.
  const std::string a2 = SampleLine("A", 300, 2), b1 = SampleLine("B", 120, 1);
  const bool aFirst = Child("A")->ShortKey() < Child("B")->ShortKey();
  EXPECT_EQ(Read("cpu"), "#0\r\n" + RootLine() + SampleLine("A", 300, 1) + "#1\r\n" + RootLine() +
                             (aFirst ? a2 + b1 : b1 + a2) + "#2\r\n");
  const std::string a = Num(Child("A")->ShortKey()), b = Num(Child("B")->ShortKey());
  EXPECT_EQ(Read("map"), "0,[Root]\r\n" + a + ",A\r\n" + b + ",B\r\n");
  EXPECT_EQ(Read("list"), a + "\r\n" + b + "\r\n");
}

// Every finalised frame has one CPU block: a frame before any record of the
// main thread exists has its header alone, and another thread's record
// adds none.
TEST_F(FrameTrees, EveryFinalisedFrameHasOneCpuBlock) {
  Start();
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  ASSERT_EQ(RecordInSlot(0), nullptr);
  FinishFrame(0);
  std::thread([] { RecordFor(platform::CurrentThreadId()); }).join();
  FinishFrame(1);
  Sample("A", 300);
  FinishFrame(2);
  WaitForWriter();
  const auto blocks = testing::ReadFrameBlocks(Read("cpu"));
  ASSERT_EQ(blocks.size(), 3u);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(blocks[size_t(f)].frame, f);
  EXPECT_TRUE(blocks[0].lines.empty());
  EXPECT_EQ(Read("cpu").substr(Read("cpu").find("#2\r\n")), "#2\r\n" + RootLine() + SampleLine("A", 300, 1));
}

#if !defined(_WIN32)
// On a full disk the CPU file keeps whole blocks: a file whose write
// failed is written no more, and each block it could not take is counted.
TEST_F(FrameTrees, AFullDiskKeepsWholeBlocksAndCountsEveryOneLost) {
  const std::string small = dir_ + "/small";
  ASSERT_TRUE(testing::MakeDir(small));
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  Start();
  OpenChannel(Channel::kCpu, (small + "/cpu.txt").c_str());
  OpenChannel(Channel::kTime, Path("time").c_str());
  constexpr int kFrames = 400;
  for (int f = 0; f < kFrames; ++f) {
    for (const char* name : {"A", "B", "C", "D"}) Sample(name, 300);
    FinishFrame(f);
  }
  WaitForWriter();
  const std::string cpu = testing::ReadFileBytes(small + "/cpu.txt");
  // Detached at once: the agent still holds the file open.
  ::umount2(small.c_str(), MNT_DETACH);
  const auto blocks = testing::ReadFrameBlocks(cpu);
  const uint64_t lost = DropCount(DropCause::kFrameBlockLost);
  ASSERT_GT(lost, 0u);
  ASSERT_LT(lost, uint64_t(kFrames));
  // The failed block itself may have reached the disk in part.
  const size_t whole = kFrames - size_t(lost);
  ASSERT_TRUE(blocks.size() == whole || blocks.size() == whole + 1) << blocks.size() << " blocks, " << lost << " lost";
  for (size_t i = 0; i < whole; ++i) {
    EXPECT_EQ(blocks[i].frame, int(i));
    EXPECT_EQ(blocks[i].lines.size(), 5u) << "frame " << i;
  }
  EXPECT_EQ(testing::CrlfLines(Read("time")).size(), size_t(kFrames));
}
#endif

TEST_F(FrameTrees, EveryRecordGetsABlockAndAllocationTreesGoToTheGcChannels) {
  Start();
  Session().managedCaptureActive = true;
  OpenChannel(Channel::kGc, Path("gc").c_str());
  OpenChannel(Channel::kGc2, Path("gc2").c_str());
  ProfilingRecord* main = MainRecord();
  ProfilingRecord* other = nullptr;
  std::thread([&] { other = RecordFor(platform::CurrentThreadId()); }).join();
  CallNode probe(0x30, kKindMethod, 0);
  CallNode* mainAlloc;
  CallNode* otherAlloc;
  {
    LockHold tree(main->treeLock);
    mainAlloc = FindOrAddChild(main->frameAllocTree.root, &probe, false);
    mainAlloc->live->AddSample(64);
  }
  {
    LockHold tree(other->treeLock);
    otherAlloc = FindOrAddChild(other->frameAllocTree.root, &probe, false);
    otherAlloc->live->AddSample(32);
  }
  FinishFrame(5);
  FinishFrame(6);
  WaitForWriter();
  auto line = [](int depth, CallNode* n, uint32_t bytes, uint32_t objects) {
    return std::to_string(depth) + "," + Num(n->NodeNumber()) + "," + Num(n->ShortKey()) + "," + Num(bytes) + "," +
           Num(objects) + "\r\n";
  };
  EXPECT_EQ(Read("gc"), "#5\r\n" + line(0, main->frameAllocTree.root, 0, 0) + line(1, mainAlloc, 64, 1) + "#6\r\n");
  EXPECT_EQ(Read("gc2"), "#5\r\n" + line(0, other->frameAllocTree.root, 0, 0) + line(1, otherAlloc, 32, 1) + "#6\r\n");
  EXPECT_EQ(mainAlloc->snapshot->value1, 0u);  // reset after every frame
}

TEST_F(FrameTrees, TheNextFrameEndWaitsForTheRunningDump) {
  Start();
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  std::atomic<bool> holding{false}, release{false};
  std::thread stall([&] {
    LockHold hold(WriteLock());
    holding = true;
    while (!release) std::this_thread::yield();
    // Give a frame end that does not wait the chance to roll under the dump.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  while (!holding) std::this_thread::yield();
  Sample("A", 400);
  FinishFrame(0);  // its dump now waits for the lock
  Sample("A", 700);
  release = true;
  FinishFrame(1);
  stall.join();
  WaitForWriter();
  EXPECT_EQ(Read("cpu"),
            "#0\r\n" + RootLine() + SampleLine("A", 400, 1) + "#1\r\n" + RootLine() + SampleLine("A", 700, 1));
}

TEST_F(FrameTrees, StopRightAfterAFrameEndKeepsThatFramesBlock) {
  Start();
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  for (int f = 0; f < 20; ++f) {
    Sample("A", 200);
    FinishFrame(f);
  }
  StopProfiling();
  const std::string cpu = Read("cpu");
  EXPECT_NE(cpu.find("#19\r\n" + RootLine() + SampleLine("A", 200, 1)), std::string::npos);
  FinishFrame(20);  // after the stop the dump still runs and writes nothing
  WaitForWriter();
  EXPECT_EQ(Read("cpu"), cpu);
}

TEST_F(FrameTrees, FramesWrittenWhileTheCpuChannelWasClosedLeaveNoCountersBehind) {
  Start();
  for (int f = 0; f < 5; ++f) {
    Sample("A", 200);
    FinishFrame(f);
  }
  WaitForWriter();
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  Sample("A", 200);
  FinishFrame(5);
  WaitForWriter();
  EXPECT_EQ(Read("cpu"), "#5\r\n" + RootLine() + SampleLine("A", 200, 1));
}

// Each frame's block shows that frame; each totals dump shows the sums
// since the previous one (or the start) and starts them again.
TEST_F(FrameTrees, CallTreeModeBlocksShowTheirFrameAndEachTotalsDumpTheSumSinceThePrevious) {
  Start(/*callTreeMode=*/true);
  ASSERT_EQ(Session().mode, uint32_t(kModeCallTree));
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  const uint32_t micros[] = {3000, 1000, 500};
  for (int f = 0; f < 3; ++f) {
    Sample("A", micros[f]);
    FinishFrame(f);
  }
  FinishFrame(3);  // nothing recorded
  WaitForWriter();
  EXPECT_EQ(Read("cpu"), "#0\r\n" + RootLine() + SampleLine("A", 3000, 1) + "#1\r\n" + RootLine() +
                             SampleLine("A", 1000, 1) + "#2\r\n" + RootLine() + SampleLine("A", 500, 1) + "#3\r\n");
  DumpTotalCpuGcTree(Path("totals").c_str());
  const std::string totals = "#3\r\n" + RootLine() + SampleLine("A", 4500, 3);
  EXPECT_EQ(Read("totals"), totals);
  DumpTotalCpuGcTree(Path("again").c_str());
  EXPECT_EQ(Read("again"), "#3\r\n");  // nothing since the previous dump
  // The next frame starts from zero, not from the totals.
  Sample("A", 200);
  FinishFrame(4);
  Sample("A", 100);
  FinishFrame(5);
  WaitForWriter();
  EXPECT_NE(Read("cpu").find("#4\r\n" + RootLine() + SampleLine("A", 200, 1)), std::string::npos);
  DumpTotalCpuGcTree("");  // cannot open: nothing is written, nothing is cleared
  DumpTotalCpuGcTree(Path("later").c_str());
  EXPECT_EQ(Read("later"), "#5\r\n" + RootLine() + SampleLine("A", 300, 2));
}

// The totals dump takes the "write" lock, so it never reads snapshots
// that a background dump is writing or clearing.
TEST_F(FrameTrees, TheTotalsDumpWaitsForARunningFrameDump) {
  Start(/*callTreeMode=*/true);
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  for (int f = 0; f < 50; ++f) {
    for (int i = 0; i < 20; ++i) Sample(("S" + std::to_string(i)).c_str(), 150);
    FinishFrame(f);
    DumpTotalCpuGcTree(Path("totals").c_str());
  }
  WaitForWriter();
  EXPECT_EQ(testing::CrlfLines(Read("totals")).front(), "#49");
}

TEST_F(FrameTrees, LuaCallTreeModeDropsEmptyLeavesInsteadOfNegligibleOnes) {
  Start();
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  Sample("Small", 5);
  Sample("Zero", 0);
  Roll(Root(), false);
  FrameDumpSettings settings;
  settings.frame = 9;
  settings.luaMode = 65535;
  DumpFrameTrees(settings);
  EXPECT_EQ(Read("cpu"), "#9\r\n" + RootLine() + SampleLine("Small", 5, 1));
}

// "all_leaves" keeps every leaf that has time, the short ones too, and
// still drops the empty ones; without it the short leaves are left out.
TEST_F(FrameTrees, AllLeavesKeepsShortLeavesButNotEmptyOnes) {
  Start();
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  for (int keep : {0, 1}) {
    SetAllLeavesForTesting(keep);
    Sample("Long", 300);
    Sample("Small", 5);
    Sample("Zero", 0);
    FinishFrame(keep);
  }
  SetAllLeavesForTesting(-1);
  WaitForWriter();
  const std::string cpu = Read("cpu");
  const size_t second = cpu.find("#1\r\n");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(cpu.substr(0, second), "#0\r\n" + RootLine() + SampleLine("Long", 300, 1));
  const std::string block = cpu.substr(second);
  const std::string longLine = SampleLine("Long", 300, 1), small = SampleLine("Small", 5, 1);
  const bool longFirst = Child("Long")->ShortKey() < Child("Small")->ShortKey();
  EXPECT_EQ(block, "#1\r\n" + RootLine() + (longFirst ? longLine + small : small + longLine));
}

// With "MT" of 1 the cumulative dump is written in the background: whoever
// closes the files or replaces the map waits for it, so the dump and the
// names it writes are never lost.
// The names of the last frame's new nodes belong in the map being replaced.
TEST_F(FrameTrees, IdMapFileWaitsForTheLastFrameDump) {
  Start();
  OpenChannel(Channel::kCpu, Path("cpu").c_str());
  for (int f = 0; f < 20; ++f) {
    OpenIdMapFiles(Path(("map" + std::to_string(f)).c_str()).c_str(), nullptr);
    Sample(("S" + std::to_string(f)).c_str(), 300);
    FinishFrame(f);
  }
  OpenIdMapFiles(nullptr, nullptr);
  for (int f = 0; f < 20; ++f) {
    EXPECT_NE(Read(("map" + std::to_string(f)).c_str()).find(",S" + std::to_string(f) + "\r\n"), std::string::npos)
        << "frame " << f;
  }
}

TEST_F(FrameTrees, BackgroundCumulativeDumpsAreWaitedForByStopAndIdMapFile) {
  ::setenv("ZYM_MT", "1", 1);  // read once, at the first dump of this process
  Start();
  Session().managedCaptureActive = true;
  IdMapFile(Path("map").c_str(), nullptr);
  ProfilingRecord* main = MainRecord();
  CallNode probe(InternName("Alloc"), kKindRegion, 0);
  {
    LockHold tree(main->treeLock);
    FindOrAddChild(main->cumulativeAllocTree.root, &probe, false)->live->AddSample(64);
  }
  Session().lastFrameIndex = 98;
  {
    // The writer cannot start the dump before the next frame index is set.
    LockHold hold(WriteLock());
    DumpCallTree(Path("first").c_str());
    Session().lastFrameIndex = 99;
  }
  IdMapFile(Path("map2").c_str(), nullptr);  // the dump's names belong in the first map
  DumpCallTree(Path("second").c_str());
  StopProfiling();
  EXPECT_EQ(Read("first").substr(0, 5), "#98\r\n");  // the frame when it was asked for
  EXPECT_NE(Read("first").find(",64,1,64,1\r\n"), std::string::npos);
  EXPECT_NE(Read("second").find(",64,1,64,1\r\n"), std::string::npos);
  EXPECT_NE(Read("map").find(",Alloc\r\n"), std::string::npos);
  EXPECT_NE(Read("map2").find(",Alloc\r\n"), std::string::npos);
}

TEST_F(FrameTrees, CumulativeDumpsWriteTotalsSinceTheStartToOneOrTwoFiles) {
  Start();
  Session().managedCaptureActive = true;
  Session().lastFrameIndex = 12;
  ProfilingRecord* main = MainRecord();
  ProfilingRecord* other = nullptr;
  std::thread([&] { other = RecordFor(platform::CurrentThreadId()); }).join();
  CallNode probe(0x40, kKindMethod, 0);
  auto allocate = [&](ProfilingRecord* r, uint32_t bytes) {
    LockHold tree(r->treeLock);
    CallNode* n = FindOrAddChild(r->cumulativeAllocTree.root, &probe, false);
    n->live->AddSample(bytes);
    return n;
  };
  CallNode* m = allocate(main, 100);
  CallNode* o = allocate(other, 10);
  DumpCallTree2(Path("main").c_str(), Path("other").c_str());
  auto line = [](int depth, CallNode* n, const char* counters) {
    return std::to_string(depth) + "," + Num(n->NodeNumber()) + "," + Num(n->ShortKey()) + "," + counters + "\r\n";
  };
  // Written and closed before the call returns.
  EXPECT_EQ(Read("main"), "#12\r\n" + line(0, main->cumulativeAllocTree.root, "0,0,0,0") + line(1, m, "100,1,100,1"));
  EXPECT_EQ(Read("other"), "#12\r\n" + line(0, other->cumulativeAllocTree.root, "0,0,0,0") + line(1, o, "10,1,10,1"));

  allocate(main, 50);
  {
    LockHold tree(main->treeLock);
    m->live->Release(30);
  }
  DumpCallTree(Path("both").c_str());
  EXPECT_EQ(Read("both"), "#12\r\n" + line(0, main->cumulativeAllocTree.root, "0,0,0,0") + line(1, m, "150,2,120,1") +
                              "#12\r\n" + line(0, other->cumulativeAllocTree.root, "0,0,0,0") +
                              line(1, o, "10,1,10,1"));

  Session().managedCaptureActive = false;
  DumpCallTree(Path("refused").c_str());
  EXPECT_FALSE(testing::FileExists(Path("refused")));
}

}  // namespace
}  // namespace zym
