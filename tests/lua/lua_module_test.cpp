// The Lua module on a real runtime: binding and version detection, the
// settings and their files, the heap record and the module's life cycle.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "agent/lua/lua_state.h"
#include "testing/agent_loader.h"
#include "testing/capture_files.h"
#include "tests/lua/lua_fixture.h"

namespace zym::testing {
namespace {

using ModuleTest = LuaTest;

TEST_F(ModuleTest, BindsByFullPathAndDetectsTheVersion) {
  Settings(2);
  Start();
  const lua::ModuleState& m = lua::Module();
  EXPECT_TRUE(m.running);
  EXPECT_EQ(m.binding.version, Target().version);
  EXPECT_NE(m.binding.api.sethook, nullptr);
  // 5.4's lua_version returns the number itself: it must never be called
  // through the pointer form.
  EXPECT_EQ(m.binding.api.version == nullptr, Target().version == 504 || lua::Resolved(lua::Fn::kVersion) == nullptr);
  // A second start binds again and detects the same.
  StopProfiling();
  Start();
  EXPECT_TRUE(m.running);
  EXPECT_EQ(m.binding.version, Target().version);
}

TEST_F(ModuleTest, HeapRecordOnEveryThirtiethFrameOnly) {
  Settings(2);
  Start();
  ASSERT_TRUE(Run("keep = {} for i = 1, 5000 do keep[i] = {i} end"));
  for (int f = 0; f <= 61; ++f) Frame();
  StopProfiling();
  const std::string lu = Read("capture.lu");
  // Frames 0, 30 and 60; each a "\r\n" frame line and a bare "\n" record.
  std::vector<std::string> frames;
  size_t at = 0;
  int records = 0;
  while ((at = lu.find('#', at)) != std::string::npos) {
    const size_t crlf = lu.find("\r\n", at);
    ASSERT_NE(crlf, std::string::npos);
    frames.push_back(lu.substr(at + 1, crlf - at - 1));
    const size_t lf = lu.find('\n', crlf + 2);
    ASSERT_NE(lf, std::string::npos);
    const std::string record = lu.substr(crlf + 2, lf - crlf - 2);
    EXPECT_EQ(record.rfind("1,1100,0,", 0), 0u) << record;
    EXPECT_EQ(record.find('\r'), std::string::npos);
    EXPECT_GT(std::stoi(record.substr(9)), 100) << "5000 tables are more than 100 KB";
    ++records;
    at = lf;
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"0", "30", "60"}));
  EXPECT_EQ(records, 3);
}

TEST_F(ModuleTest, TypeIdMapPlainAndKeyed) {
  Settings(2);
  EXPECT_EQ(Read("types.txt"),
            "0,Root\r\n1100,Memory\r\n2000,key\r\n100,unused0\r\n101,table\r\n102,function\r\n103,unused3\r\n"
            "104,thread\r\n105,userdata\r\n");
  MarkStartTime("k3y");
  Settings(2);
  const std::string keyed = Read("types.txt");
  ASSERT_GE(keyed.size(), 2u);
  EXPECT_EQ(keyed.substr(0, 2), std::string("\x42\x01", 2));
  // Nine entries: id (4 bytes), length (2), the name scrambled with the key.
  const uint32_t ids[] = {0, 1100, 2000, 100, 101, 102, 103, 104, 105};
  const char* names[] = {"Root", "Memory", "key", "unused0", "table", "function", "unused3", "thread", "userdata"};
  size_t at = 2;
  for (int i = 0; i < 9; ++i) {
    ASSERT_LE(at + 6, keyed.size());
    const auto* b = reinterpret_cast<const unsigned char*>(keyed.data() + at);
    EXPECT_EQ(uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24), ids[i]);
    const size_t length = size_t(b[4] | b[5] << 8);
    ASSERT_EQ(length, std::strlen(names[i]));
    std::string plain;
    for (size_t j = 0; j < length; ++j) plain += char(keyed[at + 6 + j] ^ "k3y"[j % 3]);
    EXPECT_EQ(plain, names[i]);
    at += 6 + length;
  }
  EXPECT_EQ(at, keyed.size());
  // The node map is opened with the keyed header; the object and memory
  // files exist; the detailed-only files do not.
  StopProfiling();
  EXPECT_EQ(Read("nodes.txt"), std::string("\x42\x01", 2));
  EXPECT_TRUE(FileExists(Base() + ".lo"));
  EXPECT_TRUE(FileExists(Base() + ".lu"));
  EXPECT_TRUE(FileExists(Base() + ".lp"));
  EXPECT_FALSE(FileExists(Base() + ".lr"));
  EXPECT_FALSE(FileExists(Base() + ".lc"));
}

TEST_F(ModuleTest, DetailedSettingsOpenTheirFiles) {
  LuaSettingsFromCSharp(Target().library.c_str(), lua_->state(), 2, nullptr, nullptr, nullptr, Base().c_str(), 1, 1,
                        10);
  EXPECT_TRUE(FileExists(Base() + ".lr"));
  EXPECT_TRUE(FileExists(Base() + ".ln"));
  EXPECT_TRUE(FileExists(Base() + ".lc"));
  EXPECT_EQ(FileSize(Base() + ".lc"), 0);
}

// The settings' mode, and whether a run records Lua calls at all.
TEST_F(ModuleTest, LuaModeMapping) {
  const struct {
    int32_t given;
    int32_t stored;
  } kCases[] = {{2, 65535}, {1, 1}, {3, 0}, {0, 0}, {-1, 0}, {65535, 0}};
  for (const auto& c : kCases) {
    Settings(c.given);
    EXPECT_EQ(lua::Module().mode, c.stored) << c.given;
  }
  // Mode 0 binds and runs but installs no hook: the script leaves no node.
  Settings(0);
  Start();
  EXPECT_TRUE(lua::Module().running);
  ASSERT_TRUE(Run("function f() end f() f()"));
  Frame();
  for (const LuaFrame& fr : Frames()) EXPECT_TRUE(fr.nodes.empty() || fr.Find("f@game.lua:1") == nullptr);
}

