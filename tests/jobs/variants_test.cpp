// Both variants of both jobs against the scalar reference, bit for bit (a NaN
// result need only be a NaN), with several worker threads; and the behaviours
// worth pinning down by themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>

#include "jobs/cpu_features.h"
#include "jobs/entry_table.h"
#include "testing/jobs/job_runtime_double.h"
#include "testing/jobs/scalar_reference.h"
#include "tests/jobs/trail_scene.h"

namespace jobkernels {
// Names the variant in test listings instead of its bytes.
void PrintTo(Variant variant, std::ostream* os) { *os << VariantName(variant); }
}  // namespace jobkernels

namespace jobkernels::testing {
namespace {

// Each test body runs once per variant. SetUp installs the variant under test, so the bodies call
// the same entry points whichever one is active.
class VariantTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so on such a processor the AVX2 variant is neither
    // initialised nor run.
    if (GetParam() == Variant::kAvx2 && SelectVariant(ReadCpuid()) != Variant::kAvx2) {
      GTEST_SKIP() << "this processor cannot run the AVX2 variant";
    }
    // One test below leaves an unresolved name set when it ends, so the resolver is reset before
    // Initialize looks the functions up again.
    ResetResolver();
    Initialize(ResolveEngineFunction, GetParam());
  }

  static JobEntryFn TrailJob() { return c73b513df08201d58bf1fc51d6f155f0; }
  static JobEntryFn TransformJob() { return a59b59f6b92cfaf84825678e962f7a5c; }

  // Runs the variant and the reference on copies of the same scene.
  static void ExpectMatchesReference(TrailScene& scene, int runs = 1, uint32_t seed = 1,
                                     NanBits nans = NanBits::kExact) {
    // Copied before the first run, so both sides start from the same history, anchors and sentinel
    // outputs.
    TrailScene reference = scene;
    std::mt19937 random(seed);
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE(::testing::Message() << "run " << run);
      RunTrailJob(TrailJob(), scene);
      // The reference runs as a single job on one thread while the variant uses the default split
      // over four, so a result that depended on how trails are shared out would show up here.
      RunTrailJob(ReferenceTrailRibbonJob, reference, 1, 1, 1);
      ExpectSameTrails(scene, reference, nans);
      // The history is carried over, so later runs work on records that earlier runs produced. The
      // new anchors are copied to the reference rather than drawn twice, which keeps the inputs
      // equal. The caller's scene ends with anchors that no run has used.
      scene.MoveAnchors(random);
      reference.anchors = scene.anchors;
    }
  }
};

struct SceneShape {
  int32_t trails;
  int32_t historyLength;
  int32_t samplesPerTrail;
};

TEST_P(VariantTest, TrailRibbonMatchesReferenceOnRandomTrails) {
  // Short and long histories (past the variants' fast-path limits), sample
  // counts around the vector widths, and a single record per trail.
  const SceneShape shapes[] = {{257, 16, 32}, {100, 3, 7}, {50, 1, 5},  {40, 100, 19},
                               {64, 70, 9},   {33, 16, 1}, {90, 9, 17}, {20, 2, 64},
                               {30, 16, 150}, {12, 65, 130}};
  // Incremented before use, so the ten shapes get seeds 12 to 21. The trace names the shape only,
  // and the seed follows from its position in the list; inserting a shape changes the scenes of
  // those after it.
  uint32_t seed = 11;
  for (const SceneShape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << "trails " << shape.trails << " history " << shape.historyLength
                                      << " samples " << shape.samplesPerTrail);
    TrailScene scene = TrailScene::Random(shape.trails, shape.historyLength, shape.samplesPerTrail, ++seed);
    ExpectMatchesReference(scene, 3, seed);
  }
}

