/*
 * Gives each Lua test its own runtime and temporary folder, and turns the profiler's text output
 * back into trees of named nodes. main stores the library and version from the command line in one
 * process-wide target, which SetUp checks before a test body runs. A test then hands over
 * settings, starts profiling, runs Lua and marks frame ends. Frames stops the run, loads the map
 * from ids to names, and rebuilds paths from the depth and order of the lines.
 */
#include "tests/lua/lua_fixture.h"

#include <cstring>

#include "testing/agent_loader.h"
#include "testing/capture_files.h"

namespace zym::testing {

constexpr int kMaxPathDepth = 256;

LuaTarget& Target() {
  static LuaTarget target;
  return target;
}

// Returns the first match, or null. The pointer refers into nodes, so it lasts only as long as
// this frame's vector. Nodes deeper than kMaxPathDepth have an empty path and can't be found by
// name.
const LuaNode* LuaFrame::Find(const std::string& path) const {
  for (const LuaNode& n : nodes) {
    if (n.path == path) return &n;
  }
  return nullptr;
}

int LuaFrame::MaxDepth() const {
  int d = 0;
  for (const LuaNode& n : nodes) d = std::max(d, n.depth);
  return d;
}

void LuaTest::SetUp() {
  ASSERT_FALSE(Target().library.empty()) << "run with --lua=PATH --lua-version=N";
  lua_ = std::make_unique<LuaRuntime>(Target().library);
  ASSERT_TRUE(lua_->ok()) << Target().library;
  ASSERT_EQ(lua_->version(), Target().version);
  // The agent's process-wide state (frame index, Lua module, snapshot
  // names) was put back before the test by the linked agent reset.
  dir_ = MakeTempDir("zym-lua");
}

// Profiling stops first, while the runtime it was watching still exists.
void LuaTest::TearDown() {
  StopProfiling();
  lua_.reset();
}

void LuaTest::Settings(int32_t luaMode, bool withState) {
  LuaSettingsFromCSharp(Target().library.c_str(), withState ? lua_->state() : nullptr, luaMode,
                        Path("types.txt").c_str(), Path("names.txt").c_str(), Path("nodes.txt").c_str(),
                        Base().c_str(), 0, 0, 10);
}

void LuaTest::Start(bool sessionCallTree) { StartProfilerOn(nullptr, sessionCallTree, 1, false, nullptr, true); }

bool LuaTest::Run(const std::string& text, std::string* error) {
  std::string message;
  const bool ok = lua_->Run(text, "game.lua", nullptr, &message);
  if (error != nullptr) *error = message;
  return ok;
}

std::string LuaTest::Read(const std::string& name) const { return ReadFileBytes(Path(name)); }

std::vector<LuaFrame> LuaTest::Frames() {
  StopProfiling();  // waits for the last dump and closes the files
  std::map<std::string, std::string> names;
  for (const std::string& line : CrlfLines(Read("nodes.txt"))) {
    // Splits at the first comma only, so a name that contains commas stays whole.
    const size_t comma = line.find(',');
    if (comma != std::string::npos) names[line.substr(0, comma)] = line.substr(comma + 1);
  }
  std::vector<LuaFrame> frames;
  std::vector<std::string> stack;
  for (const std::string& line : CrlfLines(Read("capture.lp"))) {
    if (line.empty()) continue;
    // A line such as "#12" opens frame 12; clearing the stack keeps names of the previous frame
    // out of its paths.
    if (line[0] == '#') {
      frames.emplace_back();
      frames.back().frame = std::stoi(line.substr(1));
      stack.clear();
      continue;
    }
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1) {
      f.push_back(line.substr(at, comma - at));
    }
    f.push_back(line.substr(at));
    if (f.size() != 5 && f.size() != 7) {
      ADD_FAILURE() << "bad line: " << line;
      continue;
    }
    if (frames.empty()) continue;
    LuaNode n;
    n.depth = std::stoi(f[0]);
    if (n.depth == 0) continue;  // the root
    auto it = names.find(f[2]);
    const std::string name = it != names.end() ? it->second : "?" + f[2];
    // Paths of very deep nodes are left empty: their text would grow with
    // the square of the depth.
    if (n.depth <= kMaxPathDepth) {
      // Lines come parent first, so cutting the stack to depth - 1 leaves just the ancestors. With
      // a, b, c on the stack, a line of depth 2 named d keeps a and gives "a/d".
      stack.resize(size_t(n.depth - 1));
      stack.push_back(name);
      for (size_t i = 0; i < stack.size(); ++i) n.path += (i ? "/" : "") + stack[i];
    }
    n.value1 = uint32_t(std::stoul(f[3]));
    n.count1 = uint32_t(std::stoul(f[4]));
    if (f.size() == 7) {
      n.value2 = uint32_t(std::stoul(f[5]));
      n.count2 = uint32_t(std::stoul(f[6]));
    }
    frames.back().nodes.push_back(n);
  }
  return frames;
}

}  // namespace zym::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--lua=", 6) == 0) {
      // A bare file name lies beside the tests, where the build puts it.
      const std::string path = argv[i] + 6;
      zym::testing::Target().library =
          path.find_first_of("/\\") == std::string::npos ? zym::testing::ExecutableDir() + "/" + path : path;
    }
    // The "--lua=" test above can't match this option, since the sixth character here is '-' and
    // not '='.
    if (std::strncmp(argv[i], "--lua-version=", 14) == 0) zym::testing::Target().version = std::atoi(argv[i] + 14);
  }
  return RUN_ALL_TESTS();
}
