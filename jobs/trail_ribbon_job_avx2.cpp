// TrailRibbonJob, AVX2 variant; built with AVX2 code generation and installed
// only after the processor check. Eight consecutive samples of a trail share
// the registers, one sample per lane, for the segment search and the width;
// each sample's curve is evaluated with the components in the lanes, from
// curve coefficients computed once per segment (the values the scalar form
// computes per sample). Every float result uses the scalar form's operations
// in its order.
#include <immintrin.h>

#include "jobs/jobs.h"
#include "jobs/trail_ribbon_common.h"

namespace jobkernels {
namespace {

constexpr int kLanes = 8;
// Histories longer than this take the scalar form.
constexpr int32_t kMaxRecords = 64;

// One record or one set of coefficients in a register: position x, y, z,
// direction x, y, z, then two lanes that are carried along but never used.
enum Component { kPx, kPy, kPz, kDx, kDy, kDz };
constexpr int kFloatsPerRecord = 7;

struct Segment {
  __m256 a, b, c, p1;
};

// A trail after its history update: the segments' coefficients and the
// distances, which are infinite past the records in use so that no target
// falls short of them.
struct PreparedTrail {
  Segment segments[kMaxRecords];
  alignas(32) float distances[kMaxRecords + kLanes];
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

// Seven floats of a record; the eighth lane of a row is left zero.
alignas(32) constexpr int32_t kRecordLanes[kLanes] = {-1, -1, -1, -1, -1, -1, -1, 0};

// Updates a trail's history as AdvanceHistory does and prepares its samples.
// Records go through registers: each row holds one record; the rows are
// stored back one record further on. The arc lengths stay one scalar sum after
// another, as in the scalar form. kBlocks, when not 0, is the number of
// eight-record blocks the records fill, which lets the compiler unroll.
template <int kBlocks>
inline void AdvanceAndPrepare(TrailPoint* history, int32_t count, const Float3& a, const Float3& b,
                              PreparedTrail& prepared) {
  float* floats = reinterpret_cast<float*>(history);
  const int32_t records = count > 0 ? count : 1;
  const int32_t blocks = kBlocks != 0 ? kBlocks : (records + kLanes - 1) / kLanes;
  const __m256i recordLanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRecordLanes));

