// TrailRibbonJob, first variant (baseline SSE2). Each sample is evaluated with
// the vector components in the lanes: one register for the position's x, y, z
// and one for the direction's. The curve coefficients of a segment do not
// depend on the sample, so each segment's are computed once and reused by every
// sample on it; they are the same values the scalar form computes per sample.
#include <emmintrin.h>

#include "jobs/jobs.h"
#include "jobs/trail_ribbon_common.h"

namespace jobkernels {
namespace {

// Records whose segments are cached per trail; longer histories take the
// scalar form.
constexpr int32_t kCachedSegments = 64;
// Floats into a record of its position (x, y, z, then direction.x as filler)
// and of its direction (x, y, z, then distance as filler).
constexpr int kPositionOffset = 0;
constexpr int kDirectionOffset = 3;
constexpr int kFloatsPerRecord = 7;

struct SegmentCoefficients {
  __m128 a[2];
  __m128 b[2];
  __m128 c[2];
  __m128 p1[2];
};

inline void ComputeCoefficients(const TrailPoint* history, int32_t count, int32_t idx,
                                SegmentCoefficients& out) {
  const ControlIndices ci = ControlsOf(idx, count);
  const float* records = reinterpret_cast<const float*>(history);
  const __m128 minusHalf = _mm_set1_ps(kMinusHalf);
  const __m128 half = _mm_set1_ps(kHalf);
  const __m128 oneAndHalf = _mm_set1_ps(kOneAndHalf);
  const __m128 twoAndHalf = _mm_set1_ps(kTwoAndHalf);
  for (int v = 0; v < 2; ++v) {
    const int offset = v == 0 ? kPositionOffset : kDirectionOffset;
    const __m128 p0 = _mm_loadu_ps(records + kFloatsPerRecord * int64_t{ci.i0} + offset);
    const __m128 p1 = _mm_loadu_ps(records + kFloatsPerRecord * int64_t{ci.i1} + offset);
    const __m128 p2 = _mm_loadu_ps(records + kFloatsPerRecord * int64_t{ci.i2} + offset);
    const __m128 p3 = _mm_loadu_ps(records + kFloatsPerRecord * int64_t{ci.i3} + offset);
    out.a[v] = _mm_add_ps(
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(minusHalf, p0), _mm_mul_ps(oneAndHalf, p1)), _mm_mul_ps(oneAndHalf, p2)),
        _mm_mul_ps(half, p3));
    out.b[v] = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(p0, _mm_mul_ps(twoAndHalf, p1)), _mm_add_ps(p2, p2)),
                          _mm_mul_ps(half, p3));
    out.c[v] = _mm_add_ps(_mm_mul_ps(minusHalf, p0), _mm_mul_ps(half, p2));
    out.p1[v] = p1;
  }
}

inline __m128 Horner(const SegmentCoefficients& sc, int v, __m128 u) {
  return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(sc.a[v], u), sc.b[v]), u), sc.c[v]), u),
                    sc.p1[v]);
}

// Index of the lowest set bit of a non-zero four-bit mask.
inline int32_t LowestBit(int mask) { return __builtin_ctz(static_cast<unsigned>(mask)); }

// The scalar search over a contiguous copy of the distances, four at a time so
// that its outcome rarely depends on a branch; records from the oldest in use
// on count as reached, which is the scalar search's stopping rule.
inline int32_t FirstAtOrBeyondPacked(const float* distances, int32_t count, float target, int32_t from) {
  const __m128 t = _mm_set1_ps(target);
  for (int32_t j = from;; j += 4) {
    const int32_t left = count - 1 - j;
    const int beyond = left < 4 ? (0xF << (left > 0 ? left : 0)) & 0xF : 0;
    const int mask = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(distances + j), t)) | beyond;
    if (mask != 0) return j + LowestBit(mask);
  }
}

constexpr int kLanes = 4;

