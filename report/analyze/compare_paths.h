// A capture's call tree read frame by frame as node paths (the names from
// the root down, joined with '/'), so that the same place in the tree
// matches across captures whatever its node numbers. Shared by compare and
// table; one pass over the tree file, memory bounded by the paths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/analyze/capture.h"
#include "report/analyze/filters.h"

namespace zym::report {

// A path is its parent's path and one more name, so each is kept once
// whatever the depth: memory grows with the paths, not with their length.
struct PathInfo {
  static constexpr uint32_t kNoParent = UINT32_MAX;
  uint32_t parent = kNoParent;  // index of the parent path; kNoParent under the root
  std::string name;             // the last name: "Drawing"
  uint32_t depth = 0;           // 1 for a child of the root
  bool kept = true;             // passes the name and depth filters
};

// The path's text, "PlayerLoop/Camera.Render/Drawing". With atMost, a
// longer one is cut at its front to "..." and its last atMost - 3 bytes.
std::string PathText(const std::vector<PathInfo>& paths, uint32_t path, size_t atMost = SIZE_MAX);
// Whether the path's text is text, without building it.
bool PathIs(const std::vector<PathInfo>& paths, uint32_t path, std::string_view text);
// Whether ancestor is the path itself or one of its ancestors.
bool PathUnder(const std::vector<PathInfo>& paths, uint32_t path, uint32_t ancestor);
// The (parent, name) key that finds a path among its siblings.
std::string SiblingKey(uint32_t parent, const std::string& name);

// One path's totals in one frame, over every block (thread context) of it.
struct PathFrame {
  uint32_t path = 0;  // index into PathReader::paths()
  uint64_t exclusive = 0, inclusive = 0, calls = 0;
};

// Where a capture's main tree is: cpu.txt, else the Lua call tree (".lp"),
// as the capture reader chooses; "" when there is none.
std::string MainTreeFile(const std::string& dir);

// Names as the capture reader gives them: the node id map read the same way.
IdMap ReadNodeNames(const std::string& dir, const CaptureOptions& options, Problems* problems);

class PathReader {
 public:
  using FrameSink = std::function<void(int32_t frame, const std::vector<PathFrame>& nodes)>;

  PathReader(const IdMap& names, const Filters& filters) : names_(names), filters_(filters) {}

  // Reads the tree file; for each frame the filters keep, hands on its
  // paths in the order the frame first wrote them (parents before
  // children). The root is not a path. Lines the file's reader rejects are
  // left out (the capture's check reports them).
  // Problems the file's reader finds go to problems when given.
  void Read(const std::string& path, const std::string& shown, const FrameSink& sink, Problems* problems = nullptr);

  // Called with each block's total time (every line, the root's too), for
  // frames outside the filters as well.
  void SetFrameTotals(std::function<void(int32_t frame, uint64_t us)> totals) { totals_ = std::move(totals); }

  const std::vector<PathInfo>& paths() const { return paths_; }
  // The paths, taken out once the file is read.
  std::vector<PathInfo> TakePaths() { return std::move(paths_); }
  uint64_t framesRead() const { return framesRead_; }
  // A line whose measure is the time: Lua call trees keep it in value2.
  static uint32_t Measure(const TreeLine& line) { return line.allCounters ? line.value2 : line.value1; }

 private:
  uint32_t PathOf(const TreeLine& line, const std::vector<uint32_t>& lineNodes);
  void AddBlock(const TreeBlock& block);
  void Flush(const FrameSink& sink);

  static constexpr uint32_t kRoot = UINT32_MAX;
  const IdMap& names_;
  Filters filters_;
  std::function<void(int32_t, uint64_t)> totals_;
  std::vector<PathInfo> paths_;
  std::unordered_map<std::string, uint32_t> byPath_;  // SiblingKey -> path
  std::unordered_map<uint32_t, uint32_t> byNode_;  // node number -> path
  std::vector<uint32_t> previousNodes_, previousPaths_;
  std::vector<uint32_t> linePaths_;
  std::vector<uint64_t> inclusive_;
  // The frame being gathered: per path its slot in frame_, or -1.
  std::vector<int32_t> slot_;
  std::vector<PathFrame> frame_;
  int32_t currentFrame_ = 0;
  bool inFrame_ = false;
  uint64_t framesRead_ = 0;
};

}  // namespace zym::report
