/*
 * Loads a capture folder into a Capture: id maps first, then the channels whose ids they name,
 * then call trees, census, dumps and screenshots. The time, frame-time and main tree loaders fill
 * one sorted table of frames through Row, and the loaders leave in c->seen what they found of
 * their files. Faults in the data go to c->problems and loading goes on; only a folder that cannot
 * be listed makes it fail. The cross-channel checks run last, because they compare c->seen with
 * the finished frame table. ForEachTreeBlock later reads the main tree again and relies on the
 * node index built here.
 */
#include "report/analyze/capture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "report/analyze/lua_snapshot.h"
#include "include/zym_records.h"

namespace zym::report {
namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreachable path answer false instead of throwing. A
// folder of that name answers false too.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Rows stay sorted: every channel lists its frames in ascending order, so
// a new frame nearly always goes at the end (no map per frame needed). A
// frame that falls between known ones is inserted while that is cheap; in
// a long capture such a frame comes from blocks out of order (reported as
// such) and its values are left out rather than paid for with quadratic
// time. Null when left out.
FrameRow* Row(Capture* c, int32_t frame) {
  constexpr size_t kCheapInsert = 4096;
  // A frame outside the filter never gets a row, so callers must expect null even for well-formed
  // input.
  if (!c->options.filters.Frame(frame)) return nullptr;
  std::vector<FrameRow>& rows = c->frames;
  if (rows.empty() || rows.back().frame < frame) {
    rows.push_back({});
    rows.back().frame = frame;
    // The pointer leads into the vector and a later Row call may move the rows, so callers use it
    // at once and do not keep it.
    return &rows.back();
  }
  if (rows.back().frame == frame) return &rows.back();
  // Finds the first row not below the frame. With rows 1, 2, 5 and frame 3 it stops at 5, and the
  // new row goes in front of it.
  auto it = std::lower_bound(rows.begin(), rows.end(), frame, [](const FrameRow& r, int32_t f) { return r.frame < f; });
  if (it != rows.end() && it->frame == frame) return &*it;
  if (rows.size() > kCheapInsert) return nullptr;
  FrameRow row;
  row.frame = frame;
  return &*rows.insert(it, row);
}

// Reports each id a file uses that its map does not name, once.
class NameCheck {
 public:
  // The map is held by reference and the description as a bare pointer, so both must outlive the
  // checker. The map must also be loaded before the first Check.
  NameCheck(Capture* c, const IdMap& map, std::string file, std::string mapFile, const char* what)
      : c_(c), map_(map), file_(std::move(file)), mapFile_(std::move(mapFile)), what_(what) {}
  void Check(uint32_t id, uint64_t line) {
    // The insertion comes last, so only ids without a name enter the set, and a repeated one stops
    // here. An absent map is left to NeedMap, which reports it once for the file instead of once
    // per id.
    if (!map_.present || map_.Find(id) != nullptr || !reported_.insert(id).second) return;
    if (map_.keyed && map_.names.empty()) return;  // unreadable without its key: said once already
    c_->problems.Add(file_, line, std::string(what_) + " " + std::to_string(id) + " has no name in " + mapFile_);
  }

