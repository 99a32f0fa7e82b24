#include <gtest/gtest.h>

#include "jobs/cpu_features.h"

namespace jobkernels {
namespace {

constexpr uint32_t kAllLeaf1 = (1u << 12) | (1u << 27) | (1u << 28) | (1u << 29);
constexpr uint32_t kAvx2Bit = 1u << 5;

TEST(SelectVariant, NeedsEveryFeatureAndTheOsSavingYmmState) {
  const CpuidSnapshot full{7, kAllLeaf1, kAvx2Bit, 0x7};
  EXPECT_EQ(SelectVariant(full), Variant::kAvx2);

  const struct {
    const char* what;
    CpuidSnapshot cpu;
  } lacking[] = {
      {"no leaf 7", {6, kAllLeaf1, kAvx2Bit, 0x7}},
      {"no FMA", {7, kAllLeaf1 & ~(1u << 12), kAvx2Bit, 0x7}},
      {"no OSXSAVE", {7, kAllLeaf1 & ~(1u << 27), kAvx2Bit, 0x7}},
      {"no AVX", {7, kAllLeaf1 & ~(1u << 28), kAvx2Bit, 0x7}},
      {"no F16C", {7, kAllLeaf1 & ~(1u << 29), kAvx2Bit, 0x7}},
      {"no AVX2", {7, kAllLeaf1, 0, 0x7}},
      {"OS saves no YMM state", {7, kAllLeaf1, kAvx2Bit, 0x3}},
      {"OS saves no XMM state", {7, kAllLeaf1, kAvx2Bit, 0x5}},
  };
  for (const auto& c : lacking) EXPECT_EQ(SelectVariant(c.cpu), Variant::kFirst) << c.what;
}

TEST(SelectVariant, AgreesWithTheCompilersViewOfThisProcessor) {
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  EXPECT_EQ(SelectVariant(ReadCpuid()) == Variant::kAvx2, avx2);
}

}  // namespace
}  // namespace jobkernels
