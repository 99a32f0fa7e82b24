/*
 * Reads the processor's feature registers and turns them into a choice of job variant. ReadCpuid
 * does the hardware access and fills a snapshot. SelectVariant looks only at that snapshot, so a
 * hand-filled one is judged the same way.
 */
#include "jobs/cpu_features.h"

#include <cpuid.h>

namespace jobkernels {
namespace {

constexpr uint32_t kLeaf1Fma = 1u << 12;
constexpr uint32_t kLeaf1Osxsave = 1u << 27;
constexpr uint32_t kLeaf1Avx = 1u << 28;
constexpr uint32_t kLeaf1F16c = 1u << 29;
constexpr uint32_t kLeaf7Avx2 = 1u << 5;
// XMM and YMM state both saved by the OS on context switches.
constexpr uint64_t kXcr0SseAvx = 0x6;

// ECX = 0 selects the register, which comes back split over EDX (high half) and EAX (low half).
uint64_t ReadXcr0() {
  uint32_t low = 0;
  uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

}  // namespace

CpuidSnapshot ReadCpuid() {
  CpuidSnapshot cpu;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // A failed query returns the all-zero snapshot, which SelectVariant maps to kFirst.
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return cpu;
  cpu.maxBasicLeaf = eax;
  if (cpu.maxBasicLeaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) cpu.leaf1Ecx = ecx;
  if (cpu.maxBasicLeaf >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) cpu.leaf7Ebx = ebx;
  // xgetbv faults unless the OS turned XSAVE on, which OSXSAVE reports.
  if (cpu.leaf1Ecx & kLeaf1Osxsave) cpu.xcr0 = ReadXcr0();
  return cpu;
}

Variant SelectVariant(const CpuidSnapshot& cpu) {
  constexpr uint32_t kLeaf1Needed = kLeaf1Fma | kLeaf1Osxsave | kLeaf1Avx | kLeaf1F16c;
  if (cpu.maxBasicLeaf < 7) return Variant::kFirst;
  if ((cpu.leaf1Ecx & kLeaf1Needed) != kLeaf1Needed) return Variant::kFirst;
  if ((cpu.leaf7Ebx & kLeaf7Avx2) == 0) return Variant::kFirst;
  // Both bits are required: 0x2 masks to 0x2, not 0x6, and falls back to kFirst.
  if ((cpu.xcr0 & kXcr0SseAvx) != kXcr0SseAvx) return Variant::kFirst;
  return Variant::kAvx2;
}

const char* VariantName(Variant variant) {
  return variant == Variant::kAvx2 ? "avx2" : "first";
}

}  // namespace jobkernels
