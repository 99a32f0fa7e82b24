// The simulated game's custom samples: nested regions pushed by name and
// by numbered id, and registered samples whose durations the game measures
// itself.
#pragma once

#include <cstdint>
#include <string>

#include "testing/agent_loader.h"

namespace zym::game {

class GameSamples {
 public:
  // False when an export is missing.
  bool Bind(const testing::LoadedLibrary& lib);
  // After StartProfilerOn: the node id map and custom-sample id list in
  // the capture folder, and the registered samples.
  void Open(const std::string& dir);
  // Each frame, before its frame end.
  void PlayFrame(int frame);

 private:
  void (*push_)(const char*) = nullptr;
  void (*pushId_)(int32_t) = nullptr;
  void (*pop_)() = nullptr;
  void (*popId_)() = nullptr;
  void (*register_)(const char*, const char*) = nullptr;
  void (*log_)(int32_t, int64_t, uint32_t) = nullptr;
  void (*idMapFile_)(const char*, const char*) = nullptr;
};

}  // namespace zym::game
