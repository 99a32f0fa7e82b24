#include "host/game_samples.h"

#include "host/game_work.h"

namespace zym::game {
namespace {

// Ids the game's scripts give their hot loops.
constexpr int32_t kPathfindingId = 1001;
constexpr int32_t kSpawnWaveId = 2002;

}  // namespace

bool GameSamples::Bind(const testing::LoadedLibrary& lib) {
  bool ok = true;
  ok &= lib.Bind("ZYMEnginePushSample", push_);
  ok &= lib.Bind("ZYMEnginePushSampleId", pushId_);
  ok &= lib.Bind("ZYMEnginePopSample", pop_);
  ok &= lib.Bind("ZYMEnginePopSampleId", popId_);
  ok &= lib.Bind("RegisterSample", register_);
  ok &= lib.Bind("LogSample", log_);
  ok &= lib.Bind("IdMapFile", idMapFile_);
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
