#include "host/game_samples.h"

#include "host/game_work.h"

namespace zym::game {
namespace {

// Ids the game's scripts give their hot loops.
constexpr int32_t kPathfindingId = 1001;
constexpr int32_t kSpawnWaveId = 2002;

}  // namespace

void GameSamples::Open(const std::string& dir) {
  api_->IdMapFile((dir + "/node_idmap.txt").c_str(), (dir + "/sample_ids.txt").c_str());
  api_->RegisterSample("Render.Batches", nullptr);                  // index 0
  api_->RegisterSample("Render.Batches.Opaque", "Render.Batches");  // index 1
  api_->RegisterSample("Audio.Mix", nullptr);                       // index 2
}

void GameSamples::PlayFrame(int frame) {
  api_->ZYMEnginePushSample("Game.Update");
  Work(150);
  api_->ZYMEnginePushSample("AI.Think");
  api_->ZYMEnginePushSampleId(kPathfindingId);
  Work(200 + 50 * (frame % 4));
  api_->ZYMEnginePopSampleId();
  Work(120);
  api_->ZYMEnginePopSample();
  if (frame % 10 == 0) {
    api_->ZYMEnginePushSampleId(kSpawnWaveId);
    Work(300);
    api_->ZYMEnginePopSampleId();
  }
  api_->ZYMEnginePopSample();
  // Durations the game measured on its own, reported after the fact.
  api_->LogSample(0, 900000, 40);
  api_->LogSample(1, 600000, 25);
  if (frame % 2 == 0) api_->LogSample(2, 250000, 1);
}

}  // namespace zym::game
