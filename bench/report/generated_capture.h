// The large capture the report benchmarks read, generated as the agent
// writes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zym::bench {

constexpr int kCaptureNodes = 200;

// A capture as the agent writes it: a tree four levels deep (1 root, then
// groups under 19 parents), a time line per frame, the node id map. seed
// shifts the keys and times, as between runs; slow triples one node's time
// (-1: none). Returns the bytes written.
inline uint64_t WriteCapture(const std::string& dir, int frames, int seed, int slow) {
  std::filesystem::create_directories(dir);
  FILE* cpu = std::fopen((dir + "/cpu.txt").c_str(), "wb");
  FILE* time = std::fopen((dir + "/time.txt").c_str(), "wb");
  FILE* map = std::fopen((dir + "/node_idmap.txt").c_str(), "wb");
  std::fprintf(map, "0,[Root]\r\n");
  // Keys differ between captures, as addresses do between runs.
  const uint32_t keyBase = 3620870000u + static_cast<uint32_t>(seed) * 7919u;
  for (int k = 1; k < kCaptureNodes; ++k) std::fprintf(map, "%u,Node.Number%d\r\n", keyBase + k * 16, k);
  std::vector<int> depth(kCaptureNodes, 0);
  for (int k = 1; k < kCaptureNodes; ++k) depth[k] = k < 20 ? 1 : k < 120 ? 2 : 3;
  for (int f = 0; f < frames; ++f) {
    std::fprintf(cpu, "#%d\r\n", f);
    for (int k = 0; k < kCaptureNodes; ++k) {
      int us = k == 0 ? 0 : 50 + (f * 7 + k * 13 + seed) % 900;
      if (k == slow) us *= 3;
      std::fprintf(cpu, "%d,%u,%u,%d,%d\r\n", depth[k], 3620914448u + k * 288, k == 0 ? 0u : keyBase + k * 16, us,
                   1 + k % 3);
    }
    // Whole seconds on the minute's frames, milliseconds alone between them.
    if (f % 60 == 0) {
      std::fprintf(time, "%d,%d.0\r\n", f, f / 60);
    } else {
      std::fprintf(time, "%d,.%d\r\n", f, (f % 60) * 16);
    }
  }
  std::fclose(cpu);
  std::fclose(time);
  std::fclose(map);
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) bytes += e.file_size();
  return bytes;
}

}  // namespace zym::bench
