// The processor's features, in GCC's spelling (cpuid.h, inline xgetbv).
#include <cpuid.h>

#include "payload/cpu_features.h"

namespace payload {

bool cpu_runs_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  constexpr unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((c & (osxsave | avx)) != (osxsave | avx)) return false;
  // The system must save the SSE and AVX state (XCR0 bits 1 and 2) for the registers to be
  // usable at all.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}

}  // namespace payload
