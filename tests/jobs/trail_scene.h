// Inputs and outputs of TrailRibbonJob owned in one place, with random
// generation and a bitwise comparison; shared by the jobkernels tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jobs/job_abi.h"
#include "testing/jobs/job_runtime_double.h"

namespace jobkernels::testing {

// Outputs start as this NaN so that unwritten elements are seen.
inline float Sentinel() {
  // Built from bits and copied with memcpy so that the payload survives. A NaN never equals itself
  // under ==, so untouched outputs have to be recognised by their bits.
  const uint32_t bits = 0x7FBADBADu;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Comparing these words tells 0.0 from -0.0 and lets identical NaNs match; == would do the
// opposite in both cases.
inline uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The vectors own the memory. Trail i has anchors 2i and 2i + 1, historyLength records, and three
// vertices and uvs per sample slot, stored trail by trail. Copying a scene copies its arrays, so a
// copy can serve as reference or snapshot while a job changes the other.
struct TrailScene {
  int32_t historyLength = 0;
  int32_t samplesPerTrail = 0;
  std::vector<TrailState> trails;
  std::vector<Float3> anchors;
  // After a run, index 0 of a trail holds its newest record and higher indices hold older ones.
  std::vector<TrailPoint> history;
  std::vector<Float3> vertices;
  std::vector<Float2> uvs;

  TrailScene() = default;
  // Sizes are multiplied as size_t, so trailCount and samplesPerTrail must not be negative; a
  // negative history length gives an empty history. (257, 16, 32) makes 514 anchors, 4112 records
  // and 24672 vertices.
  TrailScene(int32_t trailCount, int32_t historyLength_, int32_t samplesPerTrail_)
      : historyLength(historyLength_),
        samplesPerTrail(samplesPerTrail_),
        trails(trailCount),
        anchors(2 * static_cast<size_t>(trailCount)),
        history(static_cast<size_t>(trailCount) * std::max(historyLength_, 0)),
        vertices(3 * static_cast<size_t>(trailCount) * samplesPerTrail_, Float3{Sentinel(), Sentinel(), Sentinel()}),
        uvs(3 * static_cast<size_t>(trailCount) * samplesPerTrail_, Float2{Sentinel(), Sentinel()}) {}

  // The result holds raw pointers into this scene's vectors, valid only while the scene lives and
  // none of them is resized. An empty vector is passed as null with length 0.
  TrailRibbonJobData Data() {
    auto array = [](auto& v) {
      return NativeArray{v.empty() ? nullptr : v.data(), static_cast<int32_t>(v.size()), 4};
    };
    return {historyLength, samplesPerTrail, array(trails), array(anchors), array(history), array(vertices), array(uvs)};
  }

  TrailPoint& Record(int32_t trail, int32_t j) { return history[static_cast<size_t>(historyLength) * trail + j]; }
  // Within a sample, 1 is the centre and 0 and 2 are the edges. With 6 samples per trail, the
  // centre of trail 1, sample 2 is at 3 * (6 * 1 + 2) + 1 = 25.
  Float3& Vertex(int32_t trail, int32_t s, int which) {
    return vertices[3 * (static_cast<size_t>(samplesPerTrail) * trail + s) + which];
  }
  Float2& Uv(int32_t trail, int32_t s, int which) {
    return uvs[3 * (static_cast<size_t>(samplesPerTrail) * trail + s) + which];
  }

  // Random trails: every count, sample count and a length fraction on both
  // sides of [0, 1], histories with repeated points (zero-length segments).
  static TrailScene Random(int32_t trailCount, int32_t historyLength, int32_t samplesPerTrail, uint32_t seed) {
    TrailScene scene(trailCount, historyLength, samplesPerTrail);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    std::uniform_real_distribution<float> fraction(-0.3f, 1.3f);
    std::uniform_real_distribution<float> width(0.05f, 2.0f);
    std::uniform_int_distribution<int32_t> count(0, historyLength);
    std::uniform_int_distribution<int32_t> samples(0, samplesPerTrail);
    std::uniform_int_distribution<int> pick(0, 9);
    // Braces evaluate left to right, which fixes the order of the three draws, so a seed gives the
    // same scene again.
    auto point = [&] { return Float3{coordinate(random), coordinate(random), coordinate(random)}; };
    for (int32_t i = 0; i < trailCount; ++i) {
      TrailState& state = scene.trails[i];
      state.count = static_cast<uint32_t>(count(random));
      state.samples = samples(random);
      const int choice = pick(random);
      // The continuous range would hardly ever hit exactly 0 or 1, so each end gets one choice in
      // ten.
      state.lengthFraction = choice == 0 ? 0.0f : choice == 1 ? 1.0f : fraction(random);
      state.halfWidth = width(random);
      for (int32_t j = 0; j < historyLength; ++j) {
        TrailPoint& record = scene.Record(i, j);
        // The j > 0 test comes first so that record 0 never looks back before its trail; later
        // records repeat their predecessor about two times in ten.
        record.position = (j > 0 && pick(random) < 2) ? scene.Record(i, j - 1).position : point();
        record.direction = point();
        record.distance = coordinate(random);
      }
    }
    scene.MoveAnchors(random);
    return scene;
  }

  void MoveAnchors(std::mt19937& random) {
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    for (Float3& anchor : anchors) anchor = {coordinate(random), coordinate(random), coordinate(random)};
  }
};

inline void RunTrailJob(JobEntryFn entry, TrailScene& scene, int32_t jobCount = 8, int32_t batchSize = 3,
                        int threads = 4) {
  // This struct is a local and callers read the scene right after the call, so RunJob has to be
  // finished with both when it returns.
  TrailRibbonJobData data = scene.Data();
  JobRangesDouble ranges(static_cast<int32_t>(scene.trails.size()), jobCount, batchSize);
  RunJob(entry, &data, nullptr, ranges, threads);
}

// How two NaNs compare. The variants agree bit for bit on every number; where
// two NaNs meet in one operation, which one's payload (and sign) survives
// depends on the operand order the compiler picked, so a NaN result is only
// guaranteed to be a NaN.
enum class NanBits { kExact, kAnyNan };

template <typename T>
::testing::AssertionResult SameBits(const std::vector<T>& actual, const std::vector<T>& expected, const char* what,
                                    NanBits nans = NanBits::kExact) {
  static_assert(sizeof(T) % sizeof(float) == 0);
  // Must precede the loop, which indexes both arrays by the length of actual.
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << what << " sizes differ";
  const size_t floats = actual.size() * sizeof(T) / sizeof(float);
  const auto* a = reinterpret_cast<const float*>(actual.data());
  const auto* e = reinterpret_cast<const float*>(expected.data());
  for (size_t f = 0; f < floats; ++f) {
    if (Bits(a[f]) == Bits(e[f])) continue;
    if (nans == NanBits::kAnyNan && std::isnan(a[f]) && std::isnan(e[f])) continue;
    // Each << of an AssertionResult starts a new stream, so the hex is formatted here.
    const auto hex = [](float value) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(Bits(value)));
      return std::string(text);
    };
    // The element number comes from the byte offset: with 12-byte elements, float 7 starts at byte
    // 28 and so lies in element 2.
    return ::testing::AssertionFailure() << what << " float " << f << " (element " << f * sizeof(float) / sizeof(T)
                                         << ") is " << a[f] << " [" << hex(a[f]) << "], expected " << e[f] << " ["
                                         << hex(e[f]) << "]";
  }
  return ::testing::AssertionSuccess();
}

