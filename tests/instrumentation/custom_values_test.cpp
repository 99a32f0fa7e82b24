#include "agent/instrumentation/custom_values.h"

#include <gtest/gtest.h>

#include "include/zym.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "testing/capture_files.h"

namespace zym {
namespace {

// Reads a plain value id map back into name -> id.
std::map<std::string, uint32_t> IdsByName(const std::string& map) {
  return testing::IdsByName(testing::ReadIdMap(map));
}

class CustomValues : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zym-values");
    StartProfiler(nullptr, false, 0, false, false);
  }
  void OpenMap() {
    OpenValueIdMap((dir_ + "/values_idmap.txt").c_str());
    ASSERT_NE(ChannelFile(Channel::kValueIdMap), nullptr);
  }
  std::map<std::string, uint32_t> Ids() {
    std::fflush(ChannelFile(Channel::kValueIdMap));
    return IdsByName(testing::ReadFileBytes(dir_ + "/values_idmap.txt"));
  }
  std::string Block() {
    std::string out;
    AppendValueBlock(out);
    return out;
  }
  std::string dir_;
};

TEST_F(CustomValues, IdMapListsGroupsThenFixedEntries) {
  OpenMap();
  const auto lines = testing::CrlfLines(testing::ReadFileBytes(dir_ + "/values_idmap.txt"));
  const char* expected[] = {"Marker", "Int", "Bool", "Float", "Vector"};
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[size_t(i)], std::to_string(ValueGroupId(ValueGroup(i))) + "," + expected[i]);
  }
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
            (std::vector<std::string>{"100001,x", "100002,y", "100003,z", "600001,Object", "600002,Resources",
                                      "600003,AssetBundle"}));
}

// One frame of every kind, byte for byte, with ids read from the id map.
// Ids are low 32 bits of addresses: group ids and value ids of names of
// every length must never share them, whatever sizes the allocator keeps
// apart (this failed under AddressSanitizer's allocator).
TEST_F(CustomValues, EveryIdInTheMapIsDistinct) {
  OpenMap();
  for (int i = 0; i < 400; ++i) {
    LogIntValue((std::string(size_t(1 + i % 60), 'n') + std::to_string(i)).c_str(), i);
    LogMarkerValue(("m" + std::to_string(i)).c_str());
  }
  std::fflush(ChannelFile(Channel::kValueIdMap));
  const std::string map = testing::ReadFileBytes(dir_ + "/values_idmap.txt");
  std::set<uint32_t> ids;
  size_t entries = 0;
  for (const std::string& line : testing::CrlfLines(map)) {
    ++entries;
    ids.insert(uint32_t(std::stoul(line.substr(0, line.find(',')))));
  }
  EXPECT_EQ(entries, 5u + 6u + 800u);
  EXPECT_EQ(ids.size(), entries);
}

TEST_F(CustomValues, FrameBlockInGroupOrderWithScaledValues) {
  OpenMap();
  for (int i = 0; i < 3; ++i) LogMarkerValue("hit");
  LogIntValue("score", 5);
  LogIntValue("score", 9);
  LogIntValue("Score", -3);
  LogFloatValue("speed", 1.23456f);
  LogFloatValue("tiny", -0.0015f);
  LogBoolValue("alive", 2);
  LogVectorValue("pos", 1.5f, -2.25f, 0.0f);
  auto ids = Ids();
  auto id = [&](const char* n) { return std::to_string(ids.at(n)); };
  const std::string block = Block();
  EXPECT_EQ(block, "1," + id("Marker") + ",0,0\r\n2," + id("hit") + ",0,3\r\n" +
                       "1," + id("Int") + ",0,0\r\n2," + id("Score") + ",0,-3\r\n2," + id("score") + ",0,9\r\n" +
                       "1," + id("Float") + ",0,0\r\n2," + id("speed") + ",0,1234\r\n2," + id("tiny") + ",0,-1\r\n" +
                       "1," + id("Bool") + ",0,0\r\n2," + id("alive") + ",0,1\r\n" +
                       "1," + id("Vector") + ",0,0\r\n2," + id("pos") + ",0,0\r\n3,100001,0,1500\r\n" +
                       "3,100002,0,-2250\r\n3,100003,0,0\r\n");
  // Next frame: nothing logged, only the group lines; the marker count
  // starts again from zero.
  EXPECT_EQ(Block(), "1," + id("Marker") + ",0,0\r\n1," + id("Int") + ",0,0\r\n1," + id("Float") + ",0,0\r\n1," +
                         id("Bool") + ",0,0\r\n1," + id("Vector") + ",0,0\r\n");
  LogMarkerValue("hit");
  EXPECT_NE(Block().find("2," + id("hit") + ",0,1\r\n"), std::string::npos);
}