 private:
  Capture* c_;
  const IdMap& map_;
  std::string file_, mapFile_;
  const char* what_;
  std::set<uint32_t> reported_;
};

// The counterpart of NameCheck, which stays silent when there is no map at all. Loaders call it
// only for files that hold something, so an unused channel does not ask for its map.
void NeedMap(Capture* c, const char* file, const IdMap& map, const char* mapFile) {
  if (!map.present) c->problems.Add(file, 0, std::string("its names are missing: no ") + mapFile);
}

// One options object serves several maps in turn: the key stays while each map sets its own
// anchors, the ids whose names are known beforehand. A flag set for one map therefore holds for
// the next until the options are reset.
void LoadIdMaps(Capture* c) {
  IdMapOptions o;
  o.key = c->options.key;
  o.anchors = {{0, "[Root]"}};
  c->nodeMap = ReadIdMap(c->Path(files::kNodeMap), files::kNodeMap, o, &c->problems);
  o.anchors = {{kValueX, "x"}, {kValueY, "y"}, {kValueZ, "z"}, {kValueObject, "Object"}};
  c->valueMap = ReadIdMap(c->Path(files::kValueMap), files::kValueMap, o, &c->problems);
  o.anchors = {{kStatRoot, "Root"}, {kStatFps, "FPS"}, {kStatFrameTime, "FrameTime"}, {kStatFrameTimeValue, "frametime"}};
  c->frameMap = ReadIdMap(c->Path(files::kFrameMap), files::kFrameMap, o, &c->problems);
  o.anchors = {{0, "Root"}, {2, "Memory"}, {7, "windows.memory.workingset"}};
  o.firstFieldOnly = true;
  o.lfLines = true;
  c->hardwareMap = ReadIdMap(c->Path(files::kHardwareMap), files::kHardwareMap, o, &c->problems);
  // Starting afresh keeps the two flags of the hardware map away from the Lua type map; the key
  // has to be set again as well.
  o = IdMapOptions();
  o.key = c->options.key;
  o.anchors = {{0, "Root"}, {1100, "Memory"}, {101, "table"}};
  c->luaTypeMap = ReadIdMap(c->Path(files::kLuaTypeMap), files::kLuaTypeMap, o, &c->problems);
  // Snapshot records are plain text whatever form the other maps take.
  IdMapOptions plain;
  c->luaNameMap = ReadIdMap(c->Path(files::kLuaNameMap), files::kLuaNameMap, plain, &c->problems);
}

// Fills endMs, which CheckCadence and CheckMainTree read as the sign of a finalised frame when it
// is zero or more. Running before the other frame loaders, it also lays down most rows in order,
// so that they find them instead of inserting.
void LoadTime(Capture* c) {
  std::vector<TimeLine> lines;
  c->seen[files::kTime] = ReadTimeFile(c->Path(files::kTime), files::kTime, &c->problems, &lines);
  for (const TimeLine& t : lines) {
    if (FrameRow* row = Row(c, t.frame)) row->endMs = t.ms;
  }
}

// Each record channel: its ids named by the engine statistics map.
void LoadEngineRecords(Capture* c) {
  Series fps{"FPS", "frames/s"};
  Series used{"managed heap used", "KiB"};
  Series unused{"managed heap unused", "KiB"};
  // The ids each file may hold. A record with another id is reported and dropped, while
  // kStatFrameTime and kStatMonoHeap are accepted but not stored.
  const struct {
    const char* file;
    std::set<uint32_t> ids;
  } channels[] = {{files::kFps, {kStatFps}},
                  {files::kGraphics, {kStatFrameTime, kStatFrameTimeValue}},
                  {files::kMemory, {kStatMonoHeap, kStatMonoHeapUsed, kStatMonoHeapUnused}}};
  for (const auto& ch : channels) {
    NameCheck names(c, c->frameMap, ch.file, files::kFrameMap, "id");
    const std::string file = ch.file;
    FileSeen seen = ReadRecordFile(c->Path(file), file, {}, &c->problems,
                                   [&](int32_t frame, const Record& r, uint64_t line) {
                                     // Comes before the frame filter, so a nameless id is reported
                                     // even when it occurs only in frames that are left out.
                                     names.Check(r.id, line);
                                     if (!c->options.filters.Frame(frame)) return;
                                     if (!ch.ids.count(r.id)) {
                                       c->problems.Add(file, line, "id " + std::to_string(r.id) + " does not belong in " + file);
                                       return;
                                     }
                                     if (r.id == kStatFps) fps.Add(frame, r.real);
                                     if (r.id == kStatFrameTimeValue) {
                                       // frameMs takes an int32_t, so a larger value would change
                                       // in the cast below.
                                       if (r.value < 0 || r.value > INT32_MAX) {
                                         c->problems.Add(file, line, "frame time " + std::to_string(r.value) +
                                                                         " ms out of range: left out");
                                       } else if (FrameRow* row = Row(c, frame)) {
                                         row->frameMs = static_cast<int32_t>(r.value);
                                       }
                                     }
                                     if (r.id == kStatMonoHeapUsed) used.Add(frame, r.real);
                                     if (r.id == kStatMonoHeapUnused) unused.Add(frame, r.real);
                                   });
    if (seen.present && !seen.empty) NeedMap(c, ch.file, c->frameMap, files::kFrameMap);
    c->seen[file] = std::move(seen);
  }
  // Runs after all three files are read. A series without samples is dropped, so that an absent
  // channel does not show up as an empty one.
  for (Series* s : {&fps, &used, &unused}) {
    if (s->count > 0) c->series.push_back(std::move(*s));
  }
}

void LoadHardware(Capture* c) {
  Series ws{"working set", "KiB"};
  NameCheck names(c, c->hardwareMap, files::kHardware, files::kHardwareMap, "id");
  RecordFileOptions o;
  o.lineEnds = LineEnds::kLf;
  o.deviceForm = true;
  FileSeen seen = ReadRecordFile(c->Path(files::kHardware), files::kHardware, o, &c->problems,
                                 [&](int32_t frame, const Record& r, uint64_t line) {
                                   names.Check(r.id, line);
                                   // Id 7 is the working set, as the anchor for the hardware map
                                   // in LoadIdMaps says. A record that carries no value adds no
                                   // sample.
                                   if (r.id == 7 && r.hasValue && c->options.filters.Frame(frame)) ws.Add(frame, r.real);
                                 });
  if (seen.present && !seen.empty) NeedMap(c, files::kHardware, c->hardwareMap, files::kHardwareMap);
  c->seen[files::kHardware] = std::move(seen);
  if (ws.count > 0) c->series.push_back(std::move(ws));
}

// Reads a nested record stream with two pieces of state: kind 1 sets the group, kind 2 sets the
// value, and other kinds are components of the last value. After group Vector and a value named
// Pos, a component x goes to the series Vector/Pos.x.
void LoadValues(Capture* c) {
  // Values are keyed by (group, value); the kind-1 line above names the group.
  std::map<std::pair<uint32_t, uint32_t>, Series> values;
  std::map<std::pair<uint32_t, uint32_t>, Series> components;
  NameCheck names(c, c->valueMap, files::kValues, files::kValueMap, "id");
  uint32_t group = 0, value = 0;
  FileSeen seen = ReadRecordFile(
      c->Path(files::kValues), files::kValues, {}, &c->problems, [&](int32_t frame, const Record& r, uint64_t line) {
        names.Check(r.id, line);
        // Handled before the frame filter, so the group is always that of the last kind-1 record
        // read, even one in a frame left out.
        if (r.kind == 1) {
          group = r.id;
        } else if (!c->options.filters.Frame(frame)) {
          return;
        } else if (r.kind == 2) {
          value = r.id;
          const std::string groupName = c->valueMap.NameOr(group);
          if (groupName == "Vector") return;  // its components carry the numbers
          Series& s = values[{group, r.id}];
          // A count of zero marks a series the map has just created, so the name lookups are done
          // once per series and not per sample.
          if (s.count == 0) {
            s.name = groupName + "/" + c->valueMap.NameOr(r.id);
            s.unit = groupName == "Float" ? "" : groupName == "Marker" ? "per frame" : "";
            // Raw Float numbers are in thousandths: 1500 stands for 1.5. Vector components below
            // use the same scale.
            if (groupName == "Float") s.scale = 0.001;
          }
          s.Add(frame, r.real);
        } else {
          // Keyed by value and component together, so the x of two vectors stays apart.
          Series& s = components[{value, r.id}];
          if (s.count == 0) {
            s.name = "Vector/" + c->valueMap.NameOr(value) + "." + c->valueMap.NameOr(r.id);
            s.scale = 0.001;
          }
          s.Add(frame, r.real);
        }
      });
  if (seen.present && !seen.empty) NeedMap(c, files::kValues, c->valueMap, files::kValueMap);
  c->seen[files::kValues] = std::move(seen);
  // Both maps iterate by id, so the order of the series does not depend on the order of the
  // records.
  for (auto& [k, s] : values) c->series.push_back(std::move(s));
  for (auto& [k, s] : components) c->series.push_back(std::move(s));
}

// Aggregates one tree file into the given model. With mainTree set it also shapes the blocks by
// the filters and adds their time to the frame rows; other trees get the frame filter alone. A
// missing file leaves the model untouched and makes no entry in c->seen.
void LoadTree(Capture* c, const std::string& file, TreeModel* tree, bool mainTree) {
  if (!Exists(c->Path(file))) return;
  tree->file = file;
  TreeAggregator agg(tree);
  std::vector<uint32_t> index;
  NameCheck names(c, c->nodeMap, file, files::kNodeMap, "short key");
  const Filters& filters = c->options.filters;
  // Only the main tree is shaped: the exports read it again, shaped alike.
  TreeShaper shaper(*c, filters);
  const bool shaped = mainTree && shaper.active();
  LuaTreeLines lua(c->nodeMap);
  const bool luaTree = IsLuaTreeFile(file);
  FileSeen seen = ReadTreeFile(c->Path(file), file, {}, &c->problems, [&](const TreeBlock& read) {
    // Lua lines are normalized before they are checked and aggregated. ForEachTreeBlock does the
    // same, and must, because it looks nodes up in the index built from these lines.
    const TreeBlock& block = luaTree ? lua.Normalize(read) : read;
    // The names are checked on the lines as they were before shaping, since a shaped block need
    // not have the same lines.
    if (shaped || !filters.Frame(block.frame)) {
      // What the filters leave out is still checked.
      for (const TreeLine& line : block.lines) names.Check(line.key, line.line);
      if (!filters.Frame(block.frame)) return;
      // Only a shaped tree gets here: without shaping this branch is entered for filtered frames
      // alone, and those have just returned.
      agg.Add(shaper.Shape(block), &index);
    } else {
      // Taken before Add, which may append nodes. With 10 nodes known, an index of 9 is an old
      // node and 10 is one that this block brought in.
      const size_t known = tree->nodes.size();
      agg.Add(block, &index);
      // A node keeps its short key, so only new nodes need their name checked.
      for (size_t i = 0; i < block.lines.size(); ++i) {
        if (index[i] >= known) names.Check(block.lines[i].key, block.lines[i].line);
      }
    }
    if (mainTree) {
      // Summed over the block before shaping, so the tree time of a frame stays whole when the
      // filters narrow the nodes.
      uint64_t total = 0;
      for (const TreeLine& line : block.lines) total += tree->Measure(line);
      if (FrameRow* row = Row(c, block.frame)) {
        // Added and not assigned, so that further blocks of the same frame count as well.
        row->treeUs += total;
        row->inTree = true;
      }
    }
  });
  agg.Finish();
  if (seen.present && !seen.empty) NeedMap(c, file.c_str(), c->nodeMap, files::kNodeMap);
  c->seen[file] = std::move(seen);
}

void LoadSampleIds(Capture* c) {
  FileSeen seen = ReadIdList(c->Path(files::kSampleIds), files::kSampleIds, &c->problems, &c->customSampleKeys);
  NameCheck names(c, c->nodeMap, files::kSampleIds, files::kNodeMap, "custom sample");
  for (size_t i = 0; i < c->customSampleKeys.size(); ++i) names.Check(c->customSampleKeys[i], i + 1);
  c->seen[files::kSampleIds] = std::move(seen);
}

// Keeps one census, that of the last frame the filter lets through. If no line is kept, the frame
// stays 0 and the class list empty.
void LoadCensus(Capture* c, const std::string& file) {
  CensusModel& census = c->census;
  census.file = file;
  std::map<std::string, CensusClass> classes;
  int32_t lastFrame = 0;
  bool any = false;
  FileSeen seen = ReadCensusFile(c->Path(file), file, &c->problems, [&](int32_t frame, const CensusLine& line) {
    if (!c->options.filters.Frame(frame)) return;
    // A change of frame throws away what the earlier one gathered: after blocks for frames 10 and
    // 20 only those of 20 remain. Within a frame, lines of the same class add up.
    if (!any || frame != lastFrame) classes.clear();
    any = true;
    lastFrame = frame;
    CensusClass& k = classes[line.className];
    k.name = line.className;
    k.bytes += line.bytes;
    k.count += line.count;
  });
  census.frame = lastFrame;
  for (auto& [name, k] : classes) census.classes.push_back(k);
  std::sort(census.classes.begin(), census.classes.end(),
            [](const CensusClass& a, const CensusClass& b) { return a.bytes > b.bytes; });
  c->seen[file] = std::move(seen);
}

// A dump is only checked and listed by name; its nodes are not aggregated, and it adds nothing to
// the frame rows.
void LoadDump(Capture* c, const std::string& file) {
  NameCheck names(c, c->nodeMap, file, files::kNodeMap, "short key");
  TreeFileOptions o;
  // So high a limit in effect lifts the cap on blocks per frame, which the trees read by LoadTree
  // leave at its default.
  o.maxBlocksPerFrame = 1 << 30;
  c->seen[file] = ReadTreeFile(c->Path(file), file, o, &c->problems, [&](const TreeBlock& block) {
    for (const TreeLine& line : block.lines) names.Check(line.key, line.line);
  });
  c->dumps.push_back(file);
}

void LoadScreenshot(Capture* c, const std::string& file) {
  Screenshot s;
  s.file = file;
  // The last run of digits in the name is the frame: shot_2_001234.jpg gives 1234, and the 2 is
  // passed over.
  const size_t end = file.find_last_of("0123456789");
  if (end != std::string::npos) {
    size_t start = end;
    while (start > 0 && file[start - 1] >= '0' && file[start - 1] <= '9') --start;
    // Allows nine digits at most, so the number fits an int and stoi cannot throw. A longer run
    // leaves the frame at its default.
    if (end - start < 9) s.frame = std::stoi(file.substr(start, end - start + 1));
  }
  FILE* f = std::fopen(c->Path(file).c_str(), "rb");
  if (f != nullptr) {
    unsigned char head[3] = {0, 0, 0}, tail[2] = {0, 0};
    const size_t got = std::fread(head, 1, 3, f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    s.bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
    // Five bytes is the least that holds both markers without overlap. In a shorter file the tail
    // stays zero, so it fails one of the tests below.
    if (size >= 5) {
      std::fseek(f, -2, SEEK_END);
      // A short read clears the first byte, so the end marker cannot match by half-read data.
      if (std::fread(tail, 1, 2, f) != 2) tail[0] = 0;
    }
    std::fclose(f);
    // A JPEG opens with FF D8 followed by the FF of the next marker, and closes with FF D9.
    if (got < 3 || head[0] != 0xff || head[1] != 0xd8 || head[2] != 0xff) {
      c->problems.Add(file, 0, "not a JPEG file (no start-of-image marker)");
    } else if (tail[0] != 0xff || tail[1] != 0xd9) {
      c->problems.Add(file, 0, "JPEG file without its end-of-image marker: truncated");
    } else {
      s.valid = true;
    }
  }
  c->screenshots.push_back(s);
}

// Frames finalised (time.txt) that a channel open for the whole run must
// hold, by the channel's cadence.
void CheckCadence(Capture* c) {
  // An empty time.txt does not say which frames ended; without this return each block would be
  // reported as not finalised.
  if (c->seen[files::kTime].empty) return;
  std::vector<int32_t> finalised;
  for (const FrameRow& f : c->frames) {
    // The rows are sorted by frame, so this list is too, as the binary search in has requires.
    if (f.endMs >= 0) finalised.push_back(f.frame);
  }
  const struct {
    std::string file;
    // Tells whether a channel owes a block for a frame. Frame 60 is due in both 30-frame channels,
    // frame 61 in neither, and frame 0 in the memory channel but not in the FPS one.
    bool (*due)(int32_t);
  } channels[] = {
      {files::kCpu, [](int32_t) { return true; }},
      {files::kGc, [](int32_t) { return true; }},
      {files::kGc2, [](int32_t) { return true; }},
      {files::kValues, [](int32_t) { return true; }},
      {files::kGraphics, [](int32_t f) { return f > 0; }},
      {files::kFps, [](int32_t f) { return f > 0 && f % 30 == 0; }},
      {files::kMemory, [](int32_t f) { return f % 30 == 0; }},
      {c->cpu.file, [](int32_t) { return true; }},
  };
  // The main tree's file is often the CPU channel already listed, and this keeps it from being
  // checked twice.
  std::set<std::string> done;
  for (const auto& ch : channels) {
    if (ch.file.empty() || !done.insert(ch.file).second) continue;
    auto it = c->seen.find(ch.file);
    // An empty channel was never written (the memory channel before a
    // runtime is bound); a missing one was never opened.
    if (it == c->seen.end() || !it->second.present || it->second.empty) continue;
    if (it->second.stopped) continue;
    std::vector<int32_t> blocks = it->second.blockFrames;
    // Frames outside the filter have no rows, so their blocks would look like blocks of frames
    // that were never finalised.
    std::erase_if(blocks, [&](int32_t f) { return !c->options.filters.Frame(f); });
    std::sort(blocks.begin(), blocks.end());
    // Repeated blocks are merged, so the last loop names a frame once at most.
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    auto has = [](const std::vector<int32_t>& sorted, int32_t f) {
      return std::binary_search(sorted.begin(), sorted.end(), f);
    };
    // One problem per run of missing frames, not one per frame.
    std::vector<int32_t> missing;
    auto flush = [&] {
      if (missing.empty()) return;
      const std::string what = missing.size() == 1
                                   ? "no block for frame " + std::to_string(missing[0])
                                   : "no blocks for the " + std::to_string(missing.size()) + " frames " +
                                         std::to_string(missing.front()) + " to " + std::to_string(missing.back());
      c->problems.Add(ch.file, 0, what + ", which time.txt finalised");
      missing.clear();
    };
    // Frames that are not due are passed over without ending a run. A 30-frame channel that lacks
    // 60 and 90 gets one problem, for the 2 frames 60 to 90.
    for (int32_t f : finalised) {
      if (!ch.due(f)) continue;
      if (has(blocks, f)) {
        flush();
      } else {
        missing.push_back(f);
      }
    }
    // A run that reaches the last finalised frame has no later block to close it.
    flush();
    for (int32_t f : blocks) {
      if (!has(finalised, f)) c->problems.Add(ch.file, 0, "block #" + std::to_string(f) + " for a frame time.txt does not finalise");
    }
  }
}

// What the folder-wide checks of the other channels cannot see: the call
// tree missing or empty while the run went on, and the ids of custom
// samples without the map that names them.
void CheckMainTree(Capture* c) {
  size_t finalised = 0;
  for (const FrameRow& f : c->frames) finalised += f.endMs >= 0 ? 1 : 0;
  const std::string during = finalised == 0 ? std::string()
                                            : ", though time.txt finalised " + std::to_string(finalised) +
                                                  (finalised == 1 ? " frame" : " frames");
  auto seen = c->seen.find(c->cpu.file);
  // Tells a tree file that holds something from one that was merely created; the two cases get
  // different messages below.
  const bool written = c->cpu.present() && seen != c->seen.end() && !seen->second.empty;
  // An allocation run writes its trees to the GC channels alone.
  if (!c->cpu.present() && !c->gc.present() && !c->gc2.present() && finalised > 0) {
    c->problems.Add(files::kCpu, 0, "missing, and no other call tree stands in for it" + during);
  } else if (c->cpu.present() && !written && finalised > 0) {
    c->problems.Add(c->cpu.file, 0, "empty" + during);
  }
  auto ids = c->seen.find(files::kSampleIds);
  if (ids != c->seen.end() && !ids->second.empty) {
    if (!c->nodeMap.present) NeedMap(c, files::kSampleIds, c->nodeMap, files::kNodeMap);
    if (!c->cpu.present()) c->problems.Add(files::kSampleIds, 0, "custom samples listed, but no call tree holds them");
  }
}

// A channel's name taken by something that is not a file.
void CheckNotFiles(Capture* c) {
  for (const char* name : {files::kTime, files::kFps, files::kGraphics, files::kMemory, files::kCpu, files::kGc,
                           files::kGc2, files::kNodeMap, files::kSampleIds, files::kValues, files::kValueMap,
                           files::kFrameMap, files::kHardware, files::kHardwareMap, files::kLuaTypeMap,
                           files::kLuaNameMap}) {
    std::error_code ec;
    const fs::file_status st = fs::status(c->Path(name), ec);
    // A name that does not exist is no problem here. A folder under a channel's name is, since the
    // Exists test in LoadTree passes over it silently.
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) c->problems.Add(name, 0, "not a file: not read");
  }
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test must come first, or the subtraction would wrap around for a string shorter than
  // the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

}  // namespace

// Returns false, with a message in error, only when the folder cannot be listed; damaged or
// missing files become problems and the result is still true. The capture passed in should be
// fresh, because the loaders append to its lists.
bool LoadCapture(const std::string& dir, const CaptureOptions& options, Capture* c, std::string* error) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    *error = dir + ": no such folder";
    return false;
  }
  if (!fs::is_directory(dir, ec)) {
    *error = dir + ": not a folder";
    return false;
  }
  // Set before any loader runs, since all of them take their paths, key or filters from the
  // capture.
  c->dir = dir;
  c->options = options;
  std::vector<std::string> names;
  // Stepping with increment(ec) ends the loop on a read error, which is then returned as a message
  // instead of thrown.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  }
  if (ec) {
    *error = dir + ": " + ec.message();
    return false;
  }
  // Directory order is not fixed. Sorting makes the picks below, such as the first census and the
  // first Lua base name, the same on each run.
  std::sort(names.begin(), names.end());

  // The maps come first, because the loaders that follow look names up in them while they read.
  LoadIdMaps(c);
  LoadTime(c);
  LoadEngineRecords(c);
  LoadHardware(c);
  LoadValues(c);
  LoadSampleIds(c);

  std::string luaTree;
  for (const std::string& n : names) {
    if (EndsWith(n, ".lp") || EndsWith(n, ".lo") || EndsWith(n, ".lu")) {
      const std::string base = n.substr(0, n.size() - 3);
      // The first base name in sorted order wins, and only its own tree is taken. With a.lo, a.lp
      // and b.lp the base is a and the tree a.lp.
      if (c->lua.base.empty()) c->lua.base = base;
      if (EndsWith(n, ".lp") && base == c->lua.base) luaTree = n;
    }
  }
  // A Lua run points the CPU channel at its ".lp" file: a cpu.txt left
  // empty beside it is not the tree.
  const bool cpuWritten = Exists(c->Path(files::kCpu)) && fs::file_size(c->Path(files::kCpu), ec) > 0;
  // An empty cpu.txt is still loaded when there is no Lua tree, so that CheckMainTree can report
  // it as empty.
  if (Exists(c->Path(files::kCpu)) && (cpuWritten || luaTree.empty())) {
    LoadTree(c, files::kCpu, &c->cpu, true);
    if (!luaTree.empty()) {
      // Read for its problems and its entry in c->seen; the nodes are thrown away, since cpu.txt
      // is the main tree here.
      TreeModel checkedOnly;
      LoadTree(c, luaTree, &checkedOnly, false);
    }
  } else if (!luaTree.empty()) {
    LoadTree(c, luaTree, &c->cpu, true);
  }
  LoadTree(c, files::kGc, &c->gc, false);
  LoadTree(c, files::kGc2, &c->gc2, false);
  if (!c->lua.base.empty()) LoadLua(c);

  for (const std::string& n : names) {
    if (StartsWith(n, "census") && EndsWith(n, ".txt") && c->census.file.empty()) LoadCensus(c, n);
    if (StartsWith(n, "calltree") && EndsWith(n, ".txt")) LoadDump(c, n);
    if (EndsWith(n, ".jpg") || EndsWith(n, ".jpeg")) LoadScreenshot(c, n);
  }
  if (options.filters.framesLimited()) {
    // A screenshot whose name tells no frame stays.
    std::erase_if(c->screenshots, [&](const Screenshot& s) { return s.frame >= 0 && !options.filters.Frame(s.frame); });
  }
  // Screenshots without a frame number have a negative one and so come first.
  std::sort(c->screenshots.begin(), c->screenshots.end(),
            [](const Screenshot& a, const Screenshot& b) { return a.frame < b.frame; });

  // These checks need the rows and c->seen complete, so they follow every loader.
  CheckCadence(c);
  CheckMainTree(c);
  CheckNotFiles(c);

  bool any = false;
  for (const auto& [file, seen] : c->seen) any = any || seen.present;
  any = any || c->nodeMap.present || c->frameMap.present || !c->screenshots.empty();
  // A folder with nothing recognisable in it still counts as loaded, with this problem to say so.
  if (!any) c->problems.Add(dir, 0, "no capture files in this folder");
  return true;
}

