// The parts of TrailRibbonJob that both variants share: the work-stealing loop,
// the history update and the scalar form of one sample. Every function has
// internal linkage so that each variant's translation unit compiles its own copy
// for its own instruction set; nothing here may call an inline function from a
// library header for the same reason (the linker would keep one copy of it).
//
// Every float result is computed with the same operations in the same order in
// both variants, so the variants agree bit for bit on every number. NaN results
// are NaN in both, but where two NaNs meet, the compiler's operand order decides
// whose sign and payload survives, and it may differ between the variants.
#pragma once

#include <cstring>

#include "jobs/engine_functions.h"

namespace jobkernels {
namespace {

constexpr float kHalf = 0.5f;
constexpr float kMinusHalf = -0.5f;
constexpr float kOneAndHalf = 1.5f;
constexpr float kTwoAndHalf = 2.5f;

inline float Length3(float x, float y, float z) { return __builtin_sqrtf((x * x + y * y) + z * z); }

inline float Clamp01(float x) {
  const float low = x < 0.0f ? 0.0f : x;
  return low > 1.0f ? 1.0f : low;
}

// Uniform Catmull-Rom in Horner form; the vector variants spell out exactly
// these operations.
inline float CatmullRom(float p0, float p1, float p2, float p3, float u) {
  const float a = ((kMinusHalf * p0 + kOneAndHalf * p1) - kOneAndHalf * p2) + kHalf * p3;
  const float b = ((p0 - kTwoAndHalf * p1) + (p2 + p2)) - kHalf * p3;
  const float c = kMinusHalf * p0 + kHalf * p2;
  return ((a * u + b) * u + c) * u + p1;
}

// Drops the oldest record, stores the new one at the front and recomputes the
// arc length of every record from the newest.
inline void AdvanceHistory(TrailPoint* history, int32_t count, const Float3& a, const Float3& b) {
  if (count > 1) std::memmove(history + 1, history, sizeof(TrailPoint) * static_cast<size_t>(count - 1));
  TrailPoint newest;
  newest.position = {(a.x + b.x) * kHalf, (a.y + b.y) * kHalf, (a.z + b.z) * kHalf};
  newest.direction = {b.x - a.x, b.y - a.y, b.z - a.z};
  newest.distance = 0.0f;
  history[0] = newest;
  for (int32_t j = 1; j < count; ++j) {
    const Float3& p = history[j - 1].position;
    const Float3& q = history[j].position;
    history[j].distance = history[j - 1].distance + Length3(p.x - q.x, p.y - q.y, p.z - q.z);
  }
}

// The first record at or beyond target, searched from `from`. The search stops
// at the oldest record in use: a non-finite target or history matches no record,
// and running on would read other trails' records or past the array.
inline int32_t FirstAtOrBeyond(const TrailPoint* history, int32_t count, float target, int32_t from) {
  int32_t j = from;
  while (j < count - 1 && !(history[j].distance >= target)) ++j;
  return j;
}

// The previous sample's search result. Records before it were all below its
// target, so a sample whose target is not smaller can start from there.
struct SearchHint {
  int32_t j = 0;
  float target = 0.0f;
  bool valid = false;
};

struct SegmentPick {
  int32_t idx;
  float u;
};

inline SegmentPick PickSegment(const TrailPoint* history, int32_t count, float total,
                               float lengthFraction, float t, SearchHint& hint) {
  if (count <= 0) return {0, 0.0f};
  const float target = Clamp01(lengthFraction * t) * total;
  const int32_t from = hint.valid && target >= hint.target ? hint.j : 0;
  const int32_t j = FirstAtOrBeyond(history, count, target, from);
  hint = {j, target, true};
  if (j == 0) return {0, 0.0f};
  const float d0 = history[j - 1].distance;
  const float d1 = history[j].distance;
  return {j - 1, (target - d0) / (d1 - d0)};
}

inline float SampleT(int32_t s, int32_t samples) {
  return static_cast<float>(s) / static_cast<float>(samples);
}

// The curve's four control records for segment idx, repeating the segment's
// start where the history runs out.
struct ControlIndices {
  int32_t i0, i1, i2, i3;
};

inline ControlIndices ControlsOf(int32_t idx, int32_t count) {
  return {idx > 0 ? idx - 1 : idx, idx, idx + 1 < count ? idx + 1 : idx, idx + 2 < count ? idx + 2 : idx};
}

inline void EmitSampleScalar(const TrailPoint* history, int32_t count, SegmentPick pick, float t,
                             float halfWidth, float* vertices, float* uvs) {
  const ControlIndices ci = ControlsOf(pick.idx, count);
  const TrailPoint& r0 = history[ci.i0];
  const TrailPoint& r1 = history[ci.i1];
  const TrailPoint& r2 = history[ci.i2];
  const TrailPoint& r3 = history[ci.i3];
  const float u = pick.u;
  const float cx = CatmullRom(r0.position.x, r1.position.x, r2.position.x, r3.position.x, u);
  const float cy = CatmullRom(r0.position.y, r1.position.y, r2.position.y, r3.position.y, u);
  const float cz = CatmullRom(r0.position.z, r1.position.z, r2.position.z, r3.position.z, u);
  const float dx = CatmullRom(r0.direction.x, r1.direction.x, r2.direction.x, r3.direction.x, u);
  const float dy = CatmullRom(r0.direction.y, r1.direction.y, r2.direction.y, r3.direction.y, u);
  const float dz = CatmullRom(r0.direction.z, r1.direction.z, r2.direction.z, r3.direction.z, u);
  const float scale = halfWidth / Length3(dx, dy, dz);
  const float ex = dx * scale;
  const float ey = dy * scale;
  const float ez = dz * scale;
  vertices[0] = cx + ex;
  vertices[1] = cy + ey;
  vertices[2] = cz + ez;
  vertices[3] = cx;
  vertices[4] = cy;
  vertices[5] = cz;
  vertices[6] = cx - ex;
  vertices[7] = cy - ey;
  vertices[8] = cz - ez;
  uvs[0] = 0.0f;
  uvs[1] = t;
  uvs[2] = 0.5f;
  uvs[3] = t;
  uvs[4] = 1.0f;
  uvs[5] = t;
}

inline void EmitSamplesScalar(const TrailPoint* history, int32_t count, const TrailState& state,
                              float* vertices, float* uvs) {
  const float total = count > 0 ? history[count - 1].distance : 0.0f;
  SearchHint hint;
  for (int32_t s = 0; s < state.samples; ++s) {
    const float t = SampleT(s, state.samples);
    const SegmentPick pick = PickSegment(history, count, total, state.lengthFraction, t, hint);
    EmitSampleScalar(history, count, pick, t, state.halfWidth, vertices + 9 * int64_t{s}, uvs + 6 * int64_t{s});
  }
}

// One job call: takes ranges of trails until none is left and hands each trail
// to the variant, which updates its history and emits its samples; endRange
// runs after each range, for variants that keep a trail pending.
template <typename ProcessTrail, typename EndRange>
inline void RunTrailRibbon(void* jobData, JobRanges* ranges, int32_t jobIndex, ProcessTrail processTrail,
                           EndRange endRange) {
  const EngineFunctions& engine = gEngine;
  const auto* data = static_cast<const TrailRibbonJobData*>(jobData);
  // With no room for a record every trail would write the same element, past
  // the end of an empty history array; there is nothing to do.
  if (data->historyLength < 1) return;
  const int64_t historyLength = data->historyLength;
  const int64_t samplesPerTrail = data->samplesPerTrail;
  const auto* trails = static_cast<const TrailState*>(data->trails.data);
  const auto* anchors = static_cast<const Float3*>(data->anchors.data);
  auto* history = static_cast<TrailPoint*>(data->history.data);
  auto* vertices = static_cast<float*>(data->vertices.data);
  auto* uvs = static_cast<float*>(data->uvs.data);

  int32_t begin = 0;
  int32_t end = 0;
  while (engine.getWorkStealingRange(ranges, jobIndex, &begin, &end) != 0) {
    for (int64_t i = begin; i < end; ++i) {
      const int64_t k = samplesPerTrail * i;
      processTrail(history + historyLength * i, trails[i], anchors[2 * i], anchors[2 * i + 1], vertices + 9 * k,
                   uvs + 6 * k);
    }
    endRange();
  }
}

template <typename ProcessTrail>
inline void RunTrailRibbon(void* jobData, JobRanges* ranges, int32_t jobIndex, ProcessTrail processTrail) {
  RunTrailRibbon(jobData, ranges, jobIndex, processTrail, [] {});
}

}  // namespace
}  // namespace jobkernels