template <int n>
inline float Lane(__m128 v) {
  return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(n, n, n, n)));
}

template <int n>
inline __m128 Broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(n, n, n, n));
}

template <int n>
inline int32_t LaneIndex(__m128i v) {
  return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(n, n, n, n)));
}

template <int n>
inline void CurveLane(const SegmentCoefficients* cache, __m128i idx, __m128 u, __m128* centre, __m128* direction) {
  const SegmentCoefficients& sc = cache[LaneIndex<n>(idx)];
  const __m128 un = Broadcast<n>(u);
  centre[n] = Horner(sc, 0, un);
  direction[n] = Horner(sc, 1, un);
}

template <int n>
inline void StoreLane(const __m128* centre, const __m128* direction, __m128 scale, __m128 t, float* vertices,
                      float* uvs) {
  const __m128 edge = _mm_mul_ps(direction[n], Broadcast<n>(scale));
  const __m128 left = _mm_add_ps(centre[n], edge);
  const __m128 right = _mm_sub_ps(centre[n], edge);
  // Each store's fourth lane is overwritten by the next one, and the last
  // writes exactly three floats so nothing lands in the following sample.
  float* v = vertices + 9 * n;
  _mm_storeu_ps(v, left);
  _mm_storeu_ps(v + 3, centre[n]);
  _mm_storel_pi(reinterpret_cast<__m64*>(v + 6), right);
  _mm_store_ss(v + 8, _mm_shuffle_ps(right, right, 2));

  const __m128 tt = Broadcast<n>(t);
  float* uv = uvs + 6 * n;
  _mm_storeu_ps(uv, _mm_unpacklo_ps(_mm_setr_ps(0.0f, 0.5f, 0.0f, 0.0f), tt));
  _mm_storel_pi(reinterpret_cast<__m64*>(uv + 4), _mm_unpacklo_ps(_mm_set_ss(1.0f), tt));
}

