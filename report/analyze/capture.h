// A capture folder read into what a reader needs: the frames, the call trees
// aggregated per node (bounded by the number of nodes, not the number of
// frames), value series thinned to a bounded number of points, the Lua
// snapshots, the census and the screenshots, and every problem found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/read/channel_files.h"
#include "report/analyze/filters.h"
#include "report/read/id_map.h"
#include "report/read/problems.h"

namespace zym::report {

// File names inside a capture folder.
namespace files {
inline constexpr const char* kTime = "time.txt";
inline constexpr const char* kFps = "fps.txt";
inline constexpr const char* kGraphics = "graphics.txt";
inline constexpr const char* kMemory = "memory.txt";
inline constexpr const char* kCpu = "cpu.txt";
inline constexpr const char* kGc = "gc.txt";
inline constexpr const char* kGc2 = "gc2.txt";
inline constexpr const char* kNodeMap = "node_idmap.txt";
inline constexpr const char* kSampleIds = "sample_ids.txt";
inline constexpr const char* kValues = "values.txt";
inline constexpr const char* kValueMap = "values_idmap.txt";
inline constexpr const char* kFrameMap = "frame_idmap.txt";
inline constexpr const char* kHardware = "hardware.txt";
inline constexpr const char* kHardwareMap = "hardware_idmap.txt";
inline constexpr const char* kLuaTypeMap = "lua_type_idmap.txt";
inline constexpr const char* kLuaNameMap = "lua_name_idmap.txt";
}  // namespace files

struct CaptureOptions {
  std::optional<std::string> key;
  // The frame range keeps only its frames in every record read. The name
  // and the depth shape the main call tree as TreeShaper does (the exports
  // want them; summary filters its rows itself and leaves them unset).
  Filters filters;
};

struct NodeStats {
  uint32_t node = 0;
  uint32_t key = 0;
  int32_t parent = -1;  // index into TreeModel::nodes
  uint32_t depth = 0;
  uint64_t time = 0;    // exclusive microseconds (bytes in an allocation tree), all frames
  uint64_t calls = 0;
  uint64_t heapKb = 0;  // Lua trees: heap growth
  uint32_t frames = 0;  // frames in which the node was written
  uint64_t order = 0;   // first appearance, for laying children out in time
  uint64_t inclusive = 0;
  std::vector<uint32_t> children;  // indices, in order of first appearance
};

struct TreeModel {
  std::string file;  // empty when the capture has no such tree
  bool allCounters = false;
  std::vector<NodeStats> nodes;
  std::unordered_map<uint32_t, uint32_t> byNode;
  std::vector<uint32_t> roots;
  uint64_t blocks = 0;
  uint64_t lines = 0;

  bool present() const { return !file.empty(); }
  // The time (or bytes) a line carries: Lua call trees keep it in value2.
  uint32_t Measure(const TreeLine& line) const { return line.allCounters ? line.value2 : line.value1; }
};

// A Lua call tree (".lp", all four counters) as the agent fills it: a Lua
// function's node keeps its time in value2 and its heap growth in value1;
// an engine marker or custom sample in the same tree keeps its time in
// value1, and the time up to a Lua call made inside it in value2. Lines are
// made alike here, each with its time in value2 and its heap growth in
// value1 (a marker's is 0), so that everything after reads one layout.
// Lua functions are known by their names, "name@source:line"; a node
// without a name counts as a marker, so that no time is lost.
class LuaTreeLines {
 public:
  explicit LuaTreeLines(const IdMap& names) : names_(names) {}
  // The block as the layout above; valid until the next call.
  const TreeBlock& Normalize(const TreeBlock& block);
  static bool IsLuaFunctionName(const std::string& name);

 private:
  const IdMap& names_;
  std::unordered_map<uint32_t, bool> luaFunction_;
  TreeBlock out_;
};

// Whether a tree file is a Lua call tree.
bool IsLuaTreeFile(const std::string& file);

// Maps a block's lines to node indices, adding new nodes, and sums them.
// Consecutive frames write the same nodes in the same order, so each line
// is first matched against the line at its place in the previous block.
class TreeAggregator {
 public:
  explicit TreeAggregator(TreeModel* tree) : tree_(tree) {}
  // Fills index with one node index per line.
  void Add(const TreeBlock& block, std::vector<uint32_t>* index);
  // Inclusive sums and child lists; call once after the last block.
  void Finish();

 private:
  TreeModel* tree_;
  std::vector<uint32_t> previousIndex_;
  uint64_t order_ = 0;
};

struct FrameRow {
  int32_t frame = 0;
  int64_t endMs = -1;     // time.txt: ms since the first frame at its end
  int32_t frameMs = -1;   // graphics.txt: frame time less reported overhead
  uint64_t treeUs = 0;    // the CPU tree's total for the frame
  bool inTree = false;
};

// A value over frames: exact statistics, points thinned to a bounded count.
struct Series {
  static constexpr size_t kMaxPoints = 4096;
  Series() = default;
  Series(std::string n, std::string u) : name(std::move(n)), unit(std::move(u)) {}
  std::string name;
  std::string unit;
  double scale = 1;  // shown value = stored value * scale
  uint64_t count = 0;
  double min = 0, max = 0, sum = 0;
  int32_t minFrame = 0, maxFrame = 0;
  double first = 0, last = 0;
  std::vector<std::pair<int32_t, double>> points;
  uint32_t stride = 1;