  // Every row is read before any is written. Rows past the records in use load nothing.
  __m256 rows[kMaxRecords];
  rows[0] = _mm256_setr_ps((a.x + b.x) * kHalf, (a.y + b.y) * kHalf, (a.z + b.z) * kHalf, b.x - a.x, b.y - a.y,
                           b.z - a.z, 0.0f, 0.0f);
  for (int32_t block = 0; block < blocks; ++block) {
#pragma GCC unroll 8
    for (int r = 0; r < kLanes; ++r) {
      const int32_t j = kLanes * block + r;
      if (j == 0) continue;
      const bool used = j < count;
      const __m256i mask = _mm256_and_si256(recordLanes, _mm256_set1_epi32(used ? -1 : 0));
      rows[j] = _mm256_maskload_ps(floats + kFloatsPerRecord * int64_t{used ? j - 1 : 0}, mask);
    }
  }
  // A row's eighth lane lands on the next record's first float, which that
  // record's own row then overwrites; the last row writes its seven floats only.
  for (int32_t j = 0; j + 1 < records; ++j) _mm256_storeu_ps(floats + kFloatsPerRecord * int64_t{j}, rows[j]);
  {
    const __m256 last = rows[records - 1];
    float* out = floats + kFloatsPerRecord * int64_t{records - 1};
    const __m128 low = _mm256_castps256_ps128(last);
    const __m128 high = _mm256_extractf128_ps(last, 1);
    _mm_storeu_ps(out, low);
    _mm_storeu_ps(out + 3, _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(high), _mm_castps_si128(low), 12)));
  }

  // The coefficients of every segment, repeating the segment's start where the
  // history runs out, as ControlsOf does.
  const __m256 minusHalf = _mm256_set1_ps(kMinusHalf);
  const __m256 half = _mm256_set1_ps(kHalf);
  const __m256 oneAndHalf = _mm256_set1_ps(kOneAndHalf);
  const __m256 twoAndHalf = _mm256_set1_ps(kTwoAndHalf);
  const auto coefficients = [&](Segment& s, __m256 p0, __m256 p1, __m256 p2, __m256 p3) {
    s.a = _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(minusHalf, p0), _mm256_mul_ps(oneAndHalf, p1)),
                                      _mm256_mul_ps(oneAndHalf, p2)),
                        _mm256_mul_ps(half, p3));
    s.b = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(p0, _mm256_mul_ps(twoAndHalf, p1)), _mm256_add_ps(p2, p2)),
                        _mm256_mul_ps(half, p3));
    s.c = _mm256_add_ps(_mm256_mul_ps(minusHalf, p0), _mm256_mul_ps(half, p2));
    s.p1 = p1;
  };
  if (kBlocks != 0) {
    // Every segment a full history of this size has; those past the records in
    // use are never picked. The records after a segment's start are chosen
    // without a branch.
    const __m256i countIndex = _mm256_set1_epi32(count);
    const auto inUse = [&](int32_t j) {
      return _mm256_castsi256_ps(_mm256_cmpgt_epi32(countIndex, _mm256_set1_epi32(j)));
    };
#pragma GCC unroll 16
    for (int32_t idx = 0; idx < kBlocks * kLanes - 1; ++idx) {
      const __m256 p1 = rows[idx];
      const __m256 p2 = _mm256_blendv_ps(p1, rows[idx + 1], inUse(idx + 1));
      const __m256 p3 = idx + 2 < kBlocks * kLanes ? _mm256_blendv_ps(p1, rows[idx + 2], inUse(idx + 2)) : p1;
      coefficients(prepared.segments[idx], idx > 0 ? rows[idx - 1] : p1, p1, p2, p3);
    }
  } else {
    const int32_t segments = count > 1 ? count - 1 : 1;
    for (int32_t idx = 0; idx < segments; ++idx) {
      const ControlIndices ci = ControlsOf(idx, count);
      coefficients(prepared.segments[idx], rows[ci.i0], rows[ci.i1], rows[ci.i2], rows[ci.i3]);
    }
  }

  // Each record's step from its predecessor, eight records at a time: the
  // differences of neighbouring rows, transposed so that the records lie in the lanes.
  alignas(32) float lengths[kMaxRecords];
  for (int32_t block = 0; block < blocks; ++block) {
    __m256 delta[kLanes];
#pragma GCC unroll 8
    for (int r = 0; r < kLanes; ++r) {
      const int32_t j = kLanes * block + r;
      delta[r] = j == 0 ? _mm256_setzero_ps() : _mm256_sub_ps(rows[j - 1], rows[j]);
    }
    Transpose8(delta);
    const __m256 length = _mm256_sqrt_ps(_mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(delta[0], delta[0]), _mm256_mul_ps(delta[1], delta[1])),
        _mm256_mul_ps(delta[2], delta[2])));
    _mm256_store_ps(&lengths[kLanes * block], length);
  }
  for (int32_t block = 0; block <= blocks; ++block) {
    _mm256_store_ps(&prepared.distances[kLanes * block], _mm256_set1_ps(__builtin_inff()));
  }
  prepared.distances[0] = 0.0f;
  float distance = 0.0f;
  for (int32_t j = 1; j < count; ++j) {
    distance = distance + lengths[j];
    prepared.distances[j] = distance;
    history[j].distance = distance;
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

// Groups of eight samples that a chunk of samples holds at most.
constexpr int32_t kChunkGroups = 8;

// The sample times of a chunk and their texture coordinates, kept while
// consecutive trails emit the same number of samples.
struct ChunkTimes {
  int32_t samples = -1;
  __m256 t[kChunkGroups];
  __m256 uv[kChunkGroups][6];
};

inline void FillTimes(ChunkTimes& times, int32_t samples, int32_t c0, int32_t groups) {
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 samplesF = _mm256_set1_ps(static_cast<float>(samples));
  for (int32_t g = 0; g < groups; ++g) {
    const __m256 t =
        _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(c0 + kLanes * g), laneIndex)), samplesF);
    times.t[g] = t;