TEST_P(VariantTest, CountZeroOrOnePutsEverySampleOnTheNewRecord) {
  TrailScene scene = TrailScene::Random(2, 4, 6, 5);
  // The fields are count, samples, length fraction and half width. The count includes the record
  // added by this run, so neither 0 nor 1 leaves an older record to run towards, and the nonzero
  // fractions must have no effect.
  scene.trails[0] = {0, 6, 0.7f, 0.5f};
  scene.trails[1] = {1, 6, 1.0f, 0.25f};
  TrailScene reference = scene;
  RunTrailJob(TrailJob(), scene);
  RunTrailJob(ReferenceTrailRibbonJob, reference, 1, 1, 1);
  ExpectSameTrails(scene, reference);

  for (int32_t i = 0; i < 2; ++i) {
    const Float3 a = scene.anchors[2 * i];
    const Float3 b = scene.anchors[2 * i + 1];
    // The centre is compared bit for bit below, so the order of these operations matters: add
    // first, then halve.
    const Float3 mid = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
    const Float3 d = {b.x - a.x, b.y - a.y, b.z - a.z};
    // Scales b - a to the half width. For anchors (0, 0, 0) and (0, 2, 0) with half width 0.5 the
    // scale is 0.25, which puts the edges at y = 1.5 and y = 0.5 around the centre at y = 1.
    const float scale = scene.trails[i].halfWidth / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    for (int32_t s = 0; s < 6; ++s) {
      const Float3 c = scene.Vertex(i, s, 1);
      EXPECT_EQ(Bits(c.x), Bits(mid.x));
      EXPECT_EQ(Bits(c.y), Bits(mid.y));
      EXPECT_EQ(Bits(c.z), Bits(mid.z));
      EXPECT_EQ(scene.Vertex(i, s, 0).x, mid.x + d.x * scale);
      EXPECT_EQ(scene.Vertex(i, s, 2).z, mid.z - d.z * scale);
      // The coordinate divides by the sample count, not by count - 1, so it runs from 0 to 5/6 and
      // never reaches 1.
      EXPECT_EQ(scene.Uv(i, s, 2).y, static_cast<float>(s) / 6.0f);
    }
  }
}

TEST_P(VariantTest, CountTwoRunsFromTheNewRecordTowardsThePreviousOne) {
  TrailScene scene(1, 2, 8);
  scene.trails[0] = {2, 8, 1.0f, 0.5f};
  scene.anchors = {{0, 0, 0}, {0, 2, 0}};                // new record at (0, 1, 0)
  scene.Record(0, 0) = {{4, 1, 0}, {0, 1, 0}, 0.0f};  // becomes the older record
  RunTrailJob(TrailJob(), scene);

  // The run moved the old record from index 0 to index 1 and stored its distance from the new one:
  // (0, 1, 0) to (4, 1, 0) is 4.
  EXPECT_EQ(scene.Record(0, 1).distance, 4.0f);
  EXPECT_EQ(scene.Vertex(0, 0, 1).x, 0.0f);
  EXPECT_EQ(scene.Vertex(0, 0, 1).y, 1.0f);
  // Starts below zero so that sample 0, which sits at x = 0, passes the strictly increasing check.
  float previousX = -1.0f;
  for (int32_t s = 0; s < 8; ++s) {
    const Float3 c = scene.Vertex(0, s, 1);
    EXPECT_NEAR(c.y, 1.0f, 1e-6f);
    EXPECT_GT(c.x, previousX) << "sample " << s;
    EXPECT_LT(c.x, 4.0f) << "sample " << s;  // t < 1: short of the older record
    previousX = c.x;
  }
}

TEST_P(VariantTest, LengthFractionZeroKeepsEverySampleAtTheNewestRecord) {
  TrailScene scene = TrailScene::Random(3, 16, 12, 21);
  for (TrailState& state : scene.trails) state = {16, 12, 0.0f, 1.0f};
  RunTrailJob(TrailJob(), scene);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t s = 0; s < 12; ++s) {
      // Record 0 is read after the run, when it already holds the record made from the current
      // anchors.
      EXPECT_EQ(Bits(scene.Vertex(i, s, 1).x), Bits(scene.Record(i, 0).position.x));
      EXPECT_EQ(Bits(scene.Vertex(i, s, 1).z), Bits(scene.Record(i, 0).position.z));
    }
  }
}

TEST_P(VariantTest, ZeroSamplesWriteNothingButAdvanceTheHistory) {
  TrailScene scene = TrailScene::Random(9, 5, 4, 31);
  for (TrailState& state : scene.trails) state.samples = 0;
  const TrailScene before = scene;
  TrailScene reference = scene;
  RunTrailJob(TrailJob(), scene);
  RunTrailJob(ReferenceTrailRibbonJob, reference, 1, 1, 1);
  ExpectSameTrails(scene, reference);
  // The outputs still hold the sentinel NaN, which only a bitwise comparison can find equal to
  // itself.
  EXPECT_TRUE(SameBits(scene.vertices, before.vertices, "vertices"));
  EXPECT_TRUE(SameBits(scene.uvs, before.uvs, "uvs"));
  // Guards against a job that returns early when there is nothing to draw: the history has to move
  // on even then.
  EXPECT_FALSE(SameBits(scene.history, before.history, "history"));
}

