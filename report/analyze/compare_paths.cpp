/*
 * Finds a capture's main tree file and turns it into per-frame totals keyed by node path. Read
 * hands blocks to AddBlock, which maps lines to paths through PathOf and adds their times to the
 * frame being gathered; Flush passes that frame to the sink when the frame number changes or the
 * file ends. Paths are kept as parent links, which the free functions climb to build, match or
 * test a path.
 */
#include "report/analyze/compare_paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zym::report {

std::string MainTreeFile(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(dir + "/" + files::kCpu, ec)) return files::kCpu;
  // The Lua files share the first base name (in name order) of any of them.
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  auto ends = [](const std::string& s, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
  };
  std::string base;
  for (const std::string& n : names) {
    if (ends(n, ".lp") || ends(n, ".lo") || ends(n, ".lu")) {
      // The first Lua name in sorted order fixes the base, and only its .lp is accepted: a.lo,
      // a.lp and b.lp give a.lp, while a.lo and b.lp give "".
      if (base.empty()) base = n.substr(0, n.size() - 3);
      if (ends(n, ".lp") && n.substr(0, n.size() - 3) == base) return n;
    }
  }
  return "";
}

IdMap ReadNodeNames(const std::string& dir, const CaptureOptions& options, Problems* problems) {
  IdMapOptions o;
  o.key = options.key;
  o.anchors = {{0, "[Root]"}};
  return ReadIdMap(dir + "/" + files::kNodeMap, files::kNodeMap, o, problems);
}

std::string PathText(const std::vector<PathInfo>& paths, uint32_t path, size_t atMost) {
  std::vector<uint32_t> chain;
  size_t length = 0;
  for (uint32_t p = path; p != PathInfo::kNoParent; p = paths[p].parent) {
    chain.push_back(p);
    length += paths[p].name.size() + (chain.size() > 1 ? 1 : 0);
    if (length > atMost) break;
  }
  std::string text;
  text.reserve(std::min(length, atMost));
  for (size_t i = chain.size(); i-- > 0;) {
    if (!text.empty()) text += '/';
    text += paths[chain[i]].name;
  }
  if (text.size() <= atMost) return text;
  // With atMost 10, "Camera.Render/Drawing" has 21 bytes, so from is 14 and the result is
  // "...Drawing". Stepping over UTF-8 continuation bytes keeps a character from being split, and
  // can leave the result slightly shorter than atMost.
  size_t from = text.size() - (atMost - 3);
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xc0) == 0x80) ++from;
  return "..." + text.substr(from);
}

// Strips names off the end of text, last name first. Text must run out exactly at the topmost
// name, so "Drawing" alone does not match a longer path that ends in it.
bool PathIs(const std::vector<PathInfo>& paths, uint32_t path, std::string_view text) {
  for (uint32_t p = path;; p = paths[p].parent) {
    const std::string& name = paths[p].name;
    if (text.size() < name.size() || text.substr(text.size() - name.size()) != name) return false;
    text.remove_suffix(name.size());
    if (paths[p].parent == PathInfo::kNoParent) return text.empty();
    if (text.empty() || text.back() != '/') return false;
    text.remove_suffix(1);
  }
}

bool PathUnder(const std::vector<PathInfo>& paths, uint32_t path, uint32_t ancestor) {
  for (uint32_t p = path; p != PathInfo::kNoParent; p = paths[p].parent) {
    if (p == ancestor) return true;
  }
  return false;
}

std::string SiblingKey(uint32_t parent, const std::string& name) {
  // The parent's bytes have a fixed width and come first, so two different pairs cannot give the
  // same key.
  std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
  return key += name;
}