#pragma GCC unroll 6
    for (int m = 0; m < 6; ++m) {
      const __m256 spread =
          _mm256_permutevar8x32_ps(t, _mm256_load_si256(reinterpret_cast<const __m256i*>(kUvSample[m])));
      times.uv[g][m] = _mm256_blend_ps(_mm256_load_ps(kUvConstant[m]), spread, 0xAA);
    }
  }
  // Only a trail's first chunk can be the next trail's.
  times.samples = c0 == 0 ? samples : -1;
}

// The edge scale halfWidth / |D| of eight samples.
inline __m256 EdgeScale(const __m256 curve[6], __m256 halfWidth) {
  const __m256 dx = curve[kDx];
  const __m256 dy = curve[kDy];
  const __m256 dz = curve[kDz];
  const __m256 length = _mm256_sqrt_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz)));
  return _mm256_div_ps(halfWidth, length);
}

// Writes eight samples' vertices and texture coordinates (fewer at the end
// of the trail) from their curve points, directions and edge scales.
inline void StoreGroup(const __m256 curve[6], __m256 scale, const ChunkTimes& times, int32_t g, int32_t samples,
                       int32_t s0, float* vertices, float* uvs) {
  const __m256 ex = _mm256_mul_ps(curve[kDx], scale);
  const __m256 ey = _mm256_mul_ps(curve[kDy], scale);
  const __m256 ez = _mm256_mul_ps(curve[kDz], scale);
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
  float* uv = uvs + 6 * int64_t{s0};
  // A sample's first eight floats in one store, its ninth apart, so no store
  // reaches past the sample.
  if (valid == kLanes) {
    const __m128 lastLow = _mm256_castps256_ps128(lastRow);
    const __m128 lastHigh = _mm256_extractf128_ps(lastRow, 1);
#pragma GCC unroll 8
    for (int32_t n = 0; n < kLanes; ++n) {
      _mm256_storeu_ps(v + 9 * n, rows[n]);
    }
    _mm_store_ss(v + 8, lastLow);
    _mm_store_ss(v + 17, _mm_movehdup_ps(lastLow));
    _mm_store_ss(v + 26, _mm_movehl_ps(lastLow, lastLow));
    _mm_store_ss(v + 35, _mm_shuffle_ps(lastLow, lastLow, 3));
    _mm_store_ss(v + 44, lastHigh);
    _mm_store_ss(v + 53, _mm_movehdup_ps(lastHigh));
    _mm_store_ss(v + 62, _mm_movehl_ps(lastHigh, lastHigh));
    _mm_store_ss(v + 71, _mm_shuffle_ps(lastHigh, lastHigh, 3));
#pragma GCC unroll 6
    for (int m = 0; m < 6; ++m) _mm256_storeu_ps(uv + kLanes * m, times.uv[g][m]);
  } else {
    alignas(32) float last[kLanes];
    alignas(32) float t[kLanes];
    _mm256_store_ps(last, lastRow);
    _mm256_store_ps(t, times.t[g]);
    for (int32_t n = 0; n < valid; ++n) {
      _mm256_storeu_ps(v + 9 * n, rows[n]);
      v[9 * n + 8] = last[n];
      float* w = uv + 6 * n;
      w[0] = 0.0f;
      w[1] = t[n];
      w[2] = 0.5f;
      w[3] = t[n];
      w[4] = 1.0f;
      w[5] = t[n];
    }
  }
}

// The distances at each lane's index: with up to two blocks picked out of
// registers, beyond that gathered.
template <int kBlocks>
inline __m256 DistancesAt(const float* distances, __m256i index) {
  if (kBlocks == 0) return _mm256_i32gather_ps(distances, index, 4);
  const __m256 low = _mm256_permutevar8x32_ps(_mm256_load_ps(distances), index);
  if (kBlocks == 1) return low;
  const __m256 high = _mm256_permutevar8x32_ps(_mm256_load_ps(distances + kLanes), index);
  // Indices 8 to 15 have bit 3 set; moved to the sign bit it picks the high block.
  return _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(index, 28)));
}

