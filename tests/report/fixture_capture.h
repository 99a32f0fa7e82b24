// Writes small capture folders holding every file kind the reader knows, in
// the agent's exact formats, so that tests can break one file at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zym::report::testing {

struct FixtureNode {
  uint32_t depth, node, key, us, calls;
};

class FixtureCapture {
 public:
  // frames 0..frames-1; every frame's tree is the same small tree, with
  // frame 2 slower (its "Physics.Simulate" takes 5 ms more).
  explicit FixtureCapture(int frames = 4, std::optional<std::string> key = std::nullopt);

  // The folder's files: name -> bytes. Tests edit them before Write.
  std::map<std::string, std::string> files;
  // A Lua call-tree channel (".lp", all four counters) for the same frames;
  // not in files, as a Lua run writes it in place of cpu.txt.
  std::string luaTree;

  // Writes the files into a new temporary folder and returns its path.
  std::string Write() const;

  static std::string KeyedMap(const std::string& key, const std::vector<std::pair<uint32_t, std::string>>& entries);
  static std::string PlainMap(const std::vector<std::pair<uint32_t, std::string>>& entries, const char* end = "\r\n");
  // The line number (from 1) of the first line of a file that equals text.
  int LineOf(const std::string& file, const std::string& text) const;
};

}  // namespace zym::report::testing
