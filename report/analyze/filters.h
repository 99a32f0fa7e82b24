// The filters summary, compare and the exports share: a substring of the
// node's name, a deepest depth, and a range of frames.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace zym::report {

struct Filters {
  std::string name;                 // --name: the node's own name holds this text
  std::optional<uint32_t> depth;    // --depth: nodes no deeper than this (1 = children of the root)
  int32_t fromFrame = std::numeric_limits<int32_t>::min();  // --frames FROM-TO, both kept
  int32_t toFrame = std::numeric_limits<int32_t>::max();

  bool any() const { return !name.empty() || depth || framesLimited(); }
  bool framesLimited() const {
    return fromFrame != std::numeric_limits<int32_t>::min() || toFrame != std::numeric_limits<int32_t>::max();
  }
  bool Frame(int32_t frame) const { return frame >= fromFrame && frame <= toFrame; }
  bool Node(const std::string& nodeName, uint32_t nodeDepth) const {
    return (!depth || nodeDepth <= *depth) && (name.empty() || nodeName.find(name) != std::string::npos);
  }
  // "--name Camera --depth 2 --frames 10-99", or "" without filters.
  std::string Describe() const;
};

// "FROM-TO", "FROM-" or "-TO" (frame numbers, FROM <= TO); false with a
// message otherwise.
bool ParseFrameRange(const std::string& text, Filters* filters, std::string* error);

}  // namespace zym::report
