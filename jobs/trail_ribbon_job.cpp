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

// Segments whose coefficients are cached per trail; longer histories compute
// the rest per sample.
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

void EmitSamplesFirst(const TrailPoint* history, int32_t count, const TrailState& state, float* vertices,
                      float* uvs) {
  SegmentCoefficients cache[kCachedSegments];
  int32_t cachedUpTo = 0;  // segments [0, cachedUpTo) are in the cache
  SegmentCoefficients uncached;

  const float total = count > 0 ? history[count - 1].distance : 0.0f;
  const __m128 halfWidth = _mm_set_ss(state.halfWidth);
  SearchHint hint;
  for (int32_t s = 0; s < state.samples; ++s) {
    const float t = SampleT(s, state.samples);
    const SegmentPick pick = PickSegment(history, count, total, state.lengthFraction, t, hint);

    const SegmentCoefficients* sc = &uncached;
    if (pick.idx < kCachedSegments) {
      // Filled as a prefix so that the cache stays valid whatever order the
      // samples visit segments in.
      for (; cachedUpTo <= pick.idx; ++cachedUpTo) ComputeCoefficients(history, count, cachedUpTo, cache[cachedUpTo]);
      sc = &cache[pick.idx];
    } else {
      ComputeCoefficients(history, count, pick.idx, uncached);
    }

    const __m128 u = _mm_set1_ps(pick.u);
    const __m128 centre = Horner(*sc, 0, u);
    const __m128 direction = Horner(*sc, 1, u);
    const __m128 squares = _mm_mul_ps(direction, direction);
    const __m128 sum = _mm_add_ss(_mm_add_ss(squares, _mm_shuffle_ps(squares, squares, 1)),
                                  _mm_shuffle_ps(squares, squares, 2));
    const __m128 scale = _mm_div_ss(halfWidth, _mm_sqrt_ss(sum));
    const __m128 edge = _mm_mul_ps(direction, _mm_shuffle_ps(scale, scale, 0));
    const __m128 left = _mm_add_ps(centre, edge);
    const __m128 right = _mm_sub_ps(centre, edge);

    // Each store's fourth lane is overwritten by the next one, and the last
    // writes exactly three floats so nothing lands in the following sample.
    float* v = vertices + 9 * int64_t{s};
    _mm_storeu_ps(v, left);
    _mm_storeu_ps(v + 3, centre);
    _mm_storel_pi(reinterpret_cast<__m64*>(v + 6), right);
    _mm_store_ss(v + 8, _mm_shuffle_ps(right, right, 2));

    const __m128 tt = _mm_set1_ps(t);
    float* uv = uvs + 6 * int64_t{s};
    _mm_storeu_ps(uv, _mm_unpacklo_ps(_mm_setr_ps(0.0f, 0.5f, 0.0f, 0.0f), tt));
    _mm_storel_pi(reinterpret_cast<__m64*>(uv + 4), _mm_unpacklo_ps(_mm_set_ss(1.0f), tt));
  }
}

}  // namespace

void TrailRibbonJobFirst(void* jobData, void*, void*, JobRanges* ranges, int32_t jobIndex) {
  RunTrailRibbon(jobData, ranges, jobIndex, EmitSamplesFirst);
}

}  // namespace jobkernels
