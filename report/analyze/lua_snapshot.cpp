/*
 * Reads a capture's Lua files into the model and works out which objects appeared between two
 * detailed snapshots. LoadLua drives it: the loaders fill the heap series and the snapshot list
 * and report ids without names, then DiffSnapshots rereads the object and relations files for the
 * blocks it compares. A snapshot is addressed in two ways, by its block in the object list and by
 * its place among the detailed ones; the relations and destroyed lists follow the second. Both
 * must be resolved before the frame filter erases entries from lua.snapshots.
 */
#include "report/analyze/lua_snapshot.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace zym::report {
namespace {

constexpr uint32_t kMemoryId = 1100;
// Bounds the upward walk in PathOf, so a very deep chain of holders still gives a short group key.
constexpr size_t kMaxPathParts = 24;
constexpr size_t kMaxGroups = 50;

struct SnapshotObjects {
  std::unordered_map<uint32_t, uint32_t> kindOf;  // object id -> kind id
};

struct Relations {
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> byHolder;  // holder -> (object, name)
};

// The error_code overload does not throw: a path that is missing, is a folder or cannot be
// examined gives false.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string Leaf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// wanted counts blocks from 0, while block is already 1 inside the first one, so wanted 2 matches
// when block is 3. An object's kind comes from the latest kind-1 line, which must therefore
// precede it; for a repeated object id the first kind stays.
void ReadObjects(Capture* c, const std::string& file, size_t wanted, SnapshotObjects* out) {
  Problems ignored;  // reported on the first reading
  size_t block = 0;
  uint32_t kind = 0;
  RecordFileOptions o;
  o.repeatedFrames = true;
  o.onBlock = [&](int32_t, uint64_t) { ++block; };
  ReadRecordFile(c->Path(file), file, o, &ignored, [&](int32_t, const Record& r, uint64_t) {
    if (r.kind == 1) kind = r.id;
    if (r.kind == 2 && block == wanted + 1) out->kindOf.emplace(r.id, kind);
  });
}

// Walks from the object up through its holders, so parts run from leaf to root and are joined
// backwards. With 7 held by 5 as "x" and 5 held by 0 as "reg", parts are "x", "reg" and the path
// is "reg > x". An object without an entry in parent gives "(unreachable)".
std::string PathOf(uint32_t object, const std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>>& parent,
                   const IdMap& names) {
  std::vector<std::string> parts;
  uint32_t at = object;
  while (parts.size() < kMaxPathParts) {
    auto it = parent.find(at);
    if (it == parent.end()) break;
    // The registry's own slots have fixed roles ("[2]" holds the globals):
    // only indices further down are folded.
    const uint32_t holder = it->second.first;
    auto up = parent.find(holder);
    // True for the first two levels below holder 0: in "a > [2] > [17]" the "[2]" stays and the
    // "[17]" becomes "[n]".
    const bool underRegistry = holder == 0 || (up != parent.end() && up->second.first == 0);
    const std::string name = names.NameOr(it->second.second);
    parts.push_back(underRegistry ? name : FoldPathPart(name));
    if (holder == 0) break;
    at = it->second.first;
  }
  // Pushed last, the mark comes out first once the parts are joined in reverse.
  if (parts.size() == kMaxPathParts) parts.push_back("...");
  std::string path;
  for (size_t i = parts.size(); i-- > 0;) {
    path += parts[i];
    if (i > 0) path += " > ";
  }
  return path.empty() ? "(unreachable)" : path;
}

}  // namespace

std::string FoldPathPart(const std::string& name) {
  if (name.size() >= 3 && name.front() == '[' && name.back() == ']') {
    const std::string inner = name.substr(1, name.size() - 2);
    // The first character must be a digit or a minus sign because the allowed set holds letters
    // too: "[fine]" passes the set but is a plain key and stays as it is.
    if (!inner.empty() && inner.find_first_not_of("0123456789.-+einf") == std::string::npos &&
        (inner[0] == '-' || (inner[0] >= '0' && inner[0] <= '9'))) {
      return "[n]";
    }
    const size_t colon = inner.find(':');
    // When the colon is the last character, colon + 1 equals the length, which compare accepts as
    // an empty rest instead of throwing.
    if (colon != std::string::npos && inner.compare(colon + 1, 2, "0x") == 0) return "[" + inner.substr(0, colon) + "]";
  }
  return name;
}

