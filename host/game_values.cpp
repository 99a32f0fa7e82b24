#include "host/game_values.h"

#include <cmath>

namespace zym::game {
namespace {

// The kit flushes device statistics every few seconds of frames.
constexpr unsigned kHardwareFlushInterval = 120;
constexpr int kWorkingSetMask = 2;

}  // namespace

bool GameValues::Bind(const testing::LoadedLibrary& lib) {
  bool ok = true;
  ok &= lib.Bind("LogLogFile", logLogFile_);
  ok &= lib.Bind("LogIdMapFile", logIdMapFile_);
  ok &= lib.Bind("ZYMEngineLogMarker", marker_);
  ok &= lib.Bind("ZYMEngineLogInt", logInt_);
  ok &= lib.Bind("ZYMEngineLogFloat", logFloat_);
  ok &= lib.Bind("ZYMEngineLogBool", logBool_);
  ok &= lib.Bind("ZYMEngineLogVector", logVector_);
  ok &= lib.Bind("HardwareInit", hardwareInit_);
  ok &= lib.Bind("HardwareCheckAndWrite", hardwareWrite_);
  ok &= lib.Bind("HardwareStop", hardwareStop_);
  return ok;
}

void GameValues::Open(const std::string& dir) {
  logLogFile_((dir + "/values.txt").c_str());
  logIdMapFile_((dir + "/values_idmap.txt").c_str());
  hardwareInit_((dir + "/hardware_idmap.txt").c_str(), (dir + "/hardware.txt").c_str(), kHardwareFlushInterval);
}

void GameValues::LogFrame(int frame) {
  const float t = float(frame) / 60.0f;
  logInt_("enemies.alive", 20 + frame % 7);
  logFloat_("player.speed", 4.0f + std::sin(t));
  logBool_("player.grounded", frame % 40 < 30);
  logVector_("player.position", 10.0f * std::cos(t), 0.5f, 10.0f * std::sin(t));
  if (frame % 15 == 0) marker_("wave.spawn");
  if (frame % 15 == 0) marker_("wave.spawn");
  hardwareWrite_(unsigned(frame), kWorkingSetMask);
}

void GameValues::Close() { hardwareStop_(); }

}  // namespace zym::game