Problems CheckCapture(const std::string& dir, const CaptureOptions& options) {
  // Only the key is carried over. Frame and name filters are dropped, so the check covers the
  // whole capture.
  CaptureOptions whole;
  whole.key = options.key;
  Capture c;
  std::string error;
  if (!LoadCapture(dir, whole, &c, &error)) c.problems.Add(dir, 0, error);
  // The move is needed: problems is a member of a local, not a local itself, and would otherwise
  // be copied.
  return std::move(c.problems);
}

// Hands the sink each kept block together with a vector in which entry i is the place of line i's
// node in the loaded tree. Filters and shaping match those used at loading. The index vector is
// reused from block to block, so a sink must copy what it wants to keep.
void ForEachTreeBlock(const Capture& c, const std::function<void(const TreeBlock&, const std::vector<uint32_t>&)>& sink) {
  if (!c.cpu.present()) return;
  Problems ignored;  // reported when the capture was loaded
  std::vector<uint32_t> index;
  TreeShaper shaper(c, c.options.filters);
  LuaTreeLines lua(c.nodeMap);
  const bool luaTree = IsLuaTreeFile(c.cpu.file);
  ReadTreeFile(c.Path(c.cpu.file), c.cpu.file, {}, &ignored, [&](const TreeBlock& read) {
    if (!c.options.filters.Frame(read.frame)) return;
    const TreeBlock& raw = luaTree ? lua.Normalize(read) : read;
    const TreeBlock& block = shaper.active() ? shaper.Shape(raw) : raw;
    index.resize(block.lines.size());
    bool complete = true;
    for (size_t i = 0; i < block.lines.size(); ++i) {
      auto it = c.cpu.byNode.find(block.lines[i].node);
      if (it == c.cpu.byNode.end()) {
        // A node the loaded tree does not know, as when the file has grown since, drops the whole
        // block: the sink never sees an index with gaps.
        complete = false;
        break;
      }
      index[i] = it->second;
    }
    if (complete) sink(block, index);
  });
}

}  // namespace zym::report
