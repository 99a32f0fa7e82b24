// Custom samples through the built agent: the CPU channel's frame blocks,
// the node id map in both forms and the custom-sample id list, and the
// refusals at the boundary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

namespace {

using zym::testing::CrlfLines;
using zym::testing::ReadFileBytes;

struct Line {
  int depth;
  std::string number, key;
  uint32_t micros, calls;
};

// A frame's node lines, with the numbers as the id maps spell them.
std::vector<std::vector<Line>> Blocks(const std::string& cpu, std::vector<int>* frames) {
  std::vector<std::vector<Line>> blocks;
  for (const zym::testing::FrameBlock& block : zym::testing::ReadFrameBlocks(cpu)) {
    frames->push_back(block.frame);
    std::vector<Line>& lines = blocks.emplace_back();
    for (const std::string& text : block.lines) {
      zym::testing::TreeLine t;
      EXPECT_TRUE(zym::testing::ParseTreeLine(text, &t)) << text;
      lines.push_back({t.depth, std::to_string(t.node), std::to_string(t.key), t.micros, t.calls});
    }
  }
  return blocks;
}

// Name -> short key, from a plain node id map.
std::map<std::string, std::string> PlainMap(const std::string& text) {
  std::map<std::string, std::string> keyOf;
  for (const auto& [id, name] : zym::testing::ReadIdMap(text)) keyOf[name] = std::to_string(id);
  return keyOf;
}

class AgentSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    zym::testing::EngineDouble::Instance().Reset();
    ASSERT_TRUE(agent_.ok());
    dir_ = zym::testing::MakeTempDir("zym-it-samples");
  }
  std::string Path(const char* n) const { return dir_ + "/" + n; }
  void Start(bool callTreeMode) {
    agent_->StartProfilerOn(nullptr, callTreeMode, true, false, nullptr, false);
  }
  static void Busy(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Each test drives an agent as a fresh process loads it.
  zym::testing::LoadedAgent agent_{zym::testing::LoadedAgent::Fresh{}};
  std::string dir_;
  void (*push_)(const char*) = agent_->ZYMEnginePushSample;
  void (*pushId_)(int32_t) = agent_->ZYMEnginePushSampleId;
  void (*pop_)() = agent_->ZYMEnginePopSample;
  void (*popId_)() = agent_->ZYMEnginePopSampleId;
  void (*register_)(const char*, const char*) = agent_->RegisterSample;
  void (*log_)(int32_t, int64_t, uint32_t) = agent_->LogSample;
  void (*idMapFile_)(const char*, const char*) = agent_->IdMapFile;
  void (*cpuFile_)(const char*) = agent_->LogCpuFile;
  void (*frameEnd_)(int) = agent_->SetFrameAtEnd;
  void (*stop_)() = agent_->StopProfiling;
};

TEST_F(AgentSamples, SampleModeFramesNameEveryNodeOnce) {
  EXPECT_EQ(agent_.library().Symbol("ZYMEnginePopSampleId"), agent_.library().Symbol("ZYMEnginePopSample"));
  Start(false);
  cpuFile_(Path("cpu.txt").c_str());
  idMapFile_(Path("map.txt").c_str(), Path("list.txt").c_str());
  register_("Batches", nullptr);
  register_("Opaque", "Batches");
  for (int frame = 0; frame < 3; ++frame) {
    push_("Update");
    pushId_(42);
    Busy(2);
    popId_();
    pop_();
    log_(1, 5000000, 2);  // 5 ms in two calls, under its registered parent
    frameEnd_(frame);
  }
  stop_();

  const auto keyOf = PlainMap(ReadFileBytes(Path("map.txt")));
  ASSERT_EQ(keyOf.size(), 5u) << ReadFileBytes(Path("map.txt"));  // root, Update, 42, Batches, Opaque
  EXPECT_EQ(keyOf.at("[Root]"), "0");
  EXPECT_EQ(keyOf.count("ZymOverhead"), 0u);  // a zero leaf, never written
  // Only pushed samples are listed, in the order they were first written.
  EXPECT_EQ(ReadFileBytes(Path("list.txt")), keyOf.at("Update") + "\r\n" + keyOf.at("42") + "\r\n");

  std::vector<int> frames;
  const auto blocks = Blocks(ReadFileBytes(Path("cpu.txt")), &frames);
  ASSERT_EQ(frames, (std::vector<int>{0, 1, 2}));
  for (const auto& block : blocks) {
    std::map<std::string, Line> byKey;
    for (const Line& l : block) byKey[l.key] = l;
    ASSERT_EQ(block.size(), 5u);
    EXPECT_EQ(block[0].depth, 0);
    const Line& update = byKey.at(keyOf.at("Update"));
    const Line& id = byKey.at(keyOf.at("42"));
    EXPECT_EQ(update.depth, 1);
    EXPECT_EQ(id.depth, 2);
    EXPECT_GE(id.micros, 2000u);
    EXPECT_EQ(id.calls, 1u);
    const Line& opaque = byKey.at(keyOf.at("Opaque"));
    EXPECT_EQ(opaque.depth, 2);
    EXPECT_EQ(opaque.micros, 5000u);
    EXPECT_EQ(opaque.calls, 2u);
    EXPECT_EQ(byKey.at(keyOf.at("Batches")).micros, 0u);  // the child's time is not the parent's
  }
}

