#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "report/export/exports.h"
#include "report/export/json_text.h"
#include "report/export/output.h"

namespace zym::report {
namespace {

using nlohmann::json;

// speedscope frames are names; a node's stack is the frames from the
// root's child down to it. Each node keeps its own frame and its parent's
// place, and a stack is written by walking up: memory grows with the
// nodes, not with their depth.
struct Stacks {
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<std::string> frameNames;
  std::unordered_map<std::string, uint32_t> frameOf;
  std::vector<uint32_t> frame;   // per node: its frame, or kNone (a root without time)
  std::vector<int32_t> parent;   // per node: the node above it in its stack, or -1
  std::vector<uint32_t> scratch;

  uint32_t FrameFor(const std::string& name) {
    auto [it, inserted] = frameOf.emplace(name, static_cast<uint32_t>(frameNames.size()));
    if (inserted) frameNames.push_back(name);
    return it->second;
  }

  explicit Stacks(const Capture& c) {
    const auto& nodes = c.cpu.nodes;
    frame.assign(nodes.size(), kNone);
    parent.assign(nodes.size(), -1);
    for (size_t i = 0; i < nodes.size(); ++i) {
      // A root shows only where it holds time of its own, and is in no
      // stack below it.
      if (nodes[i].parent < 0) {
        if (nodes[i].time > 0) frame[i] = FrameFor(c.NodeName(nodes[i].key));
        continue;
      }
      parent[i] = nodes[nodes[i].parent].parent < 0 ? -1 : nodes[i].parent;
      frame[i] = FrameFor(c.NodeName(nodes[i].key));
    }
  }

  // The node's stack, from the top, as frame indices.
  const std::vector<uint32_t>& Of(uint32_t node) {
    scratch.clear();
    for (int32_t n = static_cast<int32_t>(node); n >= 0; n = parent[n]) {
      if (frame[n] != kNone) scratch.push_back(frame[n]);
    }
    std::reverse(scratch.begin(), scratch.end());
    return scratch;
  }

  void Write(std::ostream& out, uint32_t node) {
    out << '[';
    const std::vector<uint32_t>& s = Of(node);
    for (size_t i = 0; i < s.size(); ++i) {
      if (i > 0) out << ',';
      out << s[i];
    }
    out << ']';
  }
};

json SharedFrames(const Stacks& stacks) {
  json frames = json::array();
  for (const std::string& name : stacks.frameNames) frames.push_back({{"name", name}});
  return frames;
}

}  // namespace

bool WriteSpeedscope(const Capture& c, std::optional<int32_t> frame, const std::string& path, std::string* error,
                     FILE* standardOut) {
  if (!c.cpu.present()) {
    *error = "the capture has no call tree (cpu.txt or a Lua \".lp\" file)";
    return false;
  }
  Stacks stacks(c);
  const std::string unit = "microseconds";
  const Filters& f = c.options.filters;
  const std::string title = (frame ? c.dir + ", frame " + std::to_string(*frame)
                                   : c.dir + (f.framesLimited() ? ", frames" : ", all frames")) +
                            (f.any() ? " (" + f.Describe() + ")" : "");

  if (frame) {
    json samples = json::array(), weights = json::array();
    uint64_t total = 0;
    bool found = false;
    ForEachTreeBlock(c, [&](const TreeBlock& block, const std::vector<uint32_t>& index) {
      if (block.frame != *frame) return;
      found = true;
      for (size_t i = 0; i < block.lines.size(); ++i) {
        const uint32_t us = c.cpu.Measure(block.lines[i]);
        if (us == 0) continue;
        samples.push_back(stacks.Of(index[i]));
        weights.push_back(us);
        total += us;
      }
    });
    if (!found) {
      *error = "frame " + std::to_string(*frame) + " is not in " + c.cpu.file +
               (f.framesLimited() ? " under " + f.Describe() : "");
      return false;
    }
    json doc = {{"$schema", "https://www.speedscope.app/file-format-schema.json"},
                {"exporter", "zym-report"},
                {"name", title},
                {"activeProfileIndex", 0},
                {"shared", {{"frames", SharedFrames(stacks)}}},
                {"profiles",
                 {{{"type", "sampled"},
                   {"name", title},
                   {"unit", unit},
                   {"startValue", 0},
                   {"endValue", total},
                   {"samples", samples},
                   {"weights", weights}}}}};
    Output file(path, standardOut);
    if (!file.Opened(error)) return false;
    file.stream() << Dump(doc);
    return file.Finish(error);
  }

  // All frames: millions of samples, written as they are read (two passes:
  // the stacks, then the weights) rather than held as one document.
  Output file(path, standardOut);
  if (!file.Opened(error)) return false;
  std::ostream& out = file.stream();
  uint64_t total = 0;
  for (const NodeStats& n : c.cpu.nodes) total += n.time;
  json head = {{"type", "sampled"}, {"name", title}, {"unit", unit}, {"startValue", 0}, {"endValue", total}};
  std::string headText = Dump(head);
  headText.pop_back();  // the profile object goes on with its arrays
  out << "{\"$schema\":" << Dump(json("https://www.speedscope.app/file-format-schema.json"))
      << ",\"exporter\":\"zym-report\",\"name\":" << Dump(json(title)) << ",\"activeProfileIndex\":0,\"profiles\":["
      << headText << ",\"samples\":[";
  bool first = true;
  ForEachTreeBlock(c, [&](const TreeBlock& block, const std::vector<uint32_t>& index) {
    for (size_t i = 0; i < block.lines.size(); ++i) {
      if (c.cpu.Measure(block.lines[i]) == 0) continue;
      if (!first) out << ',';
      first = false;
      stacks.Write(out, index[i]);
    }
  });
  out << "],\"weights\":[";
  first = true;
  ForEachTreeBlock(c, [&](const TreeBlock& block, const std::vector<uint32_t>&) {
    for (const TreeLine& line : block.lines) {
      const uint32_t us = c.cpu.Measure(line);
      if (us == 0) continue;
      if (!first) out << ',';
      first = false;
      out << us;
    }
  });
  out << "]}],\"shared\":{\"frames\":" << Dump(SharedFrames(stacks)) << "}}";
  return file.Finish(error);
}

}  // namespace zym::report