  void Add(int32_t frame, double value);
};

struct LuaSnapshotInfo {
  int32_t frame = 0;
  size_t block = 0;  // its place among the object file's blocks
  bool detailed = false;
  std::map<uint32_t, uint64_t> kindCounts;  // kind id -> objects
  uint64_t destroyed = 0;
};

struct DiffGroup {
  std::string path;  // the reference path that holds the objects, indices folded
  std::map<std::string, uint64_t> kinds;
  uint64_t objects = 0;
};

struct LuaDiff {
  bool available = false;
  int32_t fromFrame = 0, toFrame = 0;
  uint64_t fromObjects = 0, toObjects = 0, added = 0, gone = 0;
  std::vector<DiffGroup> groups;  // largest first
  std::vector<std::pair<std::string, uint64_t>> destroyedHeld;  // metatable path -> destroyed userdata
};

struct LuaModel {
  std::string base;  // folder path + base name of the ".lo", ".lu", ... files
  std::vector<LuaSnapshotInfo> snapshots;
  LuaDiff diff;
};

struct CensusClass {
  std::string name;
  uint64_t bytes = 0, count = 0;
};

struct CensusModel {
  std::string file;
  int32_t frame = 0;
  std::vector<CensusClass> classes;  // of the last block, largest first
};

struct Screenshot {
  std::string file;
  int32_t frame = -1;  // from the last run of digits in the name
  uint64_t bytes = 0;
  bool valid = false;
};

struct Capture {
  std::string dir;
  CaptureOptions options;
  Problems problems;
  std::map<std::string, FileSeen> seen;

  IdMap nodeMap, valueMap, frameMap, hardwareMap, luaTypeMap, luaNameMap;
  std::vector<uint32_t> customSampleKeys;

  std::vector<FrameRow> frames;  // ascending by frame, one per frame

  TreeModel cpu;  // cpu.txt, or the Lua ".lp" tree when there is no cpu.txt
  TreeModel gc, gc2;
  std::vector<std::string> dumps;  // on-demand tree dumps (calltree*.txt)

  std::vector<Series> series;  // FPS, heaps, working set, then custom values
  LuaModel lua;
  CensusModel census;
  std::vector<Screenshot> screenshots;

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string NodeName(uint32_t key) const;
  // The row of a frame in frames, or -1.
  long RowOf(int32_t frame) const;
  // The frame time a reader means (FrameTimeMs below).
  double FrameTimeMs(size_t row) const;
};

// The frame time of rows[row] (ascending rows, one per frame): graphics
// when written, else the step from the previous frame's time line; -1 when
// nothing tells, as for the first frame, which has neither. The tree's
// total is not a frame time: it leaves out all the frame does outside it.
double FrameTimeMs(const std::vector<FrameRow>& rows, size_t row);

// Whether a node's name holds a text, the name looked up once per short
// key. An empty text is held by every name.
class NameMatch {
 public:
  NameMatch(const Capture& capture, const std::string& text) : capture_(capture), text_(text) {}
  bool Holds(uint32_t key);

 private:
  const Capture& capture_;
  const std::string& text_;
  std::unordered_map<uint32_t, bool> holds_;
};

// The main call tree as the node filters cut it, block by block: a line
// deeper than the depth is left out and its time goes to its ancestor at
// that depth, so every line kept keeps its inclusive time; with a name, only
// the subtrees of the nodes whose name holds it are kept, under their
// ancestors, which stay for the shape (with their calls) but carry no time
// of their own. A block's root is always kept.
class TreeShaper {
 public:
  TreeShaper(const Capture& capture, const Filters& filters) : filters_(filters), names_(capture, filters.name) {}
  bool active() const { return filters_.depth || !filters_.name.empty(); }
  // The block as the filters leave it; valid until the next call.
  const TreeBlock& Shape(const TreeBlock& block);

 private:
  const Filters& filters_;
  NameMatch names_;
  std::vector<uint8_t> matched_, below_;
  std::vector<int32_t> target_, placed_;
  TreeBlock out_;
};

// Reads the folder. False (with a message) only when it cannot be read at
// all: a missing folder, or a path that is not a folder. Everything else is
// a problem in capture->problems, and what was readable is kept.
bool LoadCapture(const std::string& dir, const CaptureOptions& options, Capture* capture, std::string* error);

// The problems check finds in the folder: the whole capture, whatever the
// filters. For the commands that read only part of it, so that every
// command calls the same capture sound or not.
Problems CheckCapture(const std::string& dir, const CaptureOptions& options);

// Re-reads the main tree file block by block, with each line's node index
// (in capture.cpu). For exports that need each frame's tree in turn. The
// capture's filters apply as they did when it was loaded.
void ForEachTreeBlock(const Capture& capture, const std::function<void(const TreeBlock&, const std::vector<uint32_t>&)>& sink);

}  // namespace zym::report
