/*
 * Turns blocks of call-tree lines into the model the reports read: totals per node, thinned value
 * series and blocks rewritten by Lua layout or by filter. LuaTreeLines and TreeShaper each hand
 * back a block of their own, which their next call overwrites, while TreeAggregator sums blocks
 * into a TreeModel. Inclusive times and child lists exist only after Finish, so it must follow the
 * last Add. The passes over a block rely on a parent's line standing before its children's.
 */
#include <algorithm>

#include "report/analyze/capture.h"

namespace zym::report {

void TreeAggregator::Add(const TreeBlock& block, std::vector<uint32_t>* index) {
  const size_t count = block.lines.size();
  index->resize(count);
  uint32_t* const out = index->data();
  const TreeLine* const lines = block.lines.data();
  const uint32_t* const before = previousIndex_.data();
  const size_t matchable = std::min(count, previousIndex_.size());
  std::vector<NodeStats>& nodes = tree_->nodes;
  bool allCounters = false;
  for (size_t i = 0; i < count; ++i) {
    const TreeLine& line = lines[i];
    uint32_t at;
    // A node has one index, so matching the line at the same place of the
    // previous block finds what the lookup would.
    if (i < matchable && nodes[before[i]].node == line.node) [[likely]] {
      at = before[i];
    } else {
      // The size of nodes is the index a new node is about to get; for a known node emplace
      // ignores it and returns the stored one.
      auto [it, inserted] = tree_->byNode.emplace(line.node, static_cast<uint32_t>(nodes.size()));
      if (inserted) {
        NodeStats n;
        n.node = line.node;
        n.key = line.key;
        n.depth = line.depth;
        // line.parent is a place in this block, but NodeStats needs an index into nodes; out
        // already holds it, as the parent's line came earlier.
        n.parent = line.parent < 0 ? -1 : static_cast<int32_t>(out[line.parent]);
        n.order = order_++;
        nodes.push_back(n);
        if (n.parent < 0) tree_->roots.push_back(it->second);
      }
      at = it->second;
    }
    out[i] = at;
    // Taken only after the push_back above, which may move the nodes and leave an earlier
    // reference dangling.
    NodeStats& n = nodes[at];
    n.time += line.allCounters ? line.value2 : line.value1;
    n.calls += line.count1;
    n.heapKb += line.allCounters ? line.value1 : 0;
    ++n.frames;
    allCounters |= line.allCounters;
  }
  if (allCounters) tree_->allCounters = true;
  tree_->lines += count;
  ++tree_->blocks;
  previousIndex_.assign(out, out + count);
}

void TreeAggregator::Finish() {
  std::vector<NodeStats>& nodes = tree_->nodes;
  for (NodeStats& n : nodes) {
    n.inclusive = n.time;
    n.children.clear();
  }
  // Nodes are added parents first, so a backward pass sums every subtree.
  for (size_t i = nodes.size(); i-- > 0;) {
    // With own times of 10 for a root, 20 for its child and 5 for the grandchild, the child
    // becomes 25 first and the root then 35.
    if (nodes[i].parent >= 0) nodes[nodes[i].parent].inclusive += nodes[i].inclusive;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].parent >= 0) nodes[nodes[i].parent].children.push_back(static_cast<uint32_t>(i));
  }
}

void Series::Add(int32_t frame, double value) {
  if (count == 0) {
    min = max = first = value;
    minFrame = maxFrame = frame;
  }
  // Strict comparisons keep the first frame that reached the minimum or maximum.
  if (value < min) min = value, minFrame = frame;
  if (value > max) max = value, maxFrame = frame;
  last = value;
  sum += value;
  if (count % stride == 0) points.emplace_back(frame, value);
  ++count;
  if (points.size() >= 2 * kMaxPoints) {
    // Keep every other point; later points are taken at twice the stride.
    size_t w = 0;
    for (size_t r = 0; r < points.size(); r += 2) points[w++] = points[r];
    points.resize(w);
    // At 8192 points the values numbered 0, 2, 4 and so on stay, 4096 of them; doubling the stride
    // makes count % stride pick up the same even spacing.
    stride *= 2;
  }
}