void EmitSamplesFirst(const TrailPoint* history, int32_t count, const TrailState& state, float* vertices,
                      float* uvs) {
  if (count > kCachedSegments) {
    EmitSamplesScalar(history, count, state, vertices, uvs);
    return;
  }
  // Four samples at a time: the curve per sample with the components in the
  // lanes, and the rest (t, target, u, the width scale) with the samples in the
  // lanes, which keeps the divisions and square roots off each other's path.
  SegmentCoefficients cache[kCachedSegments];
  const int32_t segments = count > 1 ? count - 1 : 1;
  for (int32_t idx = 0; idx < segments; ++idx) ComputeCoefficients(history, count, idx, cache[idx]);
  alignas(16) float distances[kCachedSegments + kLanes];
  for (int32_t j = 0; j < count; ++j) distances[j] = history[j].distance;
  for (int32_t j = count; j < count + kLanes; ++j) distances[j] = 0.0f;

  const int32_t samples = state.samples;
  const float total = count > 0 ? distances[count - 1] : 0.0f;
  const __m128 samplesF = _mm_set1_ps(static_cast<float>(samples));
  const __m128 halfWidth = _mm_set1_ps(state.halfWidth);
  SearchHint hint;
  int32_t s0 = 0;
  for (; s0 + kLanes <= samples; s0 += kLanes) {
    const __m128 t = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(s0), _mm_setr_epi32(0, 1, 2, 3))),
                                samplesF);
    // Lane values are built from and broken into registers, never through a
    // vector store read back by scalar loads (or the reverse), which would stall.
    __m128i idx = _mm_setzero_si128();
    __m128 u = _mm_setzero_ps();
    if (count > 0) {
      const __m128 fraction = _mm_mul_ps(_mm_set1_ps(state.lengthFraction), t);
      // max and min return their second operand for NaN, as the scalar clamp keeps NaN.
      const __m128 target =
          _mm_mul_ps(_mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), fraction)), _mm_set1_ps(total));
      // One hint for the four lanes keeps their searches independent of each other.
      const int32_t from =
          hint.valid && _mm_movemask_ps(_mm_cmpge_ps(target, _mm_set1_ps(hint.target))) == 0xF ? hint.j : 0;
      const int32_t j0 = FirstAtOrBeyondPacked(distances, count, Lane<0>(target), from);
      const int32_t j1 = FirstAtOrBeyondPacked(distances, count, Lane<1>(target), from);
      const int32_t j2 = FirstAtOrBeyondPacked(distances, count, Lane<2>(target), from);
      const int32_t j3 = FirstAtOrBeyondPacked(distances, count, Lane<3>(target), from);
      hint = {j3, Lane<3>(target), true};
      const __m128i j = _mm_setr_epi32(j0, j1, j2, j3);
      // idx = max(j - 1, 0) without SSE4.1's max.
      const __m128i below = _mm_sub_epi32(j, _mm_set1_epi32(1));
      idx = _mm_andnot_si128(_mm_srai_epi32(below, 31), below);
      const int32_t i0 = j0 > 0 ? j0 - 1 : 0;
      const int32_t i1 = j1 > 0 ? j1 - 1 : 0;
      const int32_t i2 = j2 > 0 ? j2 - 1 : 0;
      const int32_t i3 = j3 > 0 ? j3 - 1 : 0;
      const __m128 low = _mm_setr_ps(distances[i0], distances[i1], distances[i2], distances[i3]);
      const __m128 high = _mm_setr_ps(distances[j0], distances[j1], distances[j2], distances[j3]);
      const __m128 atFirstRecord = _mm_castsi128_ps(_mm_cmpeq_epi32(j, _mm_setzero_si128()));
      u = _mm_andnot_ps(atFirstRecord, _mm_div_ps(_mm_sub_ps(target, low), _mm_sub_ps(high, low)));
    }

    __m128 centre[kLanes];
    __m128 direction[kLanes];
    CurveLane<0>(cache, idx, u, centre, direction);
    CurveLane<1>(cache, idx, u, centre, direction);
    CurveLane<2>(cache, idx, u, centre, direction);
    CurveLane<3>(cache, idx, u, centre, direction);
    __m128 dx = direction[0], dy = direction[1], dz = direction[2], dw = direction[3];
    _MM_TRANSPOSE4_PS(dx, dy, dz, dw);
    const __m128 length =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)));
    const __m128 scale = _mm_div_ps(halfWidth, length);
    float* v = vertices + 9 * int64_t{s0};
    float* uv = uvs + 6 * int64_t{s0};
    StoreLane<0>(centre, direction, scale, t, v, uv);
    StoreLane<1>(centre, direction, scale, t, v, uv);
    StoreLane<2>(centre, direction, scale, t, v, uv);
    StoreLane<3>(centre, direction, scale, t, v, uv);
  }
  // The last few samples in the scalar form, which rounds the same way.
  for (; s0 < samples; ++s0) {
    const float t = SampleT(s0, samples);
    const SegmentPick pick = PickSegment(history, count, total, state.lengthFraction, t, hint);
    EmitSampleScalar(history, count, pick, t, state.halfWidth, vertices + 9 * int64_t{s0}, uvs + 6 * int64_t{s0});
  }
}

void ProcessTrailFirst(TrailPoint* history, const TrailState& state, const Float3& a, const Float3& b,
                       float* vertices, float* uvs) {
  const auto count = static_cast<int32_t>(state.count);
  AdvanceHistory(history, count, a, b);
  if (state.samples > 0) EmitSamplesFirst(history, count, state, vertices, uvs);
}

}  // namespace

void TrailRibbonJobFirst(void* jobData, void*, void*, JobRanges* ranges, int32_t jobIndex) {
  RunTrailRibbon(jobData, ranges, jobIndex, ProcessTrailFirst);
}

}  // namespace jobkernels
