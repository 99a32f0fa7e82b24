#include "host/game_values.h"

#include <cmath>
#include <cstdio>

namespace zym::game {
namespace {

template <class Fn>
bool BindOne(const testing::LoadedLibrary& lib, const char* name, Fn*& out) {
  out = lib.Get<Fn>(name);
  if (out == nullptr) std::fprintf(stderr, "zym_game: export %s is missing\n", name);
  return out != nullptr;
}

// The kit flushes device statistics every few seconds of frames.
constexpr unsigned kHardwareFlushInterval = 120;
constexpr int kWorkingSetMask = 2;

}  // namespace

bool GameValues::Bind(const testing::LoadedLibrary& lib) {
  bool ok = true;
  ok &= BindOne(lib, "LogLogFile", logLogFile_);
  ok &= BindOne(lib, "LogIdMapFile", logIdMapFile_);
  ok &= BindOne(lib, "ZYMEngineLogMarker", marker_);
  ok &= BindOne(lib, "ZYMEngineLogInt", logInt_);
  ok &= BindOne(lib, "ZYMEngineLogFloat", logFloat_);
  ok &= BindOne(lib, "ZYMEngineLogBool", logBool_);
  ok &= BindOne(lib, "ZYMEngineLogVector", logVector_);
  ok &= BindOne(lib, "HardwareInit", hardwareInit_);
  ok &= BindOne(lib, "HardwareCheckAndWrite", hardwareWrite_);
  ok &= BindOne(lib, "HardwareStop", hardwareStop_);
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