TEST_F(ModuleTest, NullStateInALaterCallKeepsTheFirst) {
  Settings(2);
  Settings(2, false);
  EXPECT_EQ(lua::Module().mainState, lua_->state());
  ChangeLuaMainState(nullptr);  // refused: the heap record needs a state
  EXPECT_EQ(lua::Module().mainState, lua_->state());
}

// Libraries the module must refuse without crashing, and settings with
// nothing in them.
TEST_F(ModuleTest, RefusesWhatIsNotALuaLibrary) {
  const std::string notLua = ExecutableDir() + "/" + ZYM_AGENT_FILE;
  const std::string missing = dir_ + "/no-such-lua.so";
  for (const std::string& path : {notLua, missing}) {
    LuaSettingsFromCSharp(path.c_str(), lua_->state(), 2, nullptr, nullptr, nullptr, Base().c_str(), 0, 1, 0);
    Start();
    EXPECT_FALSE(lua::Module().running) << path;
    ASSERT_TRUE(Run("function f() end f()"));
    Frame();
    StopProfiling();
    EXPECT_EQ(Read("capture.lu"), "") << path;
  }
  // Everything null but the base path; then even that.
  LuaSettingsFromCSharp(nullptr, nullptr, 2, nullptr, nullptr, nullptr, Base().c_str(), 0, 0, -3);
  LuaSettingsFromCSharp(nullptr, nullptr, 2, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
  Start();
  Frame();
}

TEST_F(ModuleTest, FrameEndOutsideARunWritesNothing) {
  Settings(2);
  // Started without Lua: the frame end reaches the module, which is not running.
  StartProfilerOn(nullptr, false, 1, false, nullptr, false);
  SetFrameAtEnd(0);
  StopProfiling();
  EXPECT_EQ(Read("capture.lu"), "");
  // After Stop nothing more either.
  Settings(2);
  Start();
  SetFrameAtEnd(30);
  StopProfiling();
  const std::string once = Read("capture.lu");
  EXPECT_NE(once, "");
  StartProfilerOn(nullptr, false, 1, false, nullptr, false);
  SetFrameAtEnd(60);
  StopProfiling();
  EXPECT_EQ(Read("capture.lu"), once);
}

TEST(AutoSnapshot, Cadence) {
  const struct {
    bool on;
    int32_t interval;
    int32_t frame;
    bool due;
  } kCases[] = {
      {true, 10, 0, true},          {true, 10, 1000, true},       {true, 10, 2000, true},
      {true, 10, 999, false},       {true, 10, 1500, false},      {false, 10, 1000, false},
      {true, 1, 100, true},         {true, 1, 150, false},        {true, 0, 0, false},
      {true, -3, 300, false},       {true, INT32_MAX, 0, true},   {true, INT32_MAX, INT32_MAX, false},
  };
  for (const auto& c : kCases) {
    lua::ModuleState m;
    m.autoSnapshot = c.on;
    m.autoSnapshotInterval = c.interval;
    EXPECT_EQ(lua::AutoSnapshotDue(m, c.frame), c.due) << c.interval << " " << c.frame;
  }
}

// With Lua mode 0 a new main state is only stored: it gets no hook.
TEST_F(ModuleTest, ChangeLuaMainStateInModeZeroOnlyReplaces) {
  LuaState* second = lua_->NewState();
  ASSERT_TRUE(lua_->Run("function f()" " for i = 1, 3000 do end " "end", "second.lua", second));
  Settings(0);
  Start();
  ChangeLuaMainState(second);
  EXPECT_EQ(lua::Module().mainState, second);
  ASSERT_TRUE(lua_->Call("f", second));
  Frame();
  for (const LuaFrame& fr : Frames()) EXPECT_TRUE(fr.nodes.empty());
}

// The exports refuse other threads once the session knows the main thread.
TEST_F(ModuleTest, OtherThreadsAreRefused) {
  Settings(2);
  Start();
  LuaState* second = lua_->NewState();
  std::thread([&] {
    LuaSettingsFromCSharp(Target().library.c_str(), second, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, 10);
    ChangeLuaMainState(second);
    AddLuaMarker();
  }).join();
  EXPECT_EQ(lua::Module().mode, 65535);
  EXPECT_EQ(lua::Module().mainState, lua_->state());
}

}  // namespace
}  // namespace zym::testing

namespace zym::testing {
namespace {

// A null path in the Lua settings skips its file: the id maps that
// IdMapFile opened stay open and go on naming the nodes.
TEST_F(ModuleTest, NullNodeMapPathSkipsTheIdMaps) {
  ASSERT_TRUE(Run("function leaf() for i = 1, 400000 do end end function frame() leaf() end"));
  Settings(1);
  Start();
  IdMapFile(Path("nodes.txt").c_str(), Path("samples.txt").c_str());
  LuaSettingsFromCSharp(Target().library.c_str(), lua_->state(), 1, nullptr, nullptr, nullptr, nullptr, 0, 0, 10);
  ASSERT_TRUE(lua_->Call("frame"));
  Frame();
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].Find("unknown@game.lua:1/leaf@game.lua:1"), nullptr);
  EXPECT_EQ(CrlfLines(Read("samples.txt")).size(), 2u);
}

}  // namespace
}  // namespace zym::testing
