// TrailRibbonJob, AVX2 variant; built with AVX2 code generation and installed
// only after the processor check. Eight consecutive samples of a trail share
// the registers, one sample per lane. The trail's history is copied into one
// array per component first, so that a sample's control records can be picked
// out of a register with a permute instead of a gather whenever the eight
// samples' records lie within eight consecutive records, which is the usual
// case. Every float result uses the scalar form's operations in its order.
#include <immintrin.h>

#include "jobs/jobs.h"
#include "jobs/trail_ribbon_common.h"

namespace jobkernels {
namespace {

constexpr int kLanes = 8;
// Histories longer than this take the scalar form.
constexpr int32_t kSoaRecords = 64;
// Room for a full register read starting at the last record.
constexpr int32_t kSoaPadding = kLanes;

enum Component { kPx, kPy, kPz, kDx, kDy, kDz, kDistance, kComponents };

struct TrailSoa {
  alignas(32) float values[kComponents][kSoaRecords + kSoaPadding];
};

inline int32_t HorizontalMin(__m256i v) {
  __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(m);
}

inline int32_t HorizontalMax(__m256i v) {
  __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(m);
}

inline float LastLane(__m256 v) {
  return _mm_cvtss_f32(_mm_permute_ps(_mm256_extractf128_ps(v, 1), _MM_SHUFFLE(3, 3, 3, 3)));
}

inline __m256 CatmullRom8(__m256 p0, __m256 p1, __m256 p2, __m256 p3, __m256 u) {
  const __m256 minusHalf = _mm256_set1_ps(kMinusHalf);
  const __m256 half = _mm256_set1_ps(kHalf);
  const __m256 oneAndHalf = _mm256_set1_ps(kOneAndHalf);
  const __m256 twoAndHalf = _mm256_set1_ps(kTwoAndHalf);
  const __m256 a =
      _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(minusHalf, p0), _mm256_mul_ps(oneAndHalf, p1)),
                                  _mm256_mul_ps(oneAndHalf, p2)),
                    _mm256_mul_ps(half, p3));
  const __m256 b = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(p0, _mm256_mul_ps(twoAndHalf, p1)), _mm256_add_ps(p2, p2)),
                                 _mm256_mul_ps(half, p3));
  const __m256 c = _mm256_add_ps(_mm256_mul_ps(minusHalf, p0), _mm256_mul_ps(half, p2));
  return _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a, u), b), u), c), u), p1);
}

// The curve of eight samples: each lane's four control records, their
// distances for u, and the Catmull-Rom of the six components. Windowed, every
// index lies in [windowStart, windowStart + 8) and a permute of one register
// picks the lanes' values; otherwise they are gathered.
struct LaneRecords {
  __m256i i0, i1, i2, i3, next;
};

template <bool kWindowed>
inline __m256 Pick(const TrailSoa& soa, int c, __m256 window, __m256i index) {
  if (kWindowed) return _mm256_permutevar8x32_ps(window, index);
  return _mm256_i32gather_ps(soa.values[c], index, 4);
}

template <bool kWindowed>
inline __m256 Window(const TrailSoa& soa, int c, int32_t windowStart) {
  return kWindowed ? _mm256_loadu_ps(&soa.values[c][windowStart]) : _mm256_setzero_ps();
}

template <bool kWindowed>
inline LaneRecords Relative(LaneRecords r, int32_t windowStart) {
  if (!kWindowed) return r;
  const __m256i shift = _mm256_set1_epi32(windowStart);
  return {_mm256_sub_epi32(r.i0, shift), _mm256_sub_epi32(r.i1, shift), _mm256_sub_epi32(r.i2, shift),
          _mm256_sub_epi32(r.i3, shift), _mm256_sub_epi32(r.next, shift)};
}

