/*
 * Follows the growing files of a capture folder and answers with JSON what is new in them. Each
 * Poll reads names, then the call tree, then the record files; tree lines gather in current_ until
 * FinishFrame moves them into the rings, and record lines become series points or frame times.
 * Tree and graphics file may tell of a frame in either order, so a time that comes first waits in
 * pendingMs_. Each finished frame, late time and point takes the next seq_, by which State picks
 * what a caller has not had yet.
 */
#include "report/analyze/live_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "report/analyze/capture.h"
#include "include/zym_records.h"

namespace zym::report {
namespace {

using nlohmann::json;

// Up to max comma-separated numbers; the count read, 0 when a field is not a number.
size_t Fields(std::string_view line, double* out, size_t max, bool integers) {
  size_t n = 0;
  while (n < max) {
    const size_t comma = line.find(',');
    const std::string_view field = line.substr(0, comma);
    if (field.empty()) return 0;
    if (integers) {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
      if (ec != std::errc() || end != field.data() + field.size()) return 0;
      out[n++] = static_cast<double>(v);
    } else {
      // Values such as ".15" or "3724.00": strtod on a bounded copy.
      char buf[64];
      // A field of 64 characters or more leaves no room for the terminating zero, so the whole
      // line is refused.
      if (field.size() >= sizeof buf) return 0;
      std::copy(field.begin(), field.end(), buf);
      buf[field.size()] = 0;
      char* end = nullptr;
      out[n++] = std::strtod(buf, &end);
      if (end != buf + field.size()) return 0;
    }
    if (comma == std::string_view::npos) return n;
    line.remove_prefix(comma + 1);
  }
  // Reached once max fields are read and a comma follows: text after it means too many fields, so
  // with max 7 a line of eight gives 0.
  return line.empty() ? n : 0;
}

// The newest file in dir whose name ends in suffix, or "".
std::string Newest(const std::string& dir, const std::string& suffix) {
  std::string best;
  std::filesystem::file_time_type when{};
  std::error_code ec;
  // With ec a folder that cannot be opened gives an empty walk, and so the result "", instead of
  // an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const auto t = e.last_write_time(ec);
    if (best.empty() || t > when) {
      best = name;
      when = t;
    }
  }
  return best;
}

// A "#frame" header's frame number; false when line is not a valid header.
bool FrameHeader(std::string_view line, int32_t* frame) {
  // "#12x" stores 12 and still returns false, so callers use the frame after a true result alone.
  if (line.empty() || line[0] != '#') return false;
  auto [end, ec] = std::from_chars(line.data() + 1, line.data() + line.size(), *frame);
  return ec == std::errc() && end == line.data() + line.size();
}

bool Exists(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0;
}

}  // namespace

// dir_ is declared before the two maps and so is set when their paths are built from it; the
// parameter has been moved from by then. The followers of the tree and of the Lua heap are made
// later, once their files are found.
LiveModel::LiveModel(std::string dir, std::optional<std::string> key)
    : dir_(std::move(dir)),
      key_(std::move(key)),
      nodeMap_(dir_ + "/" + files::kNodeMap),
      valueMap_(dir_ + "/" + files::kValueMap) {
  for (const char* f : {files::kGraphics, files::kFps, files::kMemory, files::kHardware, files::kValues}) {
    records_.emplace(f, std::make_unique<FileTail>(dir_ + "/" + f));
  }
}

// seq_ is not set back: it keeps rising over sessions. The names stay too, since the id maps are
// followed on their own and clear them when they restart.
void LiveModel::NewSession() {
  ++session_;
  framesSeen_ = 0;
  frames_.clear();
  trees_.clear();
  series_.clear();
  pendingMs_.clear();
  inBlock_ = false;
  current_ = FrameTree{};
}