template <int kBlocks>
void EmitSamples(const PreparedTrail& prepared, int32_t count, const TrailState& state, float* vertices, float* uvs,
                 ChunkTimes& times) {
  const int32_t samples = state.samples;
  const float* distances = prepared.distances;
  const float total = count > 0 ? distances[count - 1] : 0.0f;
  // The search compares with whole blocks of distances.
  const int32_t searched = kLanes * (kBlocks != 0 ? kBlocks : (count + kLanes - 1) / kLanes);
  const __m256i zeroIndex = _mm256_setzero_si256();
  const __m256i oneIndex = _mm256_set1_epi32(1);
  const __m256i lastIndex = _mm256_set1_epi32(count - 1);
  const __m256 halfWidth = _mm256_set1_ps(state.halfWidth);
  const __m256 fractionF = _mm256_set1_ps(state.lengthFraction);
  const __m256 totalF = _mm256_set1_ps(total);
  // A NaN anywhere in the history carries on to the total.
  const bool totalIsNumber = total == total;

  // Each group of eight samples is one long chain of dependent steps (search,
  // division, curve, square root, division, stores), longer than the
  // processor's window over the instructions. So the groups of a chunk go
  // through each step together: within a step they do not depend on each
  // other and the processor overlaps them.
  alignas(32) int32_t segmentOf[kChunkGroups][kLanes];
  alignas(32) float fractionOf[kChunkGroups][kLanes];
  __m256 curves[kChunkGroups][kLanes];
  __m256 scales[kChunkGroups];
  for (int32_t c0 = 0; c0 < samples; c0 += kChunkGroups * kLanes) {
    const int32_t left = samples - c0;
    const int32_t groups = left >= kChunkGroups * kLanes ? kChunkGroups : (left + kLanes - 1) / kLanes;
    if (c0 != 0 || times.samples != samples) FillTimes(times, samples, c0, groups);
    for (int32_t g = 0; g < groups; ++g) {
      __m256i idx = zeroIndex;
      __m256 u = _mm256_setzero_ps();
      if (count > 0) {
        // max and min return their second operand for NaN, as the scalar clamp keeps NaN.
        const __m256 clamped = _mm256_min_ps(_mm256_set1_ps(1.0f),
                                             _mm256_max_ps(_mm256_setzero_ps(), _mm256_mul_ps(fractionF, times.t[g])));
        const __m256 target = _mm256_mul_ps(clamped, totalF);
        __m256i found;
        if (totalIsNumber) {
          // Distances never fall along a NaN-free history, so the records short
          // of a target are exactly those before the first one that reaches it,
          // and counting them finds that record. A NaN target is short of every
          // record and stops at the oldest one, as the scalar search does.
          __m256i shortOf[4] = {zeroIndex, zeroIndex, zeroIndex, zeroIndex};
#pragma GCC unroll 16
          for (int32_t j = 0; j < searched; ++j) {
            const __m256 isShort = _mm256_cmp_ps(_mm256_broadcast_ss(&distances[j]), target, _CMP_NGE_UQ);
            shortOf[j % 4] = _mm256_sub_epi32(shortOf[j % 4], _mm256_castps_si256(isShort));
          }
          found = _mm256_min_epi32(
              _mm256_add_epi32(_mm256_add_epi32(shortOf[0], shortOf[1]), _mm256_add_epi32(shortOf[2], shortOf[3])),
              lastIndex);
        } else {
          found = lastIndex;
          __m256 pending = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
          for (int32_t j = 0; j < count - 1; ++j) {
            const __m256 reached = _mm256_cmp_ps(_mm256_broadcast_ss(&distances[j]), target, _CMP_GE_OQ);
            found =
                _mm256_blendv_epi8(found, _mm256_set1_epi32(j), _mm256_castps_si256(_mm256_and_ps(pending, reached)));
            pending = _mm256_andnot_ps(reached, pending);
          }
        }
        const __m256 firstRecord = _mm256_castsi256_ps(_mm256_cmpeq_epi32(found, zeroIndex));
        idx = _mm256_max_epi32(_mm256_sub_epi32(found, oneIndex), zeroIndex);
        const __m256 d0 = DistancesAt<kBlocks>(distances, idx);
        const __m256 d1 = DistancesAt<kBlocks>(distances, found);
        u = _mm256_andnot_ps(firstRecord, _mm256_div_ps(_mm256_sub_ps(target, d0), _mm256_sub_ps(d1, d0)));
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(segmentOf[g]), idx);
      _mm256_store_ps(fractionOf[g], u);
    }
    for (int32_t g = 0; g < groups; ++g) {
      __m256* rows = curves[g];
#pragma GCC unroll 8
      for (int n = 0; n < kLanes; ++n) {
        const Segment& s = prepared.segments[segmentOf[g][n]];
        const __m256 u = _mm256_broadcast_ss(&fractionOf[g][n]);
        rows[n] = _mm256_add_ps(
            _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(s.a, u), s.b), u), s.c), u), s.p1);
      }
      Transpose8(rows);
    }
    for (int32_t g = 0; g < groups; ++g) scales[g] = EdgeScale(curves[g], halfWidth);
    for (int32_t g = 0; g < groups; ++g) {
      StoreGroup(curves[g], scales[g], times, g, samples, c0 + kLanes * g, vertices, uvs);
    }
  }
}

