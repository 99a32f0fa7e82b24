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

// speedscope frames are names; each node's stack is the frames from the
// root's child down to it, built once per node of the table.
struct Stacks {
  std::vector<std::string> frameNames;
  std::unordered_map<std::string, uint32_t> frameOf;
  std::vector<std::vector<uint32_t>> ofNode;

  uint32_t FrameFor(const std::string& name) {
    auto [it, inserted] = frameOf.emplace(name, static_cast<uint32_t>(frameNames.size()));
    if (inserted) frameNames.push_back(name);
    return it->second;
  }

  explicit Stacks(const Capture& c) {
    const auto& nodes = c.cpu.nodes;
    ofNode.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      // Parents come before children in the table.
      // A root shows only where it holds time of its own.
      if (nodes[i].parent < 0) {
        if (nodes[i].time > 0) ofNode[i] = {FrameFor(c.NodeName(nodes[i].key))};
        continue;
      }
      const NodeStats& parent = nodes[nodes[i].parent];
      ofNode[i] = parent.parent < 0 ? std::vector<uint32_t>{} : ofNode[nodes[i].parent];
      ofNode[i].push_back(FrameFor(c.NodeName(nodes[i].key)));
    }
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
        samples.push_back(stacks.ofNode[index[i]]);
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
      out << Dump(json(stacks.ofNode[index[i]]));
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