TEST_F(CustomValues, NamesAreRefusedWhenNullEmptyOrOver200Bytes) {
  OpenMap();
  const std::string name200(200, 'n'), name201(201, 'n');
  LogIntValue(nullptr, 1);
  LogIntValue("", 1);
  LogIntValue(name201.c_str(), 1);
  LogIntValue(name200.c_str(), 1);
  const auto ids = Ids();
  EXPECT_EQ(ids.size(), 12u);  // 11 fixed lines and the 200-byte name
  EXPECT_EQ(ids.count(name200), 1u);
}

TEST_F(CustomValues, LoggingBeforeTheIdMapLeavesNoTrace) {
  LogIntValue("early", 1);
  EXPECT_EQ(Block(), "");
  OpenMap();
  EXPECT_EQ(Ids().count("early"), 0u);
  EXPECT_EQ(Block().find("2,"), std::string::npos);
}

TEST_F(CustomValues, ClosedIdMapKeepsOldValuesAndIgnoresNewNames) {
  OpenMap();
  LogIntValue("kept", 1);
  const auto ids = Ids();
  CloseAllChannels();
  LogIntValue("kept", 7);
  LogIntValue("new", 8);
  const std::string block = Block();
  EXPECT_NE(block.find("2," + std::to_string(ids.at("kept")) + ",0,7\r\n"), std::string::npos);
  EXPECT_EQ(block.find(",0,8\r\n"), std::string::npos);
  // A second map, in a later session, names the values an earlier one met:
  // they keep their ids, and its records use them.
  OpenValueIdMap((dir_ + "/second.txt").c_str());
  const auto second = IdsByName(testing::ReadFileBytes(dir_ + "/second.txt"));
  EXPECT_EQ(second.at("kept"), ids.at("kept"));
  EXPECT_EQ(second.count("new"), 0u);
  EXPECT_EQ(second.at("Int"), ids.at("Int"));
  LogIntValue("kept", 9);
  EXPECT_NE(Block().find("2," + std::to_string(second.at("kept")) + ",0,9\r\n"), std::string::npos);
}

TEST_F(CustomValues, CallsOffTheMainThreadAreRefused) {
  OpenMap();
  std::thread other([] { ZYMEngineLogInt("other", 1); });
  other.join();
  EXPECT_EQ(Ids().count("other"), 0u);
}

TEST(ScaleToThousandths, TruncatesTowardZeroAndMapsUnrepresentableToMin) {
  const struct {
    float in;
    int64_t out;
  } cases[] = {
      {1.23456f, 1234},
      {-0.0015f, -1},
      {0.0f, 0},
      {-0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), INT64_MIN},
      {std::numeric_limits<float>::infinity(), INT64_MIN},
      {-std::numeric_limits<float>::infinity(), INT64_MIN},
      {9.3e15f, INT64_MIN},                        // product 9.3e18 > 2^63
      {-9.3e15f, INT64_MIN},
      {9.2e15f, int64_t(9.2e15f * 1000.0f)},       // just fits
      {std::numeric_limits<float>::max(), INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ScaleToThousandths(c.in), c.out) << c.in;
}

// With a key set the whole map is keyed, and it stays in the form its
// header announced even when the key changes while the map is open.
TEST_F(CustomValues, KeyedIdMapKeepsTheKeyItWasOpenedWith) {
  SetIdMapKey("vk");
  OpenMap();
  LogIntValue("score", 1);
  SetIdMapKey("other");
  LogIntValue("later", 2);
  SetIdMapKey(nullptr);
  LogIntValue("plain", 3);
  std::fflush(ChannelFile(Channel::kValueIdMap));
  const std::string bytes = testing::ReadFileBytes(dir_ + "/values_idmap.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x42\x01", 2));
  const auto ids = testing::IdsByName(testing::ReadIdMap(bytes, "vk"));
  EXPECT_EQ(ids.size(), 14u);
  for (const char* name : {"Marker", "Vector", "x", "AssetBundle", "score", "later", "plain"}) {
    EXPECT_EQ(ids.count(name), 1u) << name;
  }
  EXPECT_EQ(ids.at("Int"), ValueGroupId(ValueGroup::kInt));
  EXPECT_EQ(ids.at("x"), 100001u);
}

}  // namespace
}  // namespace zym