bool LiveModel::Poll() {
  ++polls_;
  const uint64_t before = seq_;
  // Names first, so a tree line's node is named when it is read.
  FollowMap(&nodeMap_, &names_);
  FollowMap(&valueMap_, &valueNames_);
  FollowTree();
  // The Lua heap record sits beside the Lua call tree.
  const std::string lu = Newest(dir_, ".lu");
  if (!lu.empty() && !records_.count(lu)) {
    for (auto it = records_.begin(); it != records_.end();) {
      // One ".lu" file is followed at a time: the follower of an older one goes before the newest
      // is added. erase returns the next entry, which keeps the walk valid.
      it = it->first.size() > 3 && it->first.compare(it->first.size() - 3, 3, ".lu") == 0 ? records_.erase(it) : std::next(it);
    }
    records_.emplace(lu, std::make_unique<FileTail>(dir_ + "/" + lu));
  }
  for (auto& [file, tail] : records_) {
    const std::string& name = file;
    for (bool more = true; more;) {
      // When the file restarts its current frame is forgotten, so lines before the next "#frame"
      // header count as bad and are not put on an old frame.
      more = tail->Poll([&](std::string_view l) { RecordLine(name, l); }, [&] { recordFrames_.erase(name); }).more;
    }
  }
  // True when a frame was finished, a frame got its time or a point was added. New names, or lines
  // of a block still open, do not count.
  return seq_ != before;
}

void LiveModel::FollowTree() {
  // cpu.txt, else the Lua call tree: a capture re-pointed at another tree
  // file is followed there, as a new session.
  std::string file = Exists(dir_ + "/" + files::kCpu) ? files::kCpu : Newest(dir_, ".lp");
  if (file.empty()) return;
  if (file != treeFile_) {
    // Keeps the total of bytes read in Stats from falling when the follower is replaced.
    if (tree_) retiredBytes_ += tree_->bytesRead();
    // The first tree file found is no change of file, so the session goes on.
    if (!treeFile_.empty()) NewSession();
    treeFile_ = file;
    allCounters_ = IsLuaTreeFile(file);
    tree_ = std::make_unique<FileTail>(dir_ + "/" + file);
    lastTreeOffset_ = 0;
    idlePolls_ = 0;
  }
  for (bool more = true; more;) {
    // A file cut shorter or replaced: a new session began in the folder.
    more = tree_->Poll([&](std::string_view l) { TreeLine(l); }, [&] { NewSession(); }).more;
  }
  // The last frame's block ends only at the next header: when the file
  // stays idle, it is taken as whole (a second block reopens it).
  if (tree_->offset() != lastTreeOffset_) {
    lastTreeOffset_ = tree_->offset();
    // Growth starts the count again; with kIdlePolls at 3, the third poll in a row without growth
    // closes the block.
    idlePolls_ = 0;
  } else if (inBlock_ && !current_.lines.empty() && ++idlePolls_ >= kIdlePolls) {
    FinishFrame();
  }
}

void LiveModel::TreeLine(std::string_view line) {
  if (!line.empty() && line[0] == '#') {
    int32_t frame = 0;
    if (!FrameHeader(line, &frame)) {
      ++badLines_;
      return;
    }
    if (inBlock_ && frame == current_.frame) {
      depthStack_.clear();  // a second block of the same frame
      return;
    }
    if (!inBlock_ && !frames_.empty() && frames_.back().frame == frame && !trees_.empty() &&
        trees_.back().frame == frame) {
      // A second block of a frame closed while the file was idle: open it again.
      current_ = std::move(trees_.back());
      trees_.pop_back();
      // FinishFrame will run again for this frame and take its time from here; a time of -1 (none
      // yet) is passed over there. For the same reason framesSeen_ is taken back by one.
      pendingMs_[frame] = frames_.back().ms;
      frames_.pop_back();
      --framesSeen_;
      inBlock_ = true;
      depthStack_.clear();
      return;
    }
    // Closing the open block first puts its frame at the back of frames_, which the next check
    // compares with: after frame 900, a header for frame 1 starts a session.
    if (inBlock_) FinishFrame();
    // The frames start again: a new session wrote on into the file.
    if (!frames_.empty() && frame < frames_.back().frame) NewSession();
    inBlock_ = true;
    current_.frame = frame;
    current_.lines.clear();
    depthStack_.clear();
    return;
  }
  double f[7];
  const size_t n = Fields(line, f, 7, true);
  // A line may be at most one level deeper than the one before it, or it would have no parent:
  // after lines at depth 0 and 1 the stack holds two entries, so depth 2 is taken and 3 is
  // refused.
  if (!inBlock_ || (n != 5 && n != 7) || f[0] < 0 || f[0] > static_cast<double>(depthStack_.size())) {
    ++badLines_;
    return;
  }
  const size_t depth = static_cast<size_t>(f[0]);
  const uint32_t key = static_cast<uint32_t>(f[2]);
  Line l{depth == 0 ? -1 : depthStack_[depth - 1], key, static_cast<uint32_t>(f[3]), static_cast<uint32_t>(f[4]), 0};
  // A Lua function keeps its time in value2 and its heap growth in value1;
  // a marker in a Lua tree keeps its time in value1.
  if (n == 7 && allCounters_ && IsLuaFunction(key)) {
    l.time = static_cast<uint32_t>(f[5]);
    l.heap = static_cast<uint32_t>(f[3]);
  }
  depthStack_.resize(depth);
  depthStack_.push_back(static_cast<int32_t>(current_.lines.size()));
  current_.lines.push_back(l);
}

