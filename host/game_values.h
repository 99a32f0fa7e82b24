// The simulated game's custom values and device statistics.
#pragma once

#include <string>

#include "testing/agent_loader.h"

namespace zym::game {

class GameValues {
 public:
  // False when an export is missing.
  bool Bind(const testing::LoadedLibrary& lib);
  // After StartProfilerOn: the value channel, its id map, and the hardware
  // files with the flush interval the kit uses.
  void Open(const std::string& dir);
  // Each frame, before its frame end.
  void LogFrame(int frame);
  void Close();

 private:
  void (*logLogFile_)(const char*) = nullptr;
  void (*logIdMapFile_)(const char*) = nullptr;
  void (*marker_)(const char*) = nullptr;
  void (*logInt_)(const char*, int) = nullptr;
  void (*logFloat_)(const char*, float) = nullptr;
  void (*logBool_)(const char*, unsigned) = nullptr;
  void (*logVector_)(const char*, float, float, float) = nullptr;
  void (*hardwareInit_)(const char*, const char*, unsigned) = nullptr;
  void (*hardwareWrite_)(unsigned, int) = nullptr;
  void (*hardwareStop_)() = nullptr;
};

}  // namespace zym::game