inline void ExpectSameTrails(const TrailScene& actual, const TrailScene& expected, NanBits nans = NanBits::kExact) {
  EXPECT_TRUE(SameBits(actual.history, expected.history, "history", nans));
  EXPECT_TRUE(SameBits(actual.vertices, expected.vertices, "vertices", nans));
  EXPECT_TRUE(SameBits(actual.uvs, expected.uvs, "uvs", nans));
}

// Transforms at random positions, and where the job writes them.
struct TransformScene {
  // Declaration order matters: array is filled from expected, and data points into positions, so
  // both vectors must be built first. Don't copy a TransformScene: the copy's data would still
  // point at the original's positions.
  std::vector<Float3> expected;
  std::vector<Float3> positions;
  TransformAccessArrayDouble array;
  TransformPositionJobData data;

  TransformScene(int32_t count, uint32_t seed)
      : expected(MakePositions(count, seed)),
        positions(count, Float3{Sentinel(), Sentinel(), Sentinel()}),
        array(expected, seed + 1),
        data{{positions.empty() ? nullptr : positions.data(), count, 4}} {}

  void Run(JobEntryFn entry, int32_t jobCount, int threads) {
    JobRangesDouble ranges(static_cast<int32_t>(positions.size()), jobCount, 1);
    RunJob(entry, &data, array.additionalPtr(), ranges, threads);
  }

  // Depends on its arguments alone, so two scenes built with the same count and seed expect the
  // same positions and can be compared.
  static std::vector<Float3> MakePositions(int32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-1000.0f, 1000.0f);
    std::vector<Float3> result(count);
    for (Float3& p : result) p = {coordinate(random), coordinate(random), coordinate(random)};
    return result;
  }
};

}  // namespace jobkernels::testing
