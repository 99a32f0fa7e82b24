/*
 * Feeds the agent made-up values computed from the frame number, so that runs repeat, with Open
 * naming the output files first and Close stopping the hardware statistics.
 */
#include "host/game_values.h"

#include <cmath>

namespace zym::game {
namespace {

// The kit flushes device statistics every few seconds of frames.
constexpr unsigned kHardwareFlushInterval = 120;
constexpr int kWorkingSetMask = 2;

}  // namespace

void GameValues::Open(const std::string& dir) {
  api_->LogLogFile((dir + "/values.txt").c_str());
  api_->LogIdMapFile((dir + "/values_idmap.txt").c_str());
  api_->HardwareInit((dir + "/hardware_idmap.txt").c_str(), (dir + "/hardware.txt").c_str(), kHardwareFlushInterval);
}

void GameValues::LogFrame(int frame) {
  // Seconds at 60 frames per second; the position below circles at radius 10 about once in 377
  // frames.
  const float t = float(frame) / 60.0f;
  api_->ZYMEngineLogInt("enemies.alive", 20 + frame % 7);
  api_->ZYMEngineLogFloat("player.speed", 4.0f + std::sin(t));
  // True for frames 0 to 29 of each 40, false for 30 to 39.
  api_->ZYMEngineLogBool("player.grounded", frame % 40 < 30);
  api_->ZYMEngineLogVector("player.position", 10.0f * std::cos(t), 0.5f, 10.0f * std::sin(t));
  if (frame % 15 == 0) api_->ZYMEngineLogMarker("wave.spawn");
  if (frame % 15 == 0) api_->ZYMEngineLogMarker("wave.spawn");
  api_->HardwareCheckAndWrite(unsigned(frame), kWorkingSetMask);
}

void GameValues::Close() { api_->HardwareStop(); }

}  // namespace zym::game
