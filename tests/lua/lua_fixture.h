// The Lua tests' fixture: the runtime named on the command line, the
// agent's exports, and a reader for the Lua call trees it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/lua/lua_runtime.h"

#include "include/zym.h"

namespace zym::testing {

// Set by main from --lua=PATH and --lua-version=N.
struct LuaTarget {
  std::string library;
  int version = 0;  // 501 for 5.1 and LuaJIT
  LuaRuntime* spinRuntime = nullptr;  // for C functions that read arguments
};
LuaTarget& Target();

// One node line of a frame block: the path of names from the root's child
// down ("f/g"), and the counters.
struct LuaNode {
  int depth = 0;
  std::string path;
  uint32_t value1 = 0, count1 = 0, value2 = 0, count2 = 0;
};

struct LuaFrame {
  int frame = -1;
  std::vector<LuaNode> nodes;
  // Sums over the lines of a path (a frame has one line per node).
  const LuaNode* Find(const std::string& path) const;
  int MaxDepth() const;
};

class LuaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Base() const { return Path("capture"); }
  // The settings export with this folder's files.
  void Settings(int32_t luaMode, bool withState = true);
  // StartProfilerOn in sample mode (1) or call-tree mode, asking for Lua.
  void Start(bool sessionCallTree = false);
  void Frame() { SetFrameAtEnd(frame_++); }
  bool Run(const std::string& text, std::string* error = nullptr);
  // The call trees written to the ".lp" file, named through the node map.
  std::vector<LuaFrame> Frames();
  std::string Read(const std::string& name) const;

  std::unique_ptr<LuaRuntime> lua_;
  std::string dir_;
  int frame_ = 0;
};

}  // namespace zym::testing