template <bool kWindowed>
inline __m256 SegmentFraction(const TrailSoa& soa, int32_t windowStart, LaneRecords r, __m256 target,
                              __m256 firstRecord) {
  r = Relative<kWindowed>(r, windowStart);
  const __m256 w = Window<kWindowed>(soa, kDistance, windowStart);
  const __m256 d0 = Pick<kWindowed>(soa, kDistance, w, r.i1);
  const __m256 d1 = Pick<kWindowed>(soa, kDistance, w, r.next);
  return _mm256_andnot_ps(firstRecord, _mm256_div_ps(_mm256_sub_ps(target, d0), _mm256_sub_ps(d1, d0)));
}

template <bool kWindowed>
inline void EvaluateCurve(const TrailSoa& soa, int32_t windowStart, LaneRecords r, __m256 u, __m256 curve[6]) {
  r = Relative<kWindowed>(r, windowStart);
  for (int c = kPx; c <= kDz; ++c) {
    const __m256 w = Window<kWindowed>(soa, c, windowStart);
    curve[c] = CatmullRom8(Pick<kWindowed>(soa, c, w, r.i0), Pick<kWindowed>(soa, c, w, r.i1),
                           Pick<kWindowed>(soa, c, w, r.i2), Pick<kWindowed>(soa, c, w, r.i3), u);
  }
}

// What the first pass over a chunk of samples finds for eight of them.
struct GroupPlan {
  LaneRecords records;
  __m256 t;
  __m256 u;
  int32_t windowStart;
  bool windowed;
};

inline void Transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
  const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
  const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44);
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44);
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44);
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44);
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The per-component copy of a trail's history after its update. The records
// that stay are read from their old places before the update moves them (reading
// them after the move would wait on the move's stores), the new record and the
// recomputed distances after it.
inline void AdvanceIntoSoa(TrailPoint* history, int32_t count, const Float3& a, const Float3& b, TrailSoa& soa) {
  const float* floats = reinterpret_cast<const float*>(history);
  for (int32_t j = 1; j < count; ++j) {
    for (int c = 0; c < kDistance; ++c) soa.values[c][j] = floats[kComponents * int64_t{j - 1} + c];
  }
  AdvanceHistory(history, count, a, b);
  soa.values[kPx][0] = history[0].position.x;
  soa.values[kPy][0] = history[0].position.y;
  soa.values[kPz][0] = history[0].position.z;
  soa.values[kDx][0] = history[0].direction.x;
  soa.values[kDy][0] = history[0].direction.y;
  soa.values[kDz][0] = history[0].direction.z;
  const int32_t records = count > 0 ? count : 1;
  for (int32_t j = 0; j < records; ++j) soa.values[kDistance][j] = history[j].distance;
  for (int c = 0; c < kComponents; ++c) {
    for (int32_t j = records; j < records + kSoaPadding; ++j) soa.values[c][j] = 0.0f;
  }
}

// Eight samples' texture coordinates, (0, t) (0.5, t) (1, t) each, are six
// registers; odd floats are t, even ones the constants.
alignas(32) constexpr int32_t kUvSample[6][kLanes] = {{0, 0, 0, 0, 0, 0, 1, 1}, {1, 1, 1, 1, 2, 2, 2, 2},
                                                      {2, 2, 3, 3, 3, 3, 3, 3}, {4, 4, 4, 4, 4, 4, 5, 5},
                                                      {5, 5, 5, 5, 6, 6, 6, 6}, {6, 6, 7, 7, 7, 7, 7, 7}};
alignas(32) constexpr float kUvConstant[6][kLanes] = {{0, 0, 0.5f, 0, 1, 0, 0, 0},    {0.5f, 0, 1, 0, 0, 0, 0.5f, 0},
                                                      {1, 0, 0, 0, 0.5f, 0, 1, 0},    {0, 0, 0.5f, 0, 1, 0, 0, 0},
                                                      {0.5f, 0, 1, 0, 0, 0, 0.5f, 0}, {1, 0, 0, 0, 0.5f, 0, 1, 0}};

