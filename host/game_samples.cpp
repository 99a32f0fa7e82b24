#include "host/game_samples.h"

#include <chrono>
#include <cstdio>

namespace zym::game {
namespace {

template <class Fn>
bool BindOne(const testing::LoadedLibrary& lib, const char* name, Fn*& out) {
  out = lib.Get<Fn>(name);
  if (out == nullptr) std::fprintf(stderr, "zym_game: export %s is missing\n", name);
  return out != nullptr;
}

// The game's own work inside a sample: long enough that the frame's tree
// keeps the node (leaves under 100 us are dropped as negligible).
void Work(int micros) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::microseconds(micros);
  volatile double x = 1.0;
  while (Clock::now() < until) x = x * 1.0000001 + 0.5;
}

// Ids the game's scripts give their hot loops.
constexpr int32_t kPathfindingId = 1001;
constexpr int32_t kSpawnWaveId = 2002;

}  // namespace

bool GameSamples::Bind(const testing::LoadedLibrary& lib) {
  bool ok = true;
  ok &= BindOne(lib, "ZYMEnginePushSample", push_);
  ok &= BindOne(lib, "ZYMEnginePushSampleId", pushId_);
  ok &= BindOne(lib, "ZYMEnginePopSample", pop_);
  ok &= BindOne(lib, "ZYMEnginePopSampleId", popId_);
  ok &= BindOne(lib, "RegisterSample", register_);
  ok &= BindOne(lib, "LogSample", log_);
  ok &= BindOne(lib, "IdMapFile", idMapFile_);
  return ok;
}

void GameSamples::Open(const std::string& dir) {
  idMapFile_((dir + "/node_idmap.txt").c_str(), (dir + "/sample_ids.txt").c_str());
  register_("Render.Batches", nullptr);                  // index 0
  register_("Render.Batches.Opaque", "Render.Batches");  // index 1
  register_("Audio.Mix", nullptr);                       // index 2
}

void GameSamples::PlayFrame(int frame) {
  push_("Game.Update");
  Work(150);
  push_("AI.Think");
  pushId_(kPathfindingId);
  Work(200 + 50 * (frame % 4));
  popId_();
  Work(120);
  pop_();
  if (frame % 10 == 0) {
    pushId_(kSpawnWaveId);
    Work(300);
    popId_();
  }
  pop_();
  // Durations the game measured on its own, reported after the fact.
  log_(0, 900000, 40);
  log_(1, 600000, 25);
  if (frame % 2 == 0) log_(2, 250000, 1);
}

}  // namespace zym::game