void LiveModel::FinishFrame() {
  inBlock_ = false;
  FrameInfo info;
  info.frame = current_.frame;
  for (const Line& l : current_.lines) info.treeUs += l.time;
  if (auto it = pendingMs_.find(info.frame); it != pendingMs_.end()) {
    if (it->second >= 0) info.ms = it->second;
    pendingMs_.erase(it);
  }
  info.seq = ++seq_;
  ++framesSeen_;
  frames_.push_back(info);
  // Both rings are pushed together, and popped together at the back, so the same place counted
  // from the back is the same frame in each, though trees_ is shorter. State relies on this.
  trees_.push_back(std::move(current_));
  current_ = FrameTree{};
  if (frames_.size() > kFrames) frames_.pop_front();
  if (trees_.size() > kTrees) trees_.pop_front();
}

void LiveModel::FollowMap(MapFollower* map, std::unordered_map<uint32_t, std::string>* names) {
  // A map written anew may be in the other form and give ids other names, so the form is found
  // again and the old names go.
  auto restarted = [&] {
    map->form = MapFollower::kUnknown;
    map->pending.clear();
    names->clear();
  };
  for (bool more = true; more;) {
    more = map->tail.PollBytes([&](std::string_view bytes) { map->pending.append(bytes); }, restarted).more;
    std::string& p = map->pending;
    // One byte cannot tell the forms apart, so nothing is parsed until two are there.
    if (map->form == MapFollower::kUnknown && p.size() >= 2) {
      // The keyed form starts "B" 0x01; a plain line starts with a digit.
      map->form = p[0] == 'B' && p[1] == 1 ? MapFollower::kKeyed : MapFollower::kPlain;
      if (map->form == MapFollower::kKeyed) p.erase(0, 2);
    }
    size_t used = 0;
    if (map->form == MapFollower::kPlain) {
      for (size_t nl; (nl = p.find('\n', used)) != std::string::npos; used = nl + 1) {
        std::string_view line(p.data() + used, nl - used);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        NameLine(line, names);
      }
      // A rest without a line end is given up beyond kMaxLine, so pending cannot grow without
      // bound.
      if (p.size() - used > FileTail::kMaxLine) {
        ++badLines_;
        used = p.size();
      }
    } else if (map->form == MapFollower::kKeyed) {
      // Entries: a 32-bit id, a 16-bit length, the name XORed with the key.
      while (p.size() - used >= 6) {
        const auto* h = reinterpret_cast<const unsigned char*>(p.data() + used);
        // Low byte first: 34 12 00 00 (hex) is 0x1234. The top byte is widened before its shift,
        // as 24 places could overflow a signed int.
        const uint32_t id = h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24;
        const size_t length = h[4] | h[5] << 8;
        // The entry is not whole yet; its bytes stay in pending until a later read brings the
        // rest.
        if (p.size() - used < 6 + length) break;
        std::string name = p.substr(used + 6, length);
        if (key_ && !key_->empty()) {
          // The key repeats over the name and starts at its first byte again for each entry.
          for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>(name[i] ^ (*key_)[i % key_->size()]);
          if (names->size() < kNames) (*names)[id] = std::move(name);
        } else {
          // The entry is still stepped over, and NameOf shows its id as "#id".
          ++keyedWithoutKey_;
        }
        used += 6 + length;
      }
    }
    p.erase(0, used);
  }
}

void LiveModel::NameLine(std::string_view line, std::unordered_map<uint32_t, std::string>* names) {
  const size_t comma = line.find(',');
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + std::min(comma, line.size()), id);
  if (comma == std::string_view::npos || ec != std::errc() || end != line.data() + comma) {
    ++badLines_;
    return;
  }
  // Just the first comma separates, so "12,a,b" gives id 12 the name "a,b".
  if (names->size() < kNames) (*names)[id] = std::string(line.substr(comma + 1));
}