TEST_F(AgentSamples, KeyedNodeMapAndCallTreeTotals) {
  Start(true);
  agent_->MarkStartTime("secret");
  cpuFile_(Path("cpu.txt").c_str());
  idMapFile_(Path("map.bin").c_str(), Path("list.txt").c_str());
  push_("Outer");
  Busy(1);
  push_("Inner");
  Busy(1);
  pop_();
  pop_();
  frameEnd_(0);
  agent_->DumpTotalCpuGcTree(Path("totals.txt").c_str());
  stop_();

  const std::string map = ReadFileBytes(Path("map.bin"));
  ASSERT_GE(map.size(), 2u);
  EXPECT_EQ(map.substr(0, 2), std::string("\x42\x01", 2));
  const std::map<std::string, uint32_t> keyOf = zym::testing::IdsByName(zym::testing::ReadIdMap(map, "secret"));
  ASSERT_EQ(keyOf.size(), 3u);
  EXPECT_EQ(keyOf.at("[Root]"), 0u);
  EXPECT_EQ(ReadFileBytes(Path("list.txt")),
            std::to_string(keyOf.at("Outer")) + "\r\n" + std::to_string(keyOf.at("Inner")) + "\r\n");

  // After one frame the totals dump writes the same block as the frame.
  std::vector<int> frames, totalsFrames;
  const auto cpu = Blocks(ReadFileBytes(Path("cpu.txt")), &frames);
  const auto totals = Blocks(ReadFileBytes(Path("totals.txt")), &totalsFrames);
  ASSERT_EQ(cpu.size(), 1u);
  ASSERT_EQ(totals.size(), 1u);
  ASSERT_EQ(cpu[0].size(), 3u);
  ASSERT_EQ(totals[0].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cpu[0][i].number, totals[0][i].number);
    EXPECT_EQ(cpu[0][i].micros, totals[0][i].micros);
  }
  EXPECT_EQ(cpu[0][2].key, std::to_string(keyOf.at("Inner")));
  EXPECT_GE(cpu[0][2].micros, 1000u);
}

TEST_F(AgentSamples, BadInputIsRefusedQuietlyAndRecordedDataSurvives) {
  // Before a session nothing is opened or recorded.
  idMapFile_(Path("early.txt").c_str(), nullptr);
  log_(0, 1000, 1);
  push_("Early");
  pop_();
  Start(false);
  cpuFile_(Path("cpu.txt").c_str());
  idMapFile_(Path("map.txt").c_str(), Path("list.txt").c_str());
  push_(nullptr);
  for (int32_t id : {-1, 131072, INT32_MIN}) pushId_(id);
  for (int i = 0; i < 5; ++i) pop_();
  register_(nullptr, "Parent");
  for (int32_t index : {-1, 0, 7}) log_(index, 1000000, 1);
  const std::string longName(5000, 'n');
  push_(longName.c_str());
  std::thread([&] {
    push_("OffMainThread");
    pop_();
    log_(0, 1000000, 1);
  }).join();
  Busy(1);
  pop_();
  agent_->DumpCallTree(Path("refused.txt").c_str());  // no managed capture
  agent_->DumpCallTree2(nullptr, nullptr);
  agent_->DumpTotalCpuGcTree(nullptr);
  idMapFile_(nullptr, nullptr);
  frameEnd_(0);
  stop_();

  EXPECT_FALSE(zym::testing::FileExists(Path("early.txt")));
  EXPECT_FALSE(zym::testing::FileExists(Path("refused.txt")));
  EXPECT_EQ(ReadFileBytes(Path("map.txt")), "");  // closed before the frame was written
  std::vector<int> frames;
  const auto blocks = Blocks(ReadFileBytes(Path("cpu.txt")), &frames);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].size(), 2u);  // the root and the long-named sample
  EXPECT_EQ(blocks[0][1].calls, 1u);
  EXPECT_GE(blocks[0][1].micros, 1000u);
}

}  // namespace
