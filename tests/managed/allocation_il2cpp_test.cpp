// Allocation tracking on the IL2CPP double, through the built agent: the
// runtime's frame walk gives the paths (innermost frame first), objects are
// counted once under them, and the census names their classes; IL2CPP has
// no liveness service, so a collection sweeps nothing.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/agent_loader.h"
#include "testing/capture_files.h"
#include "testing/zym_api.h"
#include "tests/managed/fresh_library.h"

namespace zym::testing {
namespace {

class Il2cppAllocations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.ok());
    ASSERT_TRUE(lib_.ok());
    ASSERT_TRUE(lib_.Bind("double_class", klass_));
    ASSERT_TRUE(lib_.Bind("double_method", method_));
    ASSERT_TRUE(lib_.Bind("double_push_frame", push_));
    ASSERT_TRUE(lib_.Bind("double_pop_frame", pop_));
    ASSERT_TRUE(lib_.Bind("double_allocate", allocate_));
    ASSERT_TRUE(lib_.Bind("double_collect", collect_));
    ASSERT_TRUE(lib_.Bind("double_count", count_));
    dir_ = MakeTempDir("zym-il2cpp-alloc");
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // A GC channel block's nodes as name paths -> "bytes/objects".
  std::map<std::string, std::string> Block(int frame) {
    std::map<std::string, std::string> names;
    for (const std::string& line : CrlfLines(ReadFileBytes(Path("nodes.txt")))) {
      const size_t comma = line.find(',');
      if (comma != std::string::npos) names[line.substr(0, comma)] = line.substr(comma + 1);
    }
    std::map<std::string, std::string> out;
    std::vector<std::string> stack;
    bool in = false;
    for (const std::string& line : CrlfLines(ReadFileBytes(Path("gc.txt")))) {
      if (!line.empty() && line[0] == '#') {
        in = std::stoi(line.substr(1)) == frame;
        continue;
      }
      if (!in || line.empty()) continue;
      std::vector<std::string> f;
      std::stringstream s(line);
      for (std::string field; std::getline(s, field, ',');) f.push_back(field);
      const size_t depth = size_t(std::stoi(f[0]));
      if (depth == 0) continue;
      stack.resize(depth - 1);
      stack.push_back(names.count(f[2]) != 0 ? names[f[2]] : "?" + f[2]);
      std::string path;
      for (const std::string& p : stack) path += (path.empty() ? "" : "/") + p;
      out[path] = f[3] + "/" + f[4];
    }
    return out;
  }

  LoadedAgent agent_{FreshLibraryPath(ZYM_AGENT_FILE)};
  const ZymApi& a_ = agent_.api();
  const std::string path_ = FreshLibraryPath(ZYM_IL2CPP_DOUBLE_FILE);
  LoadedLibrary lib_{path_};
  void* (*klass_)(const char*, const char*) = nullptr;
  void* (*method_)(void*, const char*) = nullptr;
  void (*push_)(void*) = nullptr;
  void (*pop_)() = nullptr;
  void (*allocate_)(void*, void*) = nullptr;
  void (*collect_)(int) = nullptr;
  int (*count_)(const char*) = nullptr;
  std::string dir_;
};

TEST_F(Il2cppAllocations, TheFrameWalkGivesThePathsAndTheCensusNamesTheClasses) {
  ASSERT_TRUE(a_.StartProfilerOn(path_.c_str(), true, false, true, nullptr, false));
  EXPECT_EQ(count_("allocation"), 1);
  // IL2CPP delivers only flagged events: allocations and collections.
  EXPECT_EQ(count_("events"), 0x180);
  a_.LogGcFile(Path("gc.txt").c_str());
  a_.IdMapFile(Path("nodes.txt").c_str(), Path("samples.txt").c_str());
  void* player = klass_("Game", "Player");
  void* bullet = klass_("Game", "Bullet");
  void* update = method_(player, "Update");
  void* fire = method_(player, "Fire");
  static char objects[3][64];
  push_(update);
  push_(fire);
  allocate_(objects[0], bullet);
  allocate_(objects[1], bullet);
  allocate_(objects[0], bullet);  // the same object again
  pop_();
  allocate_(objects[2], player);
  pop_();
  a_.SetFrameAtEnd(0);
  // The census collects first (the double's collection, events 0 to 9).
  a_.DumpObjectMap(Path("census.txt").c_str());
  collect_(0);
  a_.SetFrameAtEnd(1);
  a_.StopProfiling();
  EXPECT_EQ(count_("events"), 0);  // switched off with the session

  auto frame = Block(0);
  EXPECT_EQ(frame["Game.Player:Update/Game.Player:Fire"], "64/2");  // the double's objects are 32 bytes
  EXPECT_EQ(frame["Game.Player:Update"], "32/1");
  const std::vector<std::string> census = CrlfLines(ReadFileBytes(Path("census.txt")));
  ASSERT_GE(census.size(), 3u);
  EXPECT_EQ(census[0], "#0");
  auto lineFor = [&](const std::string& klass) {
    for (const std::string& l : census)
      if (l.find("," + klass + ",") != std::string::npos) return l.substr(l.find(',') + 1);
    return std::string("none");
  };
  // Nothing is swept without liveness: all three still listed.
  EXPECT_EQ(lineFor("Bullet"), "Bullet,64,2");
  EXPECT_EQ(lineFor("Player"), "Player,32,1");
  EXPECT_EQ(count_("stranger"), 0);
}

}  // namespace
}  // namespace zym::testing
