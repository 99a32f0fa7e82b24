#include "agent/screenshot/slice_plan.h"

#include <gtest/gtest.h>

namespace zym {
namespace {

struct PlanCase {
  uint32_t h, fw;
  uint32_t rowsPerSlice, sliceCount, lastSliceRows;
};

TEST(SlicePlan, CutsTheConfiguredHeightIntoWholeSlices) {
  const PlanCase cases[] = {
      {1080, 10, 108, 10, 108}, {1080, 7, 154, 8, 2},  {1080, 1, 1080, 1, 1080},
      {1080, 1080, 1, 1080, 1}, {1, 1, 1, 1, 1},      {1079, 540, 1, 1079, 1},
      {100, 3, 33, 4, 1},       {1081, 1080, 1, 1081, 1},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.h << " rows in " << c.fw);
    SlicePlan plan;
    ASSERT_TRUE(plan.Configure(c.h, c.fw));
    EXPECT_EQ(plan.rowsPerSlice, c.rowsPerSlice);
    EXPECT_EQ(plan.sliceCount, c.sliceCount);
    // The slices tile the image exactly, in order.
    uint32_t next = 0, begin = 0, end = 0;
    for (uint32_t s = 0; s < plan.sliceCount; ++s) {
      plan.Rows(s, c.h, &begin, &end);
      ASSERT_EQ(begin, next) << "slice " << s;
      ASSERT_GT(end, begin) << "slice " << s;
      next = end;
    }
    EXPECT_EQ(next, c.h);
    EXPECT_EQ(end - begin, c.lastSliceRows);
  }
}

TEST(SlicePlan, RefusesSettingsThatGiveNoWholeRows) {
  const uint32_t refused[][2] = {{0, 0}, {0, 1}, {1080, 0}, {1080, 1081}, {1, 2}};
  for (const auto& r : refused) {
    SlicePlan plan;
    plan.Configure(1080, 10);
    EXPECT_FALSE(plan.Configure(r[0], r[1])) << r[0] << " rows in " << r[1];
    EXPECT_EQ(plan.rowsPerSlice, 108u);
    EXPECT_EQ(plan.sliceCount, 10u);
  }
}

TEST(SlicePlan, RowsStayInsideTheRealImage) {
  SlicePlan plan;
  ASSERT_TRUE(plan.Configure(1080, 10));
  uint32_t begin = 0, end = 0;
  // A real image shorter than configured: later slices are empty.
  plan.Rows(4, 500, &begin, &end);
  EXPECT_EQ(begin, 432u);
  EXPECT_EQ(end, 500u);
  plan.Rows(5, 500, &begin, &end);
  EXPECT_EQ(begin, 500u);
  EXPECT_EQ(end, 500u);
  // Taller than configured: the last slice takes the rest.
  plan.Rows(9, 1200, &begin, &end);
  EXPECT_EQ(begin, 972u);
  EXPECT_EQ(end, 1200u);
  // A helper never configured writes the whole image in one slice.
  SlicePlan none;
  none.Rows(0, 77, &begin, &end);
  EXPECT_EQ(begin, 0u);
  EXPECT_EQ(end, 77u);
}

}  // namespace
}  // namespace zym
