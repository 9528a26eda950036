// What the processor the program runs on can do, beyond the x64 baseline.
#pragma once

namespace payload {

// AVX2 instructions, and an operating system that saves the 256-bit registers.
bool cpu_runs_avx2();

}  // namespace payload