// A trail's history update runs one trail ahead of its samples: the update is
// one long chain of dependent steps (the arc lengths above all), and putting the
// previous trail's samples between it and its own samples lets the processor
// work on both at once.
enum TrailForm { kNone, kOneBlock, kTwoBlocks, kBlocks };

inline TrailForm FormOf(int32_t count) {
  if (count <= kLanes) return kOneBlock;
  if (count <= 2 * kLanes) return kTwoBlocks;
  return kBlocks;
}

struct PendingTrail {
  TrailForm form;
  const TrailState* state;
  int32_t count;
  float* vertices;
  float* uvs;
};

inline void EmitPending(const PendingTrail& p, const PreparedTrail& prepared, ChunkTimes& times) {
  switch (p.form) {
    case kOneBlock:
      EmitSamples<1>(prepared, p.count, *p.state, p.vertices, p.uvs, times);
      break;
    case kTwoBlocks:
      EmitSamples<2>(prepared, p.count, *p.state, p.vertices, p.uvs, times);
      break;
    case kBlocks:
      EmitSamples<0>(prepared, p.count, *p.state, p.vertices, p.uvs, times);
      break;
    case kNone:
      break;
  }
}

}  // namespace

void TrailRibbonJobAvx2(void* jobData, void*, void*, JobRanges* ranges, int32_t jobIndex) {
  PreparedTrail prepared[2];
  ChunkTimes times;
  PendingTrail pending{kNone, nullptr, 0, nullptr, nullptr};
  int buffer = 0;
  auto processTrail = [&](TrailPoint* trailHistory, const TrailState& state, const Float3& a, const Float3& b,
                          float* trailVertices, float* trailUvs) {
    const auto count = static_cast<int32_t>(state.count);
    if (count > kMaxRecords) {
      AdvanceHistory(trailHistory, count, a, b);
      if (state.samples > 0) EmitSamplesScalar(trailHistory, count, state, trailVertices, trailUvs);
      return;
    }
    const TrailForm form = FormOf(count);
    // With no record in use the samples still read the new record in slot 0.
    switch (form) {
      case kOneBlock:
        AdvanceAndPrepare<1>(trailHistory, count, a, b, prepared[buffer]);
        break;
      case kTwoBlocks:
        AdvanceAndPrepare<2>(trailHistory, count, a, b, prepared[buffer]);
        break;
      default:
        AdvanceAndPrepare<0>(trailHistory, count, a, b, prepared[buffer]);
        break;
    }
    EmitPending(pending, prepared[buffer ^ 1], times);
    pending = {state.samples > 0 ? form : kNone, &state, count, trailVertices, trailUvs};
    buffer ^= 1;
  };
  // A range's last prepared trail is written before the next range starts.
  auto endRange = [&] {
    EmitPending(pending, prepared[buffer ^ 1], times);
    pending = {kNone, nullptr, 0, nullptr, nullptr};
    buffer = 0;
  };
  RunTrailRibbon(jobData, ranges, jobIndex, processTrail, endRange);
}

}  // namespace jobkernels
