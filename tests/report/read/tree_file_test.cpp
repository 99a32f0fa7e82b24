// The call-tree reader against a plain reference parse: blocks that
// repeat the previous block's lines (read straight from the buffer) and
// blocks that change in the middle, with two or four counters, give the
// same lines, parents and line numbers as reading each line on its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "report/read/channel_files.h"

namespace zym::report {
namespace {

struct Written {
  std::string text;
  std::vector<TreeBlock> blocks;  // as a plain parse gives them
};

// Blocks of a tree that changes now and then, as frames do.
Written Generate(uint32_t seed, bool allCounters) {
  std::mt19937 rng(seed);
  Written w;
  std::vector<std::pair<uint32_t, uint32_t>> shape = {{0, 100}};  // depth, node
  uint64_t line = 0;
  for (int frame = 0; frame < 200; ++frame) {
    if (frame == 0 || rng() % 4 == 0) {
      // Change the shape: insert or drop a node below the root.
      const size_t at = 1 + rng() % shape.size();
      if (rng() % 3 != 0 || shape.size() < 3) {
        const uint32_t depth = at == 1 ? 1 : 1 + rng() % (shape[at - 1].first + 1);
        shape.insert(shape.begin() + static_cast<long>(at), {depth, 1000 + static_cast<uint32_t>(rng() % 100000)});
      } else if (at < shape.size() && (at + 1 >= shape.size() || shape[at + 1].first <= shape[at].first)) {
        shape.erase(shape.begin() + static_cast<long>(at));
      }
      // No level skipped below any node.
      for (size_t i = 1; i < shape.size(); ++i) shape[i].first = std::min(shape[i].first, shape[i - 1].first + 1);
    }
    w.text += "#" + std::to_string(frame) + "\r\n";
    TreeBlock b;
    b.frame = frame;
    b.headerLine = ++line;
    std::vector<int32_t> stack;
    for (const auto& [depth, node] : shape) {
      TreeLine t;
      t.depth = depth;
      t.node = node;
      t.key = node * 7;
      t.value1 = rng() % (rng() % 2 ? 100 : 100000000);
      t.count1 = rng() % 50;
      t.allCounters = allCounters;
      if (allCounters) {
        t.value2 = rng() % 1000;
        t.count2 = rng() % 3;
      }
      stack.resize(depth);
      t.parent = depth == 0 ? -1 : stack.back();
      stack.push_back(static_cast<int32_t>(b.lines.size()));
      t.line = ++line;
      std::ostringstream s;
      s << t.depth << ',' << t.node << ',' << t.key << ',' << t.value1 << ',' << t.count1;
      if (allCounters) s << ',' << t.value2 << ',' << t.count2;
      w.text += s.str() + "\r\n";
      b.lines.push_back(t);
    }
    w.blocks.push_back(b);
  }
  return w;
}

TEST(ReportTreeFile, RepeatedAndChangedBlocksReadAsAPlainParse) {
  const std::string dir = std::filesystem::temp_directory_path() / ("zym_tree_file_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (bool all : {false, true}) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(std::to_string(seed) + (all ? " four counters" : " two counters"));
      const Written w = Generate(seed, all);
      const std::string path = dir + "/cpu.txt";
      std::ofstream(path, std::ios::binary) << w.text;
      Problems problems;
      std::vector<TreeBlock> read;
      const FileSeen seen = ReadTreeFile(path, "cpu.txt", {}, &problems, [&](const TreeBlock& b) { read.push_back(b); });
      EXPECT_TRUE(problems.empty()) << problems.Lines()[0];
      EXPECT_EQ(seen.blockFrames.size(), w.blocks.size());
      ASSERT_EQ(read.size(), w.blocks.size());
      for (size_t b = 0; b < read.size(); ++b) {
        ASSERT_EQ(read[b].lines.size(), w.blocks[b].lines.size()) << "block " << b;
        EXPECT_EQ(read[b].headerLine, w.blocks[b].headerLine);
        for (size_t i = 0; i < read[b].lines.size(); ++i) {
          const TreeLine &x = read[b].lines[i], &y = w.blocks[b].lines[i];
          ASSERT_TRUE(x.depth == y.depth && x.node == y.node && x.key == y.key && x.value1 == y.value1 &&
                      x.count1 == y.count1 && x.value2 == y.value2 && x.count2 == y.count2 &&
                      x.allCounters == y.allCounters && x.parent == y.parent && x.line == y.line)
              << "block " << b << " line " << i << ": read line " << x.line << " depth " << x.depth << " node "
              << x.node << " value " << x.value1 << " parent " << x.parent << ", want line " << y.line << " value "
              << y.value1 << " parent " << y.parent;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zym::report
