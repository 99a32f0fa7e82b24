/*
 * Works out, one element at a time, what the two jobs should leave in their output arrays. The
 * position job walks the fixed start/end part of its job index and writes each position to its
 * user index. The trail job takes ranges until none is left and gives each index to Trail, which
 * pushes a new record into that trail's history and then resamples the history into a ribbon three
 * vertices wide.
 */
#include "testing/jobs/scalar_reference.h"

#include <cmath>

#include "testing/jobs/job_runtime_double.h"

namespace jobkernels::testing {
namespace {

float Length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// A cubic in Horner form that passes through p1 at u = 0 and p2 at u = 1. Regrouping the terms can
// change the last bits of the result, and the comparison is exact.
float CatmullRom(float p0, float p1, float p2, float p3, float u) {
  return (((-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3) * u + (p0 - 2.5f * p1 + (p2 + p2) - 0.5f * p3)) * u +
          (-0.5f * p0 + 0.5f * p2)) *
             u +
         p1;
}

void Trail(const TrailRibbonJobData& job, int64_t i) {
  auto* history = static_cast<TrailPoint*>(job.history.data);
  const auto* anchors = static_cast<const Float3*>(job.anchors.data);
  auto* vertices = static_cast<Float3*>(job.vertices.data);
  auto* uvs = static_cast<Float2*>(job.uvs.data);
  const TrailState state = static_cast<const TrailState*>(job.trails.data)[i];

  // Each trail owns historyLength records from base on, newest first, of which state.count are in
  // use. A count of 0 still writes record base, and every sample then reads that one record.
  const int64_t base = job.historyLength * i;
  const int64_t end = base + state.count;
  // Runs from the oldest record down so that none is overwritten before it is copied. With a count
  // of 4 it moves 2 to 3, 1 to 2 and 0 to 1, and the old record 3 drops out.
  for (int64_t j = end - 1; j >= base + 1; --j) history[j] = history[j - 1];
  const Float3 a = anchors[2 * i];
  const Float3 b = anchors[2 * i + 1];
  history[base].position = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
  history[base].direction = {b.x - a.x, b.y - a.y, b.z - a.z};
  history[base].distance = 0.0f;
  // Distances run from the newest record, which has just changed, so all of them are summed
  // afresh.
  for (int64_t j = base + 1; j <= end - 1; ++j) {
    const Float3 p = history[j - 1].position;
    const Float3 q = history[j].position;
    history[j].distance = history[j - 1].distance + Length(p.x - q.x, p.y - q.y, p.z - q.z);
  }
  float total = 0.0f;
  if (state.count > 0) total = history[end - 1].distance;

  for (int32_t s = 0; s < state.samples; ++s) {
    // The stride is samplesPerTrail even when the trail uses fewer samples. With samplesPerTrail
    // 8, trail 2 and sample 3, k is 19 and the vertices are 57 to 59.
    const int64_t k = int64_t{job.samplesPerTrail} * i + s;
    // t stops short of 1: 4 samples give 0, 0.25, 0.5 and 0.75.
    const float t = static_cast<float>(s) / static_cast<float>(state.samples);
    float u = 0.0f;
    int64_t idx = base;
    if (state.count > 0) {
      float fraction = state.lengthFraction * t;
      if (fraction < 0.0f) fraction = 0.0f;
      if (fraction > 1.0f) fraction = 1.0f;
      const float target = fraction * total;
      // Bounded by the oldest record: a NaN target or history matches none.
      int64_t j = base;
      while (j < end - 1 && !(history[j].distance >= target)) ++j;
      if (j != base) {
        // The target lies between records j - 1 and j. With distances 0, 2, 5 and target 3, j is
        // 2, u is 1/3 and idx is base + 1, taking base as 0.
        u = (target - history[j - 1].distance) / (history[j].distance - history[j - 1].distance);
        idx = j - 1;
      }
    }
    const TrailPoint& r1 = history[idx];
    // A neighbour beyond either end is replaced by r1, not by the nearest record, and this holds
    // for r3 even where r2 exists.
    const TrailPoint& r0 = idx > base ? history[idx - 1] : r1;
    const TrailPoint& r2 = idx + 1 < end ? history[idx + 1] : r1;
    const TrailPoint& r3 = idx + 2 < end ? history[idx + 2] : r1;
    const Float3 c = {CatmullRom(r0.position.x, r1.position.x, r2.position.x, r3.position.x, u),
                      CatmullRom(r0.position.y, r1.position.y, r2.position.y, r3.position.y, u),
                      CatmullRom(r0.position.z, r1.position.z, r2.position.z, r3.position.z, u)};
    const Float3 d = {CatmullRom(r0.direction.x, r1.direction.x, r2.direction.x, r3.direction.x, u),
                      CatmullRom(r0.direction.y, r1.direction.y, r2.direction.y, r3.direction.y, u),
                      CatmullRom(r0.direction.z, r1.direction.z, r2.direction.z, r3.direction.z, u)};
    // Scales the interpolated direction to halfWidth, so the outer vertices lie that far on either
    // side of the centre line.
    const float scale = state.halfWidth / Length(d.x, d.y, d.z);
    const Float3 e = {d.x * scale, d.y * scale, d.z * scale};
    vertices[3 * k] = {c.x + e.x, c.y + e.y, c.z + e.z};
    vertices[3 * k + 1] = c;
    vertices[3 * k + 2] = {c.x - e.x, c.y - e.y, c.z - e.z};
    uvs[3 * k] = {0.0f, t};
    uvs[3 * k + 1] = {0.5f, t};
    uvs[3 * k + 2] = {1.0f, t};
  }
}

}  // namespace

void ReferenceTransformPositionJob(void* jobData, void* additionalPtr, void*, JobRanges* ranges, int32_t jobIndex) {
  auto* positions = static_cast<Float3*>(static_cast<TransformPositionJobData*>(jobData)->positions.data);
  void* array = static_cast<TransformJobAdditionalData*>(additionalPtr)->transformAccessArray;
  const int32_t* sortedToUser = GetSortedToUserIndex(array);
  const TransformAccess* accesses = GetSortedTransformAccess(array);
  for (int32_t i = ranges->startEndIndex[2 * jobIndex]; i < ranges->startEndIndex[2 * jobIndex + 1]; ++i) {
    Float3 position;
    GetPosition(&accesses[i], &position);
    // User indices do not repeat, so job indices running at once write different elements.
    positions[sortedToUser[i]] = position;
  }
}

void ReferenceTrailRibbonJob(void* jobData, void*, void*, JobRanges* ranges, int32_t jobIndex) {
  const auto& job = *static_cast<const TrailRibbonJobData*>(jobData);
  // Every trail would share element 0 of an empty history.
  if (job.historyLength < 1) return;
  int32_t begin = 0;
  int32_t end = 0;
  // begin and end hold a new range only when the call returns true.
  while (TakeWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int64_t i = begin; i < end; ++i) Trail(job, i);
  }
}

}  // namespace jobkernels::testing