bool LuaTreeLines::IsLuaFunctionName(const std::string& name) {
  const size_t colon = name.rfind(':');
  const size_t at = name.rfind('@', colon);
  if (colon == std::string::npos || at == std::string::npos || colon + 1 >= name.size()) return false;
  size_t i = colon + 1;
  if (name[i] == '-') ++i;
  if (i >= name.size()) return false;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

const TreeBlock& LuaTreeLines::Normalize(const TreeBlock& block) {
  out_.frame = block.frame;
  out_.headerLine = block.headerLine;
  out_.lines = block.lines;
  for (TreeLine& line : out_.lines) {
    if (!line.allCounters) continue;
    auto [it, inserted] = luaFunction_.emplace(line.key, false);
    if (inserted) {
      const std::string* name = names_.Find(line.key);
      it->second = name != nullptr && IsLuaFunctionName(*name);
    }
    if (it->second) continue;
    // A marker with 300 in value1 and 200 in value2 ends with 500 in value2; a sum past 32 bits
    // stays at the maximum instead of wrapping.
    line.value2 = line.value1 > UINT32_MAX - line.value2 ? UINT32_MAX : line.value2 + line.value1;
    line.value1 = 0;
  }
  return out_;
}

bool IsLuaTreeFile(const std::string& file) { return file.size() > 3 && file.compare(file.size() - 3, 3, ".lp") == 0; }

bool NameMatch::Holds(uint32_t key) {
  if (text_.empty()) return true;
  auto [it, inserted] = holds_.emplace(key, false);
  // NodeName gives keys without a name a text such as "#123", so the filter can match those too.
  if (inserted) it->second = capture_.NodeName(key).find(text_) != std::string::npos;
  return it->second;
}

const TreeBlock& TreeShaper::Shape(const TreeBlock& block) {
  const size_t n = block.lines.size();
  const std::vector<TreeLine>& in = block.lines;
  const uint32_t deepest = filters_.depth.value_or(UINT32_MAX);
  matched_.assign(n, 0);
  below_.assign(n, 0);
  target_.assign(n, -1);
  placed_.assign(n, -1);
  // Parents come before their children.
  for (size_t i = 0; i < n; ++i) {
    const int32_t parent = in[i].parent;
    const bool root = parent < 0;
    // A match passes down to the whole subtree. The root is never matched by name, or a text found
    // in its name would keep the entire tree.
    matched_[i] = filters_.name.empty() || (!root && (matched_[parent] || names_.Holds(in[i].key)));
    // With a depth of 2, lines at depths 3 and 4 both take the target of their ancestor at depth
    // 2, handed down through the parent.
    target_[i] = in[i].depth <= deepest || root ? static_cast<int32_t>(i) : target_[parent];
  }
  // Going backwards carries the mark from a match up through all its ancestors to the root.
  for (size_t i = n; i-- > 0;) {
    if ((matched_[i] || below_[i]) && in[i].parent >= 0) below_[in[i].parent] = 1;
  }
  out_.frame = block.frame;
  out_.headerLine = block.headerLine;
  out_.lines.clear();
  for (size_t i = 0; i < n; ++i) {
    const bool root = in[i].parent < 0;
    if (target_[i] != static_cast<int32_t>(i) || (!root && !matched_[i] && !below_[i])) continue;
    placed_[i] = static_cast<int32_t>(out_.lines.size());
    TreeLine line = in[i];
    // The parent of a kept line is shallower and is itself matched or marked in below_, so it has
    // already been placed.
    if (!root) line.parent = placed_[line.parent];
    uint32_t& measure = line.allCounters ? line.value2 : line.value1;
    if (!matched_[i]) measure = 0;
    out_.lines.push_back(line);
  }
  // Time below the depth goes to the line it was cut at.
  for (size_t i = 0; i < n; ++i) {
    if (target_[i] == static_cast<int32_t>(i) || !matched_[i]) continue;
    // A matched line marks its ancestors, so the target was kept even when its own name does not
    // match.
    TreeLine& at = out_.lines[placed_[target_[i]]];
    uint32_t& measure = at.allCounters ? at.value2 : at.value1;
    const uint32_t add = in[i].allCounters ? in[i].value2 : in[i].value1;
    measure = add > UINT32_MAX - measure ? UINT32_MAX : measure + add;
  }
  return out_;
}

std::string Capture::NodeName(uint32_t key) const {
  const std::string* name = nodeMap.Find(key);
  if (name != nullptr) return *name;
  return key == 0 ? "[Root]" : "#" + std::to_string(key);
}

long Capture::RowOf(int32_t frame) const {
  // The binary search needs frames ascending; a frame that is absent lands on a later row or the
  // end and gives -1.
  auto it = std::lower_bound(frames.begin(), frames.end(), frame,
                             [](const FrameRow& r, int32_t f) { return r.frame < f; });
  return it != frames.end() && it->frame == frame ? static_cast<long>(it - frames.begin()) : -1;
}

double FrameTimeMs(const std::vector<FrameRow>& rows, size_t row) {
  const FrameRow& f = rows[row];
  if (f.frameMs >= 0) return f.frameMs;
  // With end times of 984 and 1000 in neighbouring rows the frame took 16 ms.
  if (f.endMs >= 0 && row > 0 && rows[row - 1].endMs >= 0) return static_cast<double>(f.endMs - rows[row - 1].endMs);
  return -1;
}

double Capture::FrameTimeMs(size_t row) const { return zym::report::FrameTimeMs(frames, row); }

}  // namespace zym::report