TEST_P(VariantTest, CoincidentAnchorsGiveNonFiniteEdges) {
  TrailScene scene = TrailScene::Random(3, 6, 9, 41);
  // The three counts cover no records, one record, and a full history of six.
  scene.trails[0].count = 0;
  scene.trails[1].count = 1;
  scene.trails[2].count = 6;
  for (int32_t i = 0; i < 3; ++i) {
    scene.trails[i].samples = 9;
    scene.trails[i].lengthFraction = 0.0f;  // samples at the new record, direction zero
    // Equal anchors make b - a zero, so the half width is divided by a zero length and gives
    // infinity; zero times infinity is NaN, which spreads to both edges. The centre stays finite,
    // because (a + a) * 0.5 is exactly a.
    scene.anchors[2 * i + 1] = scene.anchors[2 * i];
  }
  TrailScene reference = scene;
  RunTrailJob(TrailJob(), scene);
  RunTrailJob(ReferenceTrailRibbonJob, reference, 1, 1, 1);
  ExpectSameTrails(scene, reference);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t s = 0; s < 9; ++s) {
      EXPECT_EQ(scene.Vertex(i, s, 1).x, scene.anchors[2 * i].x);
      EXPECT_FALSE(std::isfinite(scene.Vertex(i, s, 0).x));
      EXPECT_FALSE(std::isfinite(scene.Vertex(i, s, 2).y));
    }
  }
}

// A NaN length fraction or an infinite history matches no record; the search
// must stop at the trail's oldest record instead of reading past it. The last
// trail of exactly sized arrays makes any overrun leave the allocation.
TEST_P(VariantTest, NonFiniteTargetsStopAtTheOldestRecord) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Here variant numbers the three bad inputs: a NaN fraction, an infinite position and a NaN
  // position. The code variant under test still comes from GetParam().
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(::testing::Message() << "case " << variant);
    TrailScene scene = TrailScene::Random(2, 8, 16, 51 + variant);
    scene.trails[1] = {8, 16, variant == 0 ? nan : 0.8f, 1.0f};
    if (variant == 1) scene.Record(1, 3).position.x = inf;
    if (variant == 2) scene.Record(1, 7).position.y = nan;
    ExpectMatchesReference(scene);
  }
}

// NaNs of every sign and payload, quiet and signalling, in the anchors, the
// records and the trail settings, often two in one operation: the results are
// NaN exactly where the reference's are, and every number is bitwise equal.
TEST_P(VariantTest, NanInputsGiveNansWhereTheReferenceDoes) {
  std::mt19937 random(71);
  // Never zero, because an all-zero mantissa with a full exponent would be infinity: 0x7F800000 is
  // infinity, 0x7F800001 a signalling NaN. The upper bound stays below the quiet bit 0x400000,
  // which is chosen separately.
  std::uniform_int_distribution<uint32_t> payload(1, 0x3FFFFF);
  std::uniform_int_distribution<int> pick(0, 5);
  const auto nan = [&] {
    const uint32_t bits = (pick(random) < 3 ? 0x80000000u : 0u) | 0x7F800000u | (pick(random) < 3 ? 0x400000u : 0u) |
                          payload(random);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  const auto spoil = [&](float& value) {
    if (pick(random) == 0) value = nan();
  };
  const SceneShape shapes[] = {{96, 16, 24}, {40, 5, 9}, {8, 70, 12}};
  uint32_t seed = 72;
  for (const SceneShape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << "history " << shape.historyLength);
    TrailScene scene = TrailScene::Random(shape.trails, shape.historyLength, shape.samplesPerTrail, ++seed);
    for (Float3& anchor : scene.anchors) {
      spoil(anchor.x);
      spoil(anchor.y);
      spoil(anchor.z);
    }
    for (TrailPoint& record : scene.history) {
      // The record's distance is left out; only positions and directions are spoilt, each
      // component with a chance of one in six.
      for (float* f : {&record.position.x, &record.position.y, &record.position.z, &record.direction.x,
                       &record.direction.y, &record.direction.z}) {
        spoil(*f);
      }
    }
    for (size_t i = 0; i < scene.trails.size(); i += 7) scene.trails[i].halfWidth = nan();
    // The strides 7 and 11 make some trails overlap: index 14 gets both a NaN width and a NaN
    // fraction in the two larger scenes.
    for (size_t i = 3; i < scene.trails.size(); i += 11) scene.trails[i].lengthFraction = nan();
    ExpectMatchesReference(scene, 2, seed, NanBits::kAnyNan);
  }

  // The comparison lets NaNs differ, and nothing else.
  const float quiet = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> nans = {quiet, -quiet};
  EXPECT_TRUE(SameBits(nans, std::vector<float>{nan(), nan()}, "nans", NanBits::kAnyNan));
  EXPECT_FALSE(SameBits(nans, std::vector<float>{quiet, 1.0f}, "nan and number", NanBits::kAnyNan));
  // The two zeros are equal under == but differ in the sign bit, so this shows that kAnyNan
  // relaxes nothing for numbers.
  EXPECT_FALSE(SameBits(std::vector<float>{0.0f}, std::vector<float>{-0.0f}, "zeros", NanBits::kAnyNan));
  // Exact mode must reject these: the standard quiet NaN normally has payload 0, while nan() draws
  // a payload of at least 1.
  EXPECT_FALSE(SameBits(nans, std::vector<float>{nan(), nan()}, "nans"));
}

