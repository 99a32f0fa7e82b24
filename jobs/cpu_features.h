// The processor check that picks which variant of every job is installed.
#pragma once

#include <cstdint>

namespace jobkernels {

enum class Variant {
  kFirst,  // baseline x86-64 (SSE2)
  kAvx2,   // AVX2 with FMA and F16C, and the OS saving the YMM state
};

// The raw registers the decision depends on, so the decision can be tested
// without the processor it describes.
struct CpuidSnapshot {
  uint32_t maxBasicLeaf = 0;
  uint32_t leaf1Ecx = 0;
  uint32_t leaf7Ebx = 0;
  uint64_t xcr0 = 0;  // zero unless the OS enabled XSAVE
};

CpuidSnapshot ReadCpuid();
Variant SelectVariant(const CpuidSnapshot& cpu);
const char* VariantName(Variant variant);

}  // namespace jobkernels
