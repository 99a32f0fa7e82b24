/*
 * Checks when the agent's output files open, close, truncate and refuse a path. The early tests
 * drive single channels: a session must be started, some channels also need managed capture, and
 * an unusable path closes the channel. The later ones point two writers at one file and expect the
 * second to be refused while the first goes on appending. AllWriters wraps the different ways of
 * opening and writing in one shape so that they can be paired, and CloseEveryWriter has to run
 * between cases because the open files are process-wide state.
 */
#include "agent/base/channels.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/control/entry.h"
#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/lua/lua_state.h"
#include "agent/screenshot/jpeg_writer.h"
#include "agent/control/session_control.h"
#include "agent/device/hardware_stats.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/instrumentation/custom_values.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

#include "include/zym.h"

namespace zym {
namespace {

class Channels : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("zym-channels"); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // A session whose guard flags are all true: sample mode on an engine
  // with marker support counts as managed capture.
  void StartManagedSession() {
    // The engine's interfaces go in before the start, because the start decides managed capture
    // from what the engine supports.
    PluginLoad(testing::EngineDouble::Instance().Interfaces());
    StartProfiler(nullptr, false, 1, false, false);
    // A fatal assertion leaves only this helper; the calling test still runs on.
    ASSERT_TRUE(Session().managedCaptureActive);
  }
  std::string dir_;
};

TEST_F(Channels, SettersBeforeStartDoNothing) {
  // No session was started, so the call must not even create the file.
  OpenChannel(Channel::kFps, Path("fps.txt").c_str());
  EXPECT_EQ(ChannelFile(Channel::kFps), nullptr);
  EXPECT_FALSE(testing::FileExists(Path("fps.txt")));
}

TEST_F(Channels, ManagedChannelsNeedManagedCapture) {
  StartProfiler(nullptr, false, 0, false, false);  // idle mode, no runtime
  for (Channel c : {Channel::kMemory, Channel::kGc, Channel::kGc2}) {
    OpenChannel(c, Path("m.txt").c_str());
    EXPECT_EQ(ChannelFile(c), nullptr);
  }
  EXPECT_FALSE(testing::FileExists(Path("m.txt")));
  // The time channel opens in the same idle session, which shows that the refusals above come from
  // the missing managed capture and not from the session.
  OpenChannel(Channel::kTime, Path("t.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kTime), nullptr);
}

TEST_F(Channels, ReopeningTheSamePathTruncatesAndAppends) {
  StartManagedSession();
  OpenChannel(Channel::kCpu, Path("cpu.txt").c_str());
  // Deliberately not flushed: the reopen has to dispose of the old handle before it truncates, or
  // a buffered #1 would turn up in the new file.
  std::fputs("#1\r\n", ChannelFile(Channel::kCpu));
  OpenChannel(Channel::kCpu, Path("cpu.txt").c_str());
  EXPECT_EQ(testing::ReadFileBytes(Path("cpu.txt")), "");
  std::fputs("#2\r\n", ChannelFile(Channel::kCpu));
  std::fflush(ChannelFile(Channel::kCpu));
  EXPECT_EQ(testing::ReadFileBytes(Path("cpu.txt")), "#2\r\n");
}

TEST_F(Channels, NullEmptyUnwritableOrOverlongPathsLeaveTheChannelClosed) {
  StartManagedSession();
  // 5000 characters exceed both the 255 bytes Linux file systems commonly allow a name and the
  // 4096 bytes of a whole path.
  const std::string overlong = dir_ + "/" + std::string(5000, 'a');
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent-dir/x/fps.txt", overlong.c_str()}) {
    // Each round starts from an open channel, so the null result below shows that the bad path
    // closed it. This open also truncates, which leaves one #30 line per round.
    OpenChannel(Channel::kFps, Path("fps.txt").c_str());
    std::fputs("#30\r\n", ChannelFile(Channel::kFps));
    // A path that cannot be opened closes the channel, whereas a path already in use by another
    // writer leaves the channel's current file in place. The line written above was not flushed
    // here, so reading it back also shows that closing flushes.
    OpenChannel(Channel::kFps, path);
    EXPECT_EQ(ChannelFile(Channel::kFps), nullptr);
    // What was written before stays.
    EXPECT_EQ(testing::ReadFileBytes(Path("fps.txt")), "#30\r\n");
  }
}

TEST_F(Channels, GcPairOpensTheFirstAndClosesTheSecond) {
  StartManagedSession();
  LogGcFile2(Path("gc.txt").c_str(), Path("gc2.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kGc), nullptr);
  EXPECT_NE(ChannelFile(Channel::kGc2), nullptr);
  // Null for the second path closes that channel, while the first is simply reopened on its own
  // file.
  LogGcFile2(Path("gc.txt").c_str(), nullptr);
  EXPECT_NE(ChannelFile(Channel::kGc), nullptr);
  EXPECT_EQ(ChannelFile(Channel::kGc2), nullptr);
}

TEST_F(Channels, ExportsRefuseCallsFromOtherThreads) {
  StartManagedSession();
  // The exports are called on another thread, and joined before the channels are read.
  std::thread other([&] {
    LogFpsFile(Path("fps.txt").c_str());
    LogMemoryFile(Path("mem.txt").c_str());
  });
  other.join();
  EXPECT_EQ(ChannelFile(Channel::kFps), nullptr);
  EXPECT_EQ(ChannelFile(Channel::kMemory), nullptr);
  // The same call from the main thread opens the file, so the thread was the only reason for the
  // refusal.
  LogFpsFile(Path("fps.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kFps), nullptr);
  LogFpsFile("");
  EXPECT_EQ(ChannelFile(Channel::kFps), nullptr);
}

// The Lua settings' two id maps; null skips one, empty closes it.
void LuaSettings(const char* typeIdMap, const char* nameIdMap) {
  LuaSettingsFromCSharp(nullptr, nullptr, 0, typeIdMap, nameIdMap, nullptr, nullptr, 0, 0, 0);
}

// An 8 × 8 grey image, whole or refused at the start.
bool WriteJpeg(const std::string& path) {
  JpegWriter jpeg;
  if (!jpeg.Start(path.c_str(), 8, 8, PixelFormat::kRGBX8)) return false;
  // Four bytes a pixel: 256 bytes in rows of 32.
  const std::vector<uint8_t> pixels(8 * 8 * 4, 128);
  return jpeg.AddRows(pixels.data(), 8 * 4, 0, 8) && jpeg.Finish();
}

// One file given to two of the agent's writers, the second time spelled
// differently: the second is refused and the first keeps the file whole.
struct Writer {
  const char* name;
  std::function<void(const std::string&)> open;
  // Appends a little and flushes it; null for writers that write only
  // when they open.
  std::function<void()> write;
  // Whether the writer now has a file open; null for those that do not
  // keep one.
  std::function<bool()> holds;
};

std::vector<Writer> AllWriters() {
  // The channel is captured by value because the returned functions outlive this call. The write
  // looks the file up each time, so it does nothing when the channel was refused.
  auto channel = [](const char* name, Channel c) {
    return Writer{name, [c](const std::string& p) { OpenChannel(c, p.c_str()); },
                  [c] {
                    if (FILE* f = ChannelFile(c)) {
                      std::fputs("line\r\n", f);
                      std::fflush(f);
                    }
                  },
                  [c] { return ChannelFile(c) != nullptr; }};
  };
  // Static, so the lambdas can use it without a capture and it keeps counting over repeated calls
  // of AllWriters. Each value name is therefore new (v0, v1 and so on), and the pair test can
  // expect every write to lengthen the file.
  static uint32_t frame = 0;
  return {
      channel("cpu", Channel::kCpu),
      channel("time", Channel::kTime),
      channel("gc", Channel::kGc),
      Writer{"node id map", [](const std::string& p) { OpenIdMapFiles(p.c_str(), nullptr); },
             [] {
               if (FILE* f = ChannelFile(Channel::kNodeIdMap)) {
                 std::fputs("1,n\r\n", f);
                 std::fflush(f);
               }
             },
             [] { return ChannelFile(Channel::kNodeIdMap) != nullptr; }},
      Writer{"sample list", [](const std::string& p) { OpenIdMapFiles(nullptr, p.c_str()); },
             [] {
               if (FILE* f = ChannelFile(Channel::kSampleIdList)) {
                 std::fputs("s\r\n", f);
                 std::fflush(f);
               }
             },
             [] { return ChannelFile(Channel::kSampleIdList) != nullptr; }},
      Writer{"value id map", [](const std::string& p) { OpenValueIdMap(p.c_str()); },
             [] {
               LogIntValue(("v" + std::to_string(frame++)).c_str(), 1);
               FlushValueIdMap();
             },
             [] { return ChannelFile(Channel::kValueIdMap) != nullptr; }},
      Writer{"hardware data", [](const std::string& p) { HardwareInit(nullptr, p.c_str(), 0); },
             [] { HardwareCheckAndWrite(++frame, 1); }, nullptr},
      Writer{"hardware id map", [](const std::string& p) { HardwareInit(p.c_str(), nullptr, 0); }, nullptr, nullptr},
      Writer{"frame id map", [](const std::string& p) { FrameIdMapFile(p.c_str()); }, nullptr, nullptr},
      Writer{"call-tree dump", [](const std::string& p) { DumpCallTree(p.c_str()); }, nullptr, nullptr},
      Writer{"second call-tree dump", [](const std::string& p) { DumpCallTree2(nullptr, p.c_str()); }, nullptr,
             nullptr},
      Writer{"totals dump", [](const std::string& p) { DumpTotalCpuGcTree(p.c_str()); }, nullptr, nullptr},
      Writer{"object map", [](const std::string& p) { DumpObjectMap(p.c_str()); }, nullptr, nullptr},
      Writer{"lua type map", [](const std::string& p) { LuaSettings(p.c_str(), nullptr); }, nullptr,
             [] { return lua::Module().typeIdMap != nullptr; }},
      Writer{"lua name map", [](const std::string& p) { LuaSettings(nullptr, p.c_str()); },
             [] {
               if (FILE* f = lua::Module().nameIdMap) {
                 std::fputs("2,n\r\n", f);
                 std::fflush(f);
               }
             },
             [] { return lua::Module().nameIdMap != nullptr; }},
      Writer{"jpeg", [](const std::string& p) { WriteJpeg(p); }, nullptr, nullptr},
  };
}

// Closes every file the writers above may hold.
void CloseEveryWriter() {
  // Three calls, since the Lua maps are held by the Lua module and the hardware files have their
  // own stop; closing the channels alone would leave paths in use for the next case.
  CloseAllChannels();
  HardwareStop();
  LuaSettings("", "");
}

TEST_F(Channels, OneFileForTwoWritersStaysWithTheFirst) {
  StartManagedSession();
  CloseEveryWriter();
  int cases = 0;
  for (const Writer& first : AllWriters()) {
    // The first writer must be able to append after the second's attempt, since that is how the
    // test sees that it still holds the file.
    if (!first.write) continue;
    for (const Writer& second : AllWriters()) {
      // A writer given its own file again reopens and truncates it, which is not a refusal.
      if (std::string(first.name) == second.name) continue;
      // Writers opened by one call: a second call replaces both files.
      const std::string pair = std::string(first.name) + "+" + second.name;
      // The reverse hardware pair needs no entry: the hardware id map has no write function and so
      // is never first.
      if (pair == "node id map+sample list" || pair == "sample list+node id map" ||
          pair == "hardware data+hardware id map") {
        continue;
      }
      const std::string dir = testing::MakeTempDir("zym-shared");
      // The folder has to exist for the sub/.. spelling below to resolve.
      ASSERT_TRUE(testing::MakeDir(dir + "/sub"));
      const std::string path = dir + "/shared.txt";
      first.open(path);
      first.write();
      const std::string before = testing::ReadFileBytes(path);
      // An empty start would make the prefix check below pass whatever the second writer did.
      ASSERT_FALSE(before.empty()) << first.name;
      second.open(dir + "/sub/.././shared.txt");
      if (second.holds) {
        EXPECT_FALSE(second.holds()) << second.name << " after " << first.name;
      }
      if (second.write) second.write();  // refused: writes nowhere
      first.write();
      const std::string after = testing::ReadFileBytes(path);
      // Growth shows that the first writer's handle still reaches this file; the unchanged prefix
      // shows that the second neither truncated nor overwrote it.
      EXPECT_GT(after.size(), before.size()) << second.name << " after " << first.name;
      EXPECT_EQ(after.substr(0, before.size()), before) << second.name << " after " << first.name;
      CloseEveryWriter();
      ++cases;
    }
  }
  // 16 writers, 8 of which can append: 8 × 15 pairs of different writers, less the 3 skipped, is
  // 117. Adding a writer or giving one a write function changes this number.
  EXPECT_EQ(cases, 117);
}

TEST_F(Channels, RefusedSetterKeepsItsFileAndAClosedFileIsFreeAgain) {
  StartManagedSession();
  OpenChannel(Channel::kCpu, Path("cpu.txt").c_str());
  OpenChannel(Channel::kTime, Path("time.txt").c_str());
  // Kept to compare handles: a refused setter must leave the very same FILE open, not reopen it.
  FILE* time = ChannelFile(Channel::kTime);
  OpenChannel(Channel::kTime, (dir_ + "//cpu.txt").c_str());
  EXPECT_EQ(ChannelFile(Channel::kTime), time);
  // Both id maps given one path: the node map keeps it.
  OpenIdMapFiles(Path("map.txt").c_str(), (dir_ + "/./map.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kNodeIdMap), nullptr);
  EXPECT_EQ(ChannelFile(Channel::kSampleIdList), nullptr);
  // The hardware id map and data file given one path: the map keeps it.
  HardwareInit(Path("hw.txt").c_str(), (dir_ + "/./hw.txt").c_str(), 0);
  HardwareCheckAndWrite(1, 1);
  HardwareStop();
  // The 12 bytes are the start of the id map's first line. Had the data file taken the path
  // instead, its own output would stand here.
  EXPECT_EQ(testing::ReadFileBytes(Path("hw.txt")).substr(0, 12), "0,Root,Root,");
  CloseAllChannels();
  // The path refused to this channel above is accepted once the CPU channel has let go of it.
  OpenChannel(Channel::kTime, Path("cpu.txt").c_str());
  EXPECT_NE(ChannelFile(Channel::kTime), nullptr);
}

// The CPU channel's file named every way a path can name it: each opener
// is refused and counted, the frames already written stay, and the
// channel's next block still lands in its own file.
TEST_F(Channels, EverySpellingOfAnOpenFileIsRefusedToEveryOpener) {
  StartManagedSession();
  const std::string cpu = Path("cpu.txt");
  OpenChannel(Channel::kCpu, cpu.c_str());
  ASSERT_TRUE(testing::MakeDir(Path("sub")));
  // A hard link is a second name with nothing in its text that leads back to cpu.txt, so comparing
  // cleaned-up paths cannot catch it; the files themselves must be compared.
  ASSERT_EQ(link(cpu.c_str(), Path("hard.txt").c_str()), 0);
  ASSERT_EQ(symlink(cpu.c_str(), Path("soft.txt").c_str()), 0);
  const std::string spellings[] = {dir_ + "//cpu.txt", dir_ + "/./cpu.txt", dir_ + "/sub/../cpu.txt",
                                   Path("hard.txt"), Path("soft.txt")};
  const std::pair<const char*, std::function<void(const char*)>> openers[] = {
      {"DumpTotalCpuGcTree", [](const char* p) { DumpTotalCpuGcTree(p); }},
      {"DumpCallTree", [](const char* p) { DumpCallTree(p); }},
      {"DumpCallTree2", [](const char* p) { DumpCallTree2(nullptr, p); }},
      {"DumpObjectMap", [](const char* p) { DumpObjectMap(p); }},
      {"Lua type map", [](const char* p) { LuaSettings(p, nullptr); }},
      {"Lua name map", [](const char* p) { LuaSettings(nullptr, p); }},
      {"JPEG", [](const char* p) { EXPECT_FALSE(WriteJpeg(p)); }},
      {"FrameIdMapFile", [](const char* p) { FrameIdMapFile(p); }},
      {"HardwareInit", [](const char* p) { HardwareInit(p, p, 0); }},
      {"LogTimeFile", [](const char* p) { LogTimeFile(p); }},
  };
  int frame = 0;
  for (const auto& [name, open] : openers) {
    for (const std::string& spelling : spellings) {
      // Flushed before the read, so that the bytes compared are on disk and a truncation by the
      // opener would show.
      std::fprintf(ChannelFile(Channel::kCpu), "#%d\r\n", frame++);
      std::fflush(ChannelFile(Channel::kCpu));
      const std::string before = testing::ReadFileBytes(cpu);
      const uint64_t refused = DropCount(DropCause::kFileInUse);
      open(spelling.c_str());
      EXPECT_EQ(testing::ReadFileBytes(cpu), before) << name << " " << spelling;
      // At least one, because HardwareInit is given the path for both of its files and may count
      // two refusals.
      EXPECT_GE(DropCount(DropCause::kFileInUse), refused + 1) << name << " " << spelling;
      // This closes the CPU channel too, so it is reopened and its earlier lines are put back.
      // After 10 openers with 5 spellings each, the file holds #0 to #49.
      CloseEveryWriter();
      OpenChannel(Channel::kCpu, cpu.c_str());
      // The channel reopened truncates: start each case from its frames.
      std::fputs(before.c_str(), ChannelFile(Channel::kCpu));
    }
  }
  std::fputs("#last\r\n", ChannelFile(Channel::kCpu));
  std::fflush(ChannelFile(Channel::kCpu));
  // The marker is 7 bytes long with its CR and LF.
  EXPECT_EQ(testing::ReadFileBytes(cpu).substr(testing::ReadFileBytes(cpu).size() - 7), "#last\r\n");
}

}  // namespace
}  // namespace zym
