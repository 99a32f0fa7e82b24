// The simulated game's custom samples: nested regions pushed by name and
// by numbered id, and registered samples whose durations the game measures
// itself.
#pragma once

#include <cstdint>
#include <string>

#include "testing/zym_api.h"

namespace zym::game {

class GameSamples {
 public:
  explicit GameSamples(const testing::ZymApi& api) : api_(&api) {}
  // After StartProfilerOn: the node id map and custom-sample id list in
  // the capture folder, and the registered samples.
  void Open(const std::string& dir);
  // Each frame, before its frame end.
  void PlayFrame(int frame);

 private:
  const testing::ZymApi* api_;
};

}  // namespace zym::game