void LiveModel::AddPoint(const std::string& name, const std::string& unit, int32_t frame, double value) {
  auto it = series_.find(name);
  if (it == series_.end()) {
    // At kSeries names a new one is dropped without a count; those already held go on getting
    // points.
    if (series_.size() >= kSeries) return;
    it = series_.emplace(name, SeriesRing{unit, {}}).first;
  }
  it->second.points.push_back({frame, value, ++seq_});
  if (it->second.points.size() > kPoints) it->second.points.pop_front();
}

void LiveModel::RecordLine(const std::string& file, std::string_view line) {
  if (!line.empty() && line[0] == '#') {
    int32_t frame = 0;
    if (FrameHeader(line, &frame)) {
      recordFrames_[file] = frame;
    } else {
      ++badLines_;
    }
    return;
  }
  auto at = recordFrames_.find(file);
  double f[4];
  const size_t n = Fields(line, f, 4, false);
  if (at == recordFrames_.end() || n < 3) {
    ++badLines_;
    return;
  }
  const int32_t frame = at->second;
  const int kind = static_cast<int>(f[0]);
  const uint32_t id = static_cast<uint32_t>(f[1]);
  // The third field is not used, and a fourth holds the value: "2,5,0,37" is kind 2, id 5, value
  // 37.
  const bool value = n == 4;
  if (file == files::kGraphics) {
    if (id != kStatFrameTimeValue || !value) return;
    // The frame's time: onto its frame when that was read already (frames
    // ascend within a session).
    auto it = std::lower_bound(frames_.begin(), frames_.end(), frame,
                               [](const FrameInfo& x, int32_t v) { return x.frame < v; });
    if (it != frames_.end() && it->frame == frame) {
      it->ms = f[3];
      // A new number makes State send the frame again, now with its time.
      it->seq = ++seq_;
      return;
    }
    // Times of frames that never get a tree would pile up here; past 14400 (4 * 3600) all waiting
    // ones are dropped.
    if (pendingMs_.size() > 4 * kFrames) pendingMs_.clear();
    pendingMs_[frame] = f[3];
  } else if (file == files::kFps) {
    if (id == kStatFps && value) AddPoint("FPS", "frames/s", frame, f[3]);
  } else if (file == files::kMemory) {
    if (id == kStatMonoHeapUsed && value) AddPoint("managed heap used", "KiB", frame, f[3]);
    if (id == kStatMonoHeapUnused && value) AddPoint("managed heap unused", "KiB", frame, f[3]);
  } else if (file == files::kHardware) {
    if (id == 7 && value) AddPoint("working set", "KiB", frame, f[3]);
  } else if (file == files::kValues) {
    auto name = [&](uint32_t v) {
      auto it = valueNames_.find(v);
      return it == valueNames_.end() ? "#" + std::to_string(v) : it->second;
    };
    // The order of lines matters: kind 1 sets the group for the kind 2 lines after it, and kind 2
    // sets the value whose components the kind 3 lines give. Float and Vector numbers are in
    // thousandths: under value "pos", component "x" with 2500 becomes "Vector/pos.x" at 2.5.
    if (kind == 1) {
      valueGroup_ = id;
    } else if (kind == 2 && value) {
      valueId_ = id;
      const std::string group = name(valueGroup_);
      if (group != "Vector") AddPoint(group + "/" + name(id), "", frame, group == "Float" ? f[3] * 0.001 : f[3]);
    } else if (kind == 3 && value) {
      AddPoint("Vector/" + name(valueId_) + "." + name(id), "", frame, f[3] * 0.001);
    }
  } else if (id == 1100 && value) {
    AddPoint("Lua heap", "KiB", frame, f[3]);
  }
}

std::string LiveModel::NameOf(uint32_t key) const {
  auto it = names_.find(key);
  return it == names_.end() ? "#" + std::to_string(key) : it->second;
}

// A key without a name is taken as no Lua function, and TreeLine then leaves its time as the
// fourth field gives it.
bool LiveModel::IsLuaFunction(uint32_t key) const {
  auto it = names_.find(key);
  return it != names_.end() && LuaTreeLines::IsLuaFunctionName(it->second);
}