uint32_t PathReader::PathOf(const TreeLine& line, const std::vector<uint32_t>& lineNodes) {
  // The entry starts as kRoot, which is already right for a block's root; other nodes get their
  // path at the end.
  auto [it, inserted] = byNode_.emplace(line.node, kRoot);
  if (!inserted) return it->second;
  const uint32_t parent = line.parent < 0 ? kRoot : lineNodes[line.parent];
  if (line.parent < 0 && line.depth == 0) return kRoot;  // a block's root
  const std::string* known = names_.Find(line.key);
  const std::string name = known != nullptr ? *known : line.key == 0 ? "[Root]" : "#" + std::to_string(line.key);
  // Nodes of the same name under the same parent share one path, so their times add up.
  auto [at, added] = byPath_.emplace(SiblingKey(parent, name), static_cast<uint32_t>(paths_.size()));
  if (added) {
    PathInfo p;
    p.parent = parent == kRoot ? PathInfo::kNoParent : parent;
    p.depth = parent == kRoot ? 1 : paths_[parent].depth + 1;
    p.kept = filters_.Node(name, p.depth);
    p.name = name;
    paths_.push_back(std::move(p));
    slot_.push_back(-1);
  }
  it->second = at->second;
  return at->second;
}

void PathReader::AddBlock(const TreeBlock& block) {
  const size_t n = block.lines.size();
  linePaths_.resize(n);
  const bool sameShape = n <= previousNodes_.size();
  for (size_t i = 0; i < n; ++i) {
    const TreeLine& line = block.lines[i];
    // A node number unchanged from the same line of the previous block reuses its path without a
    // hash lookup. Parents come first, so PathOf finds their entries in linePaths_ filled.
    linePaths_[i] = sameShape && previousNodes_[i] == line.node ? previousPaths_[i] : PathOf(line, linePaths_);
  }
  // Children follow their parent, so a backward pass sums each subtree.
  inclusive_.assign(n, 0);
  for (size_t i = n; i-- > 0;) {
    // Times of 5, 3 and 2 down one chain become 10, 5 and 2. Filtered lines count here too, so a
    // kept path's inclusive time still covers its hidden children.
    inclusive_[i] += Measure(block.lines[i]);
    if (block.lines[i].parent >= 0) inclusive_[block.lines[i].parent] += inclusive_[i];
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = linePaths_[i];
    if (p == kRoot || !paths_[p].kept) continue;
    if (slot_[p] < 0) {
      slot_[p] = static_cast<int32_t>(frame_.size());
      frame_.push_back({p, 0, 0, 0});
    }
    PathFrame& f = frame_[slot_[p]];
    f.exclusive += Measure(block.lines[i]);
    f.inclusive += inclusive_[i];
    f.calls += block.lines[i].count1;
  }
  previousNodes_.resize(n);
  previousPaths_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    previousNodes_[i] = block.lines[i].node;
    previousPaths_[i] = linePaths_[i];
  }
}

void PathReader::Flush(const FrameSink& sink) {
  if (!inFrame_) return;
  inFrame_ = false;
  // A frame in which no path was kept still counts, and reaches the sink with an empty list.
  ++framesRead_;
  sink(currentFrame_, frame_);
  // Resets only the slots this frame used, so the cost does not grow with the number of paths
  // known.
  for (const PathFrame& f : frame_) slot_[f.path] = -1;
  frame_.clear();
}

void PathReader::Read(const std::string& path, const std::string& shown, const FrameSink& sink, Problems* problems) {
  Problems ignored;  // the capture's own check reports them
  LuaTreeLines lua(names_);
  const bool luaTree = IsLuaTreeFile(shown);
  ReadTreeFile(path, shown, {}, problems != nullptr ? problems : &ignored, [&](const TreeBlock& read) {
    const TreeBlock& block = luaTree ? lua.Normalize(read) : read;
    if (totals_) {
      uint64_t total = 0;
      for (const TreeLine& line : block.lines) total += Measure(line);
      totals_(block.frame, total);
    }
    if (!filters_.Frame(block.frame)) return;
    if (inFrame_ && block.frame != currentFrame_) Flush(sink);
    currentFrame_ = block.frame;
    inFrame_ = true;
    AddBlock(block);
  });
  Flush(sink);
}

}  // namespace zym::report
