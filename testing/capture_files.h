// Files and folders for tests and the simulated game.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zym::testing {

// A new empty folder under the system's temporary folder, removed with what
// it holds when the process exits normally (kept if ZYM_KEEP_TEST_FILES is set).
std::string MakeTempDir(const std::string& prefix);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Names of the regular files in a folder, sorted.
std::vector<std::string> ListFiles(const std::string& dir);
long long FileSize(const std::string& path);
bool MakeDir(const std::string& path);

// Splits text into lines at "\r\n".
std::vector<std::string> CrlfLines(const std::string& text);

// The lines of a file the agent's background writer is writing, read once
// it has at least `lines` of them or after a few seconds: the writer takes
// a frame within milliseconds of its end, not at once.
std::vector<std::string> CrlfLinesOnceWritten(const std::string& path, size_t lines);

// The capture reader every test uses.

// An id map's entries, id -> name, in either form: plain "id,name" lines,
// or the keyed form (two-byte header, then id, length and the name XORed
// with key) when the bytes begin with the header. A malformed entry ends
// the map.
std::map<uint32_t, std::string> ReadIdMap(const std::string& bytes, const std::string& key = "");
// The same map as name -> id (the last id of a repeated name).
std::map<std::string, uint32_t> IdsByName(const std::map<uint32_t, std::string>& map);

// A file's frame blocks: each "#<frame>" line and the lines up to the next.
struct FrameBlock {
  int frame = 0;
  std::vector<std::string> lines;
};
std::vector<FrameBlock> ReadFrameBlocks(const std::string& text);

// One line of a call-tree block: depth, node number, short key,
// exclusive microseconds, calls.
struct TreeLine {
  int depth = 0;
  uint32_t node = 0;
  uint32_t key = 0;
  uint32_t micros = 0;
  uint32_t calls = 0;
};
// False for a line that is not one.
bool ParseTreeLine(const std::string& line, TreeLine* out);

}  // namespace zym::testing