void EmitSamplesAvx2(const TrailSoa& soa, int32_t count, const TrailState& state, float* vertices, float* uvs) {
  const int32_t samples = state.samples;
  const float total = count > 0 ? soa.values[kDistance][count - 1] : 0.0f;
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zeroIndex = _mm256_setzero_si256();
  const __m256i oneIndex = _mm256_set1_epi32(1);
  const __m256i countIndex = _mm256_set1_epi32(count);
  const __m256 samplesF = _mm256_set1_ps(static_cast<float>(samples));
  const __m256 halfWidth = _mm256_set1_ps(state.halfWidth);
  SearchHint hint;

  // Two passes per chunk: the first finds every group's segments, the second
  // evaluates the curves. Each pass's groups then hardly depend on each other,
  // so the processor overlaps them instead of waiting out one long chain of
  // divisions and square roots per group.
  constexpr int32_t kChunk = kLanes * 8;
  GroupPlan plans[kChunk / kLanes];
  for (int32_t c0 = 0; c0 < samples; c0 += kChunk) {
    const int32_t chunkEnd = samples - c0 < kChunk ? samples : c0 + kChunk;
    GroupPlan* plan = plans;
    for (int32_t s0 = c0; s0 < chunkEnd; s0 += kLanes, ++plan) {
      const __m256 t = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(s0), laneIndex)), samplesF);
      __m256i idx = zeroIndex;
      __m256i next = zeroIndex;  // the record at or beyond the target
      __m256 target = _mm256_setzero_ps();
      __m256 firstRecord = _mm256_setzero_ps();  // lanes whose target sits on record 0
      if (count > 0) {
        const __m256 fraction = _mm256_mul_ps(_mm256_set1_ps(state.lengthFraction), t);
        // max and min return their second operand for NaN, as the scalar clamp keeps NaN.
        const __m256 clamped = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), fraction));
        target = _mm256_mul_ps(clamped, _mm256_set1_ps(total));

        int32_t from = 0;
        if (hint.valid && _mm256_movemask_ps(_mm256_cmp_ps(target, _mm256_set1_ps(hint.target), _CMP_GE_OQ)) == 0xFF) {
          from = hint.j;
        }
        // Lanes that match no record stop at the oldest one, as the scalar search does.
        __m256i found = _mm256_set1_epi32(count - 1);
        __m256 pending = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        for (int32_t j = from; j < count - 1; ++j) {
          const __m256 reached = _mm256_cmp_ps(_mm256_set1_ps(soa.values[kDistance][j]), target, _CMP_GE_OQ);
          const __m256 hit = _mm256_and_ps(pending, reached);
          found = _mm256_blendv_epi8(found, _mm256_set1_epi32(j), _mm256_castps_si256(hit));
          pending = _mm256_andnot_ps(reached, pending);
          if (_mm256_movemask_ps(pending) == 0) break;
        }
        hint = {_mm256_extract_epi32(found, 7), LastLane(target), true};
        next = found;
        firstRecord = _mm256_castsi256_ps(_mm256_cmpeq_epi32(found, zeroIndex));
        idx = _mm256_max_epi32(_mm256_sub_epi32(found, oneIndex), zeroIndex);
      }

      const __m256i i0 = _mm256_max_epi32(_mm256_sub_epi32(idx, oneIndex), zeroIndex);
      const __m256i plusOne = _mm256_add_epi32(idx, oneIndex);
      const __m256i plusTwo = _mm256_add_epi32(plusOne, oneIndex);
      const __m256i i2 = _mm256_blendv_epi8(idx, plusOne, _mm256_cmpgt_epi32(countIndex, plusOne));
      const __m256i i3 = _mm256_blendv_epi8(idx, plusTwo, _mm256_cmpgt_epi32(countIndex, plusTwo));
      const int32_t windowStart = HorizontalMin(i0);
      // i0 is the lowest index of every lane; the highest is i2 or i3.
      const int32_t windowEnd = HorizontalMax(_mm256_max_epi32(i2, i3));
      const LaneRecords lanes{i0, idx, i2, i3, next};
      const bool windowed = windowEnd - windowStart < kLanes;
      __m256 u = _mm256_setzero_ps();
      if (count > 0) {
        u = windowed ? SegmentFraction<true>(soa, windowStart, lanes, target, firstRecord)
                     : SegmentFraction<false>(soa, windowStart, lanes, target, firstRecord);
      }
      *plan = {lanes, t, u, windowStart, windowed};
    }
    plan = plans;
    for (int32_t s0 = c0; s0 < chunkEnd; s0 += kLanes, ++plan) {
      const __m256 t = plan->t;
      __m256 curve[6];
      if (plan->windowed) {
        EvaluateCurve<true>(soa, plan->windowStart, plan->records, plan->u, curve);
      } else {
        EvaluateCurve<false>(soa, plan->windowStart, plan->records, plan->u, curve);
      }
      const __m256 dx = curve[kDx];
      const __m256 dy = curve[kDy];
      const __m256 dz = curve[kDz];
      const __m256 length = _mm256_sqrt_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz)));
      const __m256 scale = _mm256_div_ps(halfWidth, length);
      const __m256 ex = _mm256_mul_ps(dx, scale);
      const __m256 ey = _mm256_mul_ps(dy, scale);
      const __m256 ez = _mm256_mul_ps(dz, scale);

      __m256 rows[8] = {_mm256_add_ps(curve[kPx], ex),
                        _mm256_add_ps(curve[kPy], ey),
                        _mm256_add_ps(curve[kPz], ez),
                        curve[kPx],
                        curve[kPy],
                        curve[kPz],
                        _mm256_sub_ps(curve[kPx], ex),
                        _mm256_sub_ps(curve[kPy], ey)};
      const __m256 lastRow = _mm256_sub_ps(curve[kPz], ez);
      Transpose8(rows);

      const int32_t valid = samples - s0 < kLanes ? samples - s0 : kLanes;
      float* v = vertices + 9 * int64_t{s0};
      // A sample's first eight floats in one store, its ninth apart, so no store
      // reaches past the sample.
      for (int32_t n = 0; n < valid; ++n) {
        _mm256_storeu_ps(v + 9 * n, rows[n]);
        _mm_store_ss(v + 9 * n + 8, _mm256_castps256_ps128(_mm256_permutevar8x32_ps(lastRow, _mm256_set1_epi32(n))));
      }
      float* uv = uvs + 6 * int64_t{s0};
      if (valid == kLanes) {
        for (int m = 0; m < 6; ++m) {
          const __m256 spread =
              _mm256_permutevar8x32_ps(t, _mm256_load_si256(reinterpret_cast<const __m256i*>(kUvSample[m])));
          _mm256_storeu_ps(uv + kLanes * m, _mm256_blend_ps(_mm256_load_ps(kUvConstant[m]), spread, 0xAA));
        }
      } else {
        alignas(32) float tLanes[kLanes];
        _mm256_store_ps(tLanes, t);
        for (int32_t n = 0; n < valid; ++n) {
          float* w = uv + 6 * n;
          w[0] = 0.0f;
          w[1] = tLanes[n];
          w[2] = 0.5f;
          w[3] = tLanes[n];
          w[4] = 1.0f;
          w[5] = tLanes[n];
        }
      }
    }
  }
}

void ProcessTrailAvx2(TrailPoint* history, const TrailState& state, const Float3& a, const Float3& b, float* vertices,
                      float* uvs) {
  const auto count = static_cast<int32_t>(state.count);
  if (count > kSoaRecords) {
    AdvanceHistory(history, count, a, b);
    if (state.samples > 0) EmitSamplesScalar(history, count, state, vertices, uvs);
    return;
  }
  // With no record in use the samples still read the new record in slot 0.
  TrailSoa soa;
  AdvanceIntoSoa(history, count, a, b, soa);
  if (state.samples > 0) EmitSamplesAvx2(soa, count, state, vertices, uvs);
}

}  // namespace

void TrailRibbonJobAvx2(void* jobData, void*, void*, JobRanges* ranges, int32_t jobIndex) {
  RunTrailRibbon(jobData, ranges, jobIndex, ProcessTrailAvx2);
}

}  // namespace jobkernels