TEST_P(VariantTest, EmptyHistoryArrayIsLeftAlone) {
  TrailScene scene = TrailScene::Random(5, 0, 4, 61);
  // Four samples are requested on purpose, so that the missing history is the only reason to write
  // nothing. With length 0 the job also receives a null history pointer.
  for (TrailState& state : scene.trails) state = {0, 4, 0.5f, 1.0f};
  const TrailScene before = scene;
  RunTrailJob(TrailJob(), scene);
  EXPECT_TRUE(SameBits(scene.vertices, before.vertices, "vertices"));
  EXPECT_TRUE(SameBits(scene.uvs, before.uvs, "uvs"));
}

TEST_P(VariantTest, TransformPositionsLandAtTheirUserIndices) {
  // The cases cover an uneven split, a single transform, more jobs than transforms, and no
  // transforms at all, where the positions pointer is null.
  const struct {
    int32_t transforms;
    int32_t jobCount;
  } cases[] = {{1000, 7}, {1, 1}, {3, 8}, {0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.transforms << " transforms in " << c.jobCount << " jobs");
    TransformScene scene(c.transforms, 7 + c.transforms);
    scene.Run(TransformJob(), c.jobCount, 4);
    EXPECT_TRUE(SameBits(scene.positions, scene.expected, "positions"));

    // Same count and seed as above, so its transforms hold the same positions and the two outputs
    // can be compared directly.
    TransformScene reference(c.transforms, 7 + c.transforms);
    reference.Run(ReferenceTransformPositionJob, c.jobCount, 1);
    EXPECT_TRUE(SameBits(scene.positions, reference.positions, "positions"));
  }
}

TEST_P(VariantTest, UnresolvedEngineFunctionLeavesItsJobDoingNothing) {
  const struct {
    const char* name;
    bool transformRuns;
    bool trailRuns;
  } cases[] = {{kGetSortedToUserIndexName, false, true},
               {kGetSortedTransformAccessName, false, true},
               {kGetPositionName, false, true},
               {kGetWorkStealingRangeName, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before Initialize, which looks the engine functions up by name; set later, the
    // name would not affect this round.
    SetUnresolvedName(c.name);
    Initialize(ResolveEngineFunction, GetParam());

    TransformScene transforms(50, 3);
    transforms.Run(TransformJob(), 4, 2);
    // One element is enough: position 0 still holds the sentinel if the job did nothing.
    EXPECT_EQ(Bits(transforms.positions[0].x) != Bits(Sentinel()), c.transformRuns);

    TrailScene trails = TrailScene::Random(10, 4, 4, 3);
    // Random sample counts may be zero, and a trail without samples leaves its vertices alone even
    // when the job runs, so the check below needs a fixed positive count.
    for (TrailState& state : trails.trails) state.samples = 4;
    const TrailScene before = trails;
    RunTrailJob(TrailJob(), trails);
    EXPECT_EQ(!SameBits(trails.vertices, before.vertices, "vertices"), c.trailRuns);
    EXPECT_EQ(!SameBits(trails.history, before.history, "history"), c.trailRuns);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantTest, ::testing::Values(Variant::kFirst, Variant::kAvx2),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           // Becomes the suffix of the test name, so GoogleTest requires it to be
                           // unique and made of letters, digits and underscores only.
                           return std::string(VariantName(info.param));
                         });

}  // namespace
}  // namespace jobkernels::testing