namespace {

// The Lua files' names.
struct LuaFiles {
  std::string lu, lo, lr, ln;
  explicit LuaFiles(const std::string& base) : lu(base + ".lu"), lo(base + ".lo"), lr(base + ".lr"), ln(base + ".ln") {}
};

// Reports each kind id a Lua file uses that the type map does not name, once.
class KindCheck {
 public:
  explicit KindCheck(Capture* c) : c_(c) {}
  void Check(const std::string& file, uint32_t id, uint64_t line) {
    // The insert comes last in the condition, so an id is remembered only once it is known to lack
    // a name. An absent map is reported by CheckLuaMaps as a whole, not here id by id.
    if (c_->luaTypeMap.present && !c_->luaTypeMap.names.empty() && c_->luaTypeMap.Find(id) == nullptr &&
        reported_.insert(id).second) {
      c_->problems.Add(file, line, "kind " + std::to_string(id) + " has no name in " + files::kLuaTypeMap);
    }
  }

 private:
  Capture* c_;
  std::set<uint32_t> reported_;
};

void CheckLuaMaps(Capture* c, const LuaFiles& f) {
  if ((Exists(c->Path(f.lu)) || Exists(c->Path(f.lo))) && !c->luaTypeMap.present) {
    c->problems.Add(c->lua.base + ".*", 0, std::string("their kind ids are missing: no ") + files::kLuaTypeMap);
  }
  if (Exists(c->Path(f.lr)) && !c->luaNameMap.present) {
    c->problems.Add(f.lr, 0, std::string("its names are missing: no ") + files::kLuaNameMap);
  }
}

// Heap record: "#frame" (CR LF) then "1,1100,0,<KiB>" (LF).
void LoadLuaHeap(Capture* c, const LuaFiles& f) {
  Series heap{"Lua heap", "KiB"};
  KindCheck kinds(c);
  RecordFileOptions o;
  o.lineEnds = LineEnds::kLuaMemory;
  FileSeen seen = ReadRecordFile(c->Path(f.lu), f.lu, o, &c->problems, [&](int32_t frame, const Record& r, uint64_t line) {
    // Checked before the frame filter, so an unnamed id is reported even from a frame outside the
    // range.
    kinds.Check(f.lu, r.id, line);
    if (r.id == kMemoryId && c->options.filters.Frame(frame)) heap.Add(frame, r.real);
  });
  if (seen.present) c->seen[f.lu] = std::move(seen);
  if (heap.count > 0) c->series.push_back(std::move(heap));
}

// Object lists: one block per snapshot; kind-1 group lines, then in the
// detailed form one kind-2 line per object. Returns the detailed
// snapshots' places in lua.snapshots.
std::vector<size_t> LoadSnapshotLists(Capture* c, const LuaFiles& f) {
  LuaModel& lua = c->lua;
  KindCheck kinds(c);
  RecordFileOptions o;
  o.repeatedFrames = true;
  uint32_t group = 0;
  o.onBlock = [&](int32_t frame, uint64_t) {
    LuaSnapshotInfo info;
    info.frame = frame;
    // This number is what ReadObjects needs to find the block again. It is stored because LoadLua
    // later erases entries, after which a position in the vector no longer tells the block.
    info.block = lua.snapshots.size();
    lua.snapshots.push_back(info);
  };
  FileSeen seen = ReadRecordFile(c->Path(f.lo), f.lo, o, &c->problems, [&](int32_t, const Record& r, uint64_t line) {
    // Fetched anew for each record, as the push_back in onBlock can move the elements. A block
    // must have been opened before its first record arrives.
    LuaSnapshotInfo& current = lua.snapshots.back();
    if (r.kind == 1) {
      kinds.Check(f.lo, r.id, line);
      group = r.id;
      current.kindCounts[r.id] += static_cast<uint64_t>(r.value);
    } else if (r.kind == 2) {
      current.detailed = true;
      // An object line's id names the object, so its kind is that of the group line read last.
      current.kindCounts[group] += 1;
    }
  });
  if (seen.present) c->seen[f.lo] = std::move(seen);
  std::vector<size_t> detailed;
  for (size_t i = 0; i < lua.snapshots.size(); ++i) {
    if (lua.snapshots[i].detailed) detailed.push_back(i);
  }
  return detailed;
}

// References: name ids from the name map; one block per detailed snapshot.
// Returns the number of blocks.
size_t LoadRelations(Capture* c, const LuaFiles& f) {
  if (!Exists(c->Path(f.lr))) return 0;
  std::set<uint32_t> reported;
  // This pass checks names and counts blocks without keeping the references; ShortestHolders reads
  // the file again for the one block it needs.
  FileSeen seen = ReadRelationsFile(c->Path(f.lr), f.lr, &c->problems, [&](int32_t, const Relation& r, uint64_t line) {
    if (c->luaNameMap.present && c->luaNameMap.Find(r.name) == nullptr && reported.insert(r.name).second) {
      c->problems.Add(f.lr, line, "name " + std::to_string(r.name) + " has no name in " + files::kLuaNameMap);
    }
  });
  // Taken before seen is moved away below.
  const size_t blocks = seen.blockFrames.size();
  c->seen[f.lr] = std::move(seen);
  return blocks;
}

// Destroyed engine objects still referenced: per detailed snapshot, the
// userdata under each metatable.
std::vector<std::map<uint32_t, uint64_t>> LoadDestroyed(Capture* c, const LuaFiles& f) {
  std::vector<std::map<uint32_t, uint64_t>> destroyed;
  if (!Exists(c->Path(f.ln))) return destroyed;
  RecordFileOptions o;
  o.repeatedFrames = true;
  uint32_t group = 0;
  o.onBlock = [&](int32_t, uint64_t) { destroyed.emplace_back(); };
  c->seen[f.ln] = ReadRecordFile(c->Path(f.ln), f.ln, o, &c->problems, [&](int32_t, const Record& r, uint64_t) {
    // Adding 0 creates the entry, so a metatable without userdata still appears, with a count of
    // 0.
    if (r.kind == 1) group = r.id, destroyed.back()[group] += 0;
    if (r.kind == 2) destroyed.back()[group] += 1;
  });
  return destroyed;
}

// The shortest reference path from the registry (holder 0) to each object
// of the relations file's block wanted: object -> (holder, name).
std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> ShortestHolders(const Capture& c, const std::string& lr,
                                                                           size_t wanted) {
  Relations rel;
  Problems ignored;
  size_t block = 0;
  ReadRelationsFile(
      c.Path(lr), lr, &ignored,
      [&](int32_t, const Relation& r, uint64_t) {
        // block is raised before a block's relations arrive, so wanted counts from 1 here, unlike
        // in ReadObjects; DiffSnapshots passes toPlace + 1.
        if (block == wanted) rel.byHolder[r.holder].emplace_back(r.object, r.name);
      },
      [&](int32_t, uint64_t) { ++block; });
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> parent;
  // A breadth-first search: the first arrival at an object is along a shortest path, and later
  // ones are ignored. Marking what was reached also ends cycles: with 0 holding 5, 5 holding 7 and
  // 7 holding 5, the last reference changes nothing.
  std::deque<uint32_t> queue{0};
  std::unordered_set<uint32_t> reached{0};
  while (!queue.empty()) {
    const uint32_t holder = queue.front();
    queue.pop_front();
    auto it = rel.byHolder.find(holder);
    if (it == rel.byHolder.end()) continue;
    for (const auto& [object, name] : it->second) {
      if (!reached.insert(object).second) continue;
      parent[object] = {holder, name};
      queue.push_back(object);
    }
  }
  return parent;
}

// The diff between two detailed snapshots: the new objects grouped by the
// path that holds them, and the destroyed engine objects the later one
// still references.
void DiffSnapshots(Capture* c, const LuaFiles& f, const LuaSnapshotInfo& from, const LuaSnapshotInfo& to, size_t toPlace,
                   const std::vector<std::map<uint32_t, uint64_t>>& destroyed) {
  SnapshotObjects before, after;
  // from.block and to.block count all snapshots of the object list, toPlace just the detailed
  // ones. In a list of plain, detailed, plain, detailed, the last snapshot has block 3 and place
  // 1.
  ReadObjects(c, f.lo, from.block, &before);
  ReadObjects(c, f.lo, to.block, &after);
  // The later snapshot's references, for the paths that hold new objects.
  const auto parent = ShortestHolders(*c, f.lr, toPlace + 1);

  LuaDiff& diff = c->lua.diff;
  diff.available = true;
  diff.fromFrame = from.frame;
  diff.toFrame = to.frame;
  diff.fromObjects = before.kindOf.size();
  diff.toObjects = after.kindOf.size();
  std::map<std::string, DiffGroup> groups;
  for (const auto& [object, kind] : after.kindOf) {
    // Objects are matched by id alone; a changed kind under the same id is not counted.
    if (before.kindOf.count(object)) continue;
    ++diff.added;
    const std::string path = PathOf(object, parent, c->luaNameMap);
    DiffGroup& g = groups[path];
    g.path = path;
    ++g.objects;
    ++g.kinds[c->luaTypeMap.NameOr(kind)];
  }
  for (const auto& [object, kind] : before.kindOf) {
    if (!after.kindOf.count(object)) ++diff.gone;
  }
  for (auto& [path, g] : groups) diff.groups.push_back(std::move(g));
  std::sort(diff.groups.begin(), diff.groups.end(), [](const DiffGroup& a, const DiffGroup& b) {
    return a.objects != b.objects ? a.objects > b.objects : a.path < b.path;
  });
  // Cut after sorting, so the smallest groups go; diff.added was counted before and still includes
  // their objects.
  if (diff.groups.size() > kMaxGroups) diff.groups.resize(kMaxGroups);
  // The destroyed list may be absent or hold fewer blocks than there are detailed snapshots.
  if (toPlace < destroyed.size()) {
    for (const auto& [mt, count] : destroyed[toPlace]) {
      diff.destroyedHeld.emplace_back("metatable " + PathOf(mt, parent, c->luaNameMap), count);
    }
    std::sort(diff.destroyedHeld.begin(), diff.destroyedHeld.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
  }
}

}  // namespace

void LoadLua(Capture* c) {
  LuaModel& lua = c->lua;
  const LuaFiles f(lua.base);
  CheckLuaMaps(c, f);
  LoadLuaHeap(c, f);
  const std::vector<size_t> detailedBlocks = LoadSnapshotLists(c, f);
  const size_t relationBlocks = LoadRelations(c, f);
  const std::vector<std::map<uint32_t, uint64_t>> destroyed = LoadDestroyed(c, f);
  for (size_t i = 0; i < detailedBlocks.size() && i < destroyed.size(); ++i) {
    uint64_t n = 0;
    for (const auto& [mt, count] : destroyed[i]) n += count;
    lua.snapshots[detailedBlocks[i]].destroyed = n;
  }
  if (Exists(c->Path(f.lr)) && relationBlocks != detailedBlocks.size()) {
    c->problems.Add(f.lr, 0, std::to_string(relationBlocks) + " blocks for " + std::to_string(detailedBlocks.size()) +
                                 " detailed snapshots in " + Leaf(f.lo));
  }

  // The diff spans the first and the last detailed snapshot the frame range keeps.
  std::vector<size_t> chosen;  // places in detailedBlocks
  // With detailed snapshots at positions 1, 4 and 6 and the first of them outside the range,
  // chosen becomes 1, 2: the diff runs from position 4 to position 6, with toPlace 2.
  for (size_t i = 0; i < detailedBlocks.size(); ++i) {
    if (c->options.filters.Frame(lua.snapshots[detailedBlocks[i]].frame)) chosen.push_back(i);
  }
  const size_t toPlace = chosen.empty() ? 0 : chosen.back();
  const bool diffed = chosen.size() >= 2;
  // Copies, not references, because the erase below removes and shifts elements. With fewer than
  // two chosen snapshots both stay default and the diff is not touched.
  const LuaSnapshotInfo from = diffed ? lua.snapshots[detailedBlocks[chosen.front()]] : LuaSnapshotInfo();
  const LuaSnapshotInfo to = diffed ? lua.snapshots[detailedBlocks[toPlace]] : LuaSnapshotInfo();
  // Snapshots outside the range are read (their blocks count) but not shown.
  std::erase_if(lua.snapshots, [&](const LuaSnapshotInfo& s) { return !c->options.filters.Frame(s.frame); });
  if (diffed) DiffSnapshots(c, f, from, to, toPlace, destroyed);
}

}  // namespace zym::report
