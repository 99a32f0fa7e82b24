/*
 * Sums call-tree blocks into one tree, keeps value series at a bounded length, and answers lookups
 * by node key and frame. TreeAggregator::Add runs once per block and Finish after them, since
 * inclusive times and child lists are built there. Add stores a parent before its children, which
 * Finish relies on.
 */
#include <algorithm>

#include "report/capture.h"

namespace zym::report {

void TreeAggregator::Add(const TreeBlock& block, std::vector<uint32_t>* index) {
  index->resize(block.lines.size());
  // Keeps the loop from reading past the end of previousIndex_. A line that names the same node as
  // in the previous block skips the hash lookup: after A, B, C, a block A, B, D looks up just D.
  const bool sameShape = block.lines.size() <= previousIndex_.size();
  for (size_t i = 0; i < block.lines.size(); ++i) {
    const TreeLine& line = block.lines[i];
    uint32_t at;
    if (sameShape && tree_->nodes[previousIndex_[i]].node == line.node) {
      at = previousIndex_[i];
    } else {
      auto [it, inserted] = tree_->byNode.emplace(line.node, static_cast<uint32_t>(tree_->nodes.size()));
      if (inserted) {
        NodeStats n;
        n.node = line.node;
        n.key = line.key;
        n.depth = line.depth;
        // Reads the index of the parent's line, so that line must come earlier in the block.
        n.parent = line.parent < 0 ? -1 : static_cast<int32_t>((*index)[line.parent]);
        n.order = order_++;
        tree_->nodes.push_back(n);
        if (n.parent < 0) tree_->roots.push_back(it->second);
      }
      at = it->second;
    }
    (*index)[i] = at;
    NodeStats& n = tree_->nodes[at];
    n.time += tree_->Measure(line);
    n.calls += line.count1;
    if (line.allCounters) n.heapKb += line.value1;
    ++n.frames;
    if (line.allCounters) tree_->allCounters = true;
  }
  tree_->lines += block.lines.size();
  ++tree_->blocks;
  previousIndex_ = *index;
}

void TreeAggregator::Finish() {
  std::vector<NodeStats>& nodes = tree_->nodes;
  // Resetting both lets Finish run again after more blocks were added.
  for (NodeStats& n : nodes) {
    n.inclusive = n.time;
    n.children.clear();
  }
  // Nodes are added parents first, so a backward pass sums every subtree.
  for (size_t i = nodes.size(); i-- > 0;) {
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
  if (value < min) min = value, minFrame = frame;
  if (value > max) max = value, maxFrame = frame;
  last = value;
  sum += value;
  // count is this value's position in the series. Halving at stride 1 keeps positions 0, 2, 4 and
  // so on, and the next one, 2 * kMaxPoints, fits the doubled stride, so the spacing stays even.
  // Minimum, maximum and sum still cover the values whose points are dropped.
  if (count % stride == 0) points.emplace_back(frame, value);
  ++count;
  if (points.size() >= 2 * kMaxPoints) {
    // Keep every other point; later points are taken at twice the stride.
    size_t w = 0;
    for (size_t r = 0; r < points.size(); r += 2) points[w++] = points[r];
    points.resize(w);
    stride *= 2;
  }
}

std::string Capture::NodeName(uint32_t key) const {
  const std::string* name = nodeMap.Find(key);
  if (name != nullptr) return *name;
  return key == 0 ? "[Root]" : "#" + std::to_string(key);
}

long Capture::RowOf(int32_t frame) const {
  // The binary search needs frames in ascending order.
  auto it = std::lower_bound(frames.begin(), frames.end(), frame,
                             [](const FrameRow& r, int32_t f) { return r.frame < f; });
  return it != frames.end() && it->frame == frame ? static_cast<long>(it - frames.begin()) : -1;
}

double Capture::FrameTimeMs(size_t row) const {
  const FrameRow& f = frames[row];
  if (f.frameMs >= 0) return f.frameMs;
  // The time between the ends of two neighbouring rows; row 0 has no predecessor and falls through
  // to the tree's total.
  if (f.endMs >= 0 && row > 0 && frames[row - 1].endMs >= 0) return static_cast<double>(f.endMs - frames[row - 1].endMs);
  if (f.inTree) return static_cast<double>(f.treeUs) / 1000.0;
  return -1;
}

}  // namespace zym::report