json LiveModel::State(uint32_t session, uint64_t seq) const {
  // seq counts only within the session the caller knows; for any other it gets everything kept.
  if (session != session_) seq = 0;
  json frames = json::array();
  for (const FrameInfo& f : frames_) {
    if (f.seq > seq) frames.push_back({f.frame, f.ms >= 0 ? json(f.ms) : json(nullptr), f.treeUs, f.seq});
  }
  json series = json::object();
  for (const auto& [name, s] : series_) {
    json points = json::array();
    for (const Point& p : s.points) {
      if (p.seq > seq) points.push_back({p.frame, p.value});
    }
    if (!points.empty()) series[name] = {{"unit", s.unit}, {"points", points}};
  }
  // The top nodes of the last second of frames (or of the kept trees).
  struct Sum {
    double self = 0, calls = 0, heap = 0;
  };
  std::unordered_map<uint32_t, Sum> sums;
  double spanMs = 0;
  size_t used = 0;
  // Walks back from the newest frame until a second is covered, the frame that crosses it
  // included: at 17 ms each, 58 frames make 986 ms, so a 59th is taken. A frame without a time
  // counts with its tree's total.
  for (size_t back = 0; back < trees_.size() && back < frames_.size() && spanMs < 1000; ++back) {
    const FrameTree& t = trees_[trees_.size() - 1 - back];
    const FrameInfo& f = frames_[frames_.size() - 1 - back];
    spanMs += f.ms >= 0 ? f.ms : static_cast<double>(f.treeUs) / 1000.0;
    ++used;
    for (const Line& l : t.lines) {
      // Roots are left out of the ranking.
      if (l.parent < 0) continue;
      Sum& s = sums[l.key];
      s.self += l.time;
      s.calls += l.calls;
      s.heap += l.heap;
    }
  }
  std::vector<std::pair<uint32_t, Sum>> order(sums.begin(), sums.end());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second.self > b.second.self; });
  json top = json::array();
  for (size_t i = 0; i < order.size() && i < 15; ++i) {
    const double per = static_cast<double>(std::max<size_t>(used, 1));
    // Means per frame, the time in ms: 118000 us over 59 frames gives 2.
    top.push_back({NameOf(order[i].first), order[i].second.self / per / 1000.0, order[i].second.calls / per,
                   order[i].second.heap / per});
  }
  return {{"session", session_}, {"seq", seq_},        {"dir", dir_},     {"tree", treeFile_},
          {"framesSeen", framesSeen_}, {"frames", frames}, {"series", series}, {"top", top},
          {"topFrames", used},   {"topMs", spanMs},     {"lua", allCounters_}};
}

json LiveModel::Frame(int32_t frame) const {
  for (size_t i = trees_.size(); i-- > 0;) {
    const FrameTree& t = trees_[i];
    if (t.frame != frame) continue;
    json rows = json::array();
    // Rows keep the order of the lines, so parent is an index into rows as well.
    for (const Line& l : t.lines) rows.push_back({NameOf(l.key), l.parent, l.time, l.calls, l.heap});
    double ms = -1;
    for (const FrameInfo& f : frames_) {
      if (f.frame == frame) ms = f.ms;
    }
    return {{"frame", frame}, {"ms", ms >= 0 ? json(ms) : json(nullptr)}, {"rows", rows}};
  }
  return nullptr;
}

json LiveModel::Stats() const {
  // Bytes read include those of replaced tree followers, while the offsets cover the files
  // followed now.
  uint64_t read = retiredBytes_ + nodeMap_.tail.bytesRead() + valueMap_.tail.bytesRead() + (tree_ ? tree_->bytesRead() : 0);
  uint64_t at = nodeMap_.tail.offset() + valueMap_.tail.offset() + (tree_ ? tree_->offset() : 0);
  uint64_t longLines = tree_ ? tree_->longLines() : 0;
  for (const auto& [file, tail] : records_) {
    read += tail->bytesRead();
    at += tail->offset();
    longLines += tail->longLines();
  }
  return {{"bytesRead", read}, {"offsets", at},           {"polls", polls_},         {"badLines", badLines_},
          {"longLines", longLines}, {"framesKept", frames_.size()}, {"treesKept", trees_.size()},
          {"framesSeen", framesSeen_}, {"session", session_}, {"keyedNamesWithoutKey", keyedWithoutKey_}};
}

}  // namespace zym::report
