// The simulated game's custom values and device statistics.
#pragma once

#include <string>

#include "testing/zym_api.h"

namespace zym::game {

class GameValues {
 public:
  explicit GameValues(const testing::ZymApi& api) : api_(&api) {}
  // After StartProfilerOn: the value channel, its id map, and the hardware
  // files with the flush interval the kit uses.
  void Open(const std::string& dir);
  // Each frame, before its frame end.
  void LogFrame(int frame);
  void Close();

 private:
  const testing::ZymApi* api_;
};

}  // namespace zym::game
