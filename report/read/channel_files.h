// Streaming readers for the channel files of a capture: frame blocks of
// four-field records, frame blocks of call-tree lines, and time lines. Each
// checks the grammar as it reads and reports every fault as a problem with
// its line number; what it could read it hands on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/read/problems.h"

namespace zym::report {

enum class LineEnds {
  kCrlf,       // "\r\n" on every line
  kLf,         // "\n" alone (device statistics)
  kLuaMemory,  // "\r\n" after a frame header, "\n" after a record
};

struct Record {
  int kind = 0;  // 1 top level, 2 entry, 3 component
  uint32_t id = 0;
  uint32_t parent = 0;
  bool hasValue = false;  // the device statistics' group line has three fields
  int64_t value = 0;
  double real = 0;  // the value as a number, also for "2,7,0,3724.00"
};

struct RecordFileOptions {
  LineEnds lineEnds = LineEnds::kCrlf;
  // The device statistics write their values with two decimals and their
  // group line without a value.
  bool deviceForm = false;
  // The Lua snapshot files may repeat a frame: two snapshots in one frame.
  bool repeatedFrames = false;
  // Called at each "#frame" header, before the block's records.
  std::function<void(int32_t frame, uint64_t line)> onBlock;
};

// What a reader saw of a file, for the folder-wide checks.
struct FileSeen {
  bool present = false;
  bool empty = true;
  bool stopped = false;  // not of its kind at all: the rest was not read
  uint64_t bytes = 0;
  uint64_t lines = 0;
  std::vector<int32_t> blockFrames;  // one per frame block, in file order
};

using RecordSink = std::function<void(int32_t frame, const Record& record, uint64_t line)>;

FileSeen ReadRecordFile(const std::string& path, const std::string& shown, const RecordFileOptions& options,
                        Problems* problems, const RecordSink& sink);

struct TreeLine {
  uint32_t depth = 0;
  uint32_t node = 0;  // node number: the same node in every frame
  uint32_t key = 0;   // short key, named by the node id map
  uint32_t value1 = 0, count1 = 0, value2 = 0, count2 = 0;
  bool allCounters = false;
  int32_t parent = -1;  // index of the parent line in the block, -1 for a root
  uint64_t line = 0;
};

struct TreeBlock {
  int32_t frame = 0;
  uint64_t headerLine = 0;
  std::vector<TreeLine> lines;  // depth first, as written
};

struct TreeFileOptions {
  // The frame writer writes up to two blocks of one frame, one per thread
  // context; an on-demand dump repeats the last frame's index.
  int maxBlocksPerFrame = 2;
};

using TreeSink = std::function<void(const TreeBlock& block)>;

FileSeen ReadTreeFile(const std::string& path, const std::string& shown, const TreeFileOptions& options,
                      Problems* problems, const TreeSink& sink);

struct TimeLine {
  int32_t frame = 0;
  int64_t ms = 0;  // milliseconds since the first finalised frame
};

FileSeen ReadTimeFile(const std::string& path, const std::string& shown, Problems* problems,
                      std::vector<TimeLine>* lines);

// The census of live objects by class: after a "#frame" line, one
// "node,class,bytes,count" line per node and class.
struct CensusLine {
  uint32_t node = 0;
  std::string className;
  uint64_t bytes = 0;
  uint64_t count = 0;
};

using CensusSink = std::function<void(int32_t frame, const CensusLine& line)>;

FileSeen ReadCensusFile(const std::string& path, const std::string& shown, Problems* problems,
                        const CensusSink& sink);

// The Lua relations file: after a "#frame" line, "object,holder,name" lines.
struct Relation {
  uint32_t object = 0, holder = 0, name = 0;
};

using RelationSink = std::function<void(int32_t frame, const Relation& relation, uint64_t line)>;

FileSeen ReadRelationsFile(const std::string& path, const std::string& shown, Problems* problems,
                           const RelationSink& sink,
                           const std::function<void(int32_t frame, uint64_t line)>& onBlock = nullptr);

// A plain list of ids, one per line (the custom-sample id list).
FileSeen ReadIdList(const std::string& path, const std::string& shown, Problems* problems,
                    std::vector<uint32_t>* ids);

// A short, printable excerpt of a line for messages.
std::string Excerpt(std::string_view line);

}  // namespace zym::report
