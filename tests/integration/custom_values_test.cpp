// Custom values and hardware statistics through the built agent: the value
// channel's lines for a frame, byte for byte, with the ids taken from the
// id map the same run wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

namespace {

using zym::testing::CrlfLines;
using zym::testing::ReadFileBytes;

class AgentValues : public ::testing::Test {
 protected:
  void SetUp() override {
    zym::testing::EngineDouble::Instance().Reset();
    ASSERT_TRUE(agent_.ok());
    dir_ = zym::testing::MakeTempDir("zym-it-values");
  }
  std::string Path(const char* n) const { return dir_ + "/" + n; }
  // Each test drives an agent as a fresh process loads it.
  zym::testing::LoadedAgent agent_{zym::testing::LoadedAgent::Fresh{}};
  std::string dir_;
};

TEST_F(AgentValues, FrameBlockMatchesTheIdMap) {
  agent_->StartProfilerOn(nullptr, false, false, false, nullptr, false);
  agent_->LogLogFile(Path("values.txt").c_str());
  agent_->LogIdMapFile(Path("values_idmap.txt").c_str());
  auto marker = agent_->ZYMEngineLogMarker;
  auto logInt = agent_->ZYMEngineLogInt;
  auto logFloat = agent_->ZYMEngineLogFloat;
  auto logBool = agent_->ZYMEngineLogBool;
  auto logVector = agent_->ZYMEngineLogVector;
  auto frameEnd = agent_->SetFrameAtEnd;

  marker("spawn");
  marker("spawn");
  logInt("enemies", 12);
  logFloat("speed", 2.5f);
  logBool("grounded", 0x100);  // only the low byte counts: false
  logVector("pos", 1.0f, 2.0f, -3.5f);
  frameEnd(0);
  logInt("enemies", 13);
  frameEnd(1);
  agent_->StopProfiling();

  std::map<std::string, std::string> id;
  for (const auto& [number, name] : zym::testing::ReadIdMap(ReadFileBytes(Path("values_idmap.txt")))) {
    id[name] = std::to_string(number);
  }
  ASSERT_EQ(id.size(), 16u);
  const std::string groups1 = "1," + id["Marker"] + ",0,0\r\n";
  EXPECT_EQ(ReadFileBytes(Path("values.txt")),
            "#0\r\n" + groups1 + "2," + id["spawn"] + ",0,2\r\n" + "1," + id["Int"] + ",0,0\r\n2," + id["enemies"] +
                ",0,12\r\n" + "1," + id["Float"] + ",0,0\r\n2," + id["speed"] + ",0,2500\r\n" + "1," + id["Bool"] +
                ",0,0\r\n2," + id["grounded"] + ",0,0\r\n" + "1," + id["Vector"] + ",0,0\r\n2," + id["pos"] +
                ",0,0\r\n3,100001,0,1000\r\n3,100002,0,2000\r\n3,100003,0,-3500\r\n" + "#1\r\n" + groups1 + "1," +
                id["Int"] + ",0,0\r\n2," + id["enemies"] + ",0,13\r\n" + "1," + id["Float"] + ",0,0\r\n" + "1," +
                id["Bool"] + ",0,0\r\n" + "1," + id["Vector"] + ",0,0\r\n");
}

TEST_F(AgentValues, HardwareStatisticsWorkWithoutASession) {
  agent_->HardwareInit(Path("hw_map.txt").c_str(), Path("hw.txt").c_str(), 1);
  auto write = agent_->HardwareCheckAndWrite;
  for (uint32_t f = 0; f < 4; ++f) write(f, 2);
  agent_->HardwareStop();
  EXPECT_EQ(ReadFileBytes(Path("hw_map.txt")).substr(0, 21), "0,Root,Root,,,,,,,,,\n");
  const std::string data = ReadFileBytes(Path("hw.txt"));
  ASSERT_EQ(data.substr(0, 9), "#0\n1,2,0\n");
  // The working set is real here: a positive number of KiB with two decimals.
  const size_t at = data.find("2,7,0,");
  ASSERT_NE(at, std::string::npos);
  const std::string value = data.substr(at + 6, data.find('\n', at) - at - 6);
  EXPECT_GT(std::stod(value), 100.0);
  EXPECT_EQ(value.size() - value.find('.'), 3u);
}

}  // namespace
