#pragma once
// What one core of this machine can do at best, measured at run time: the
// yardstick a frame's time is read against.

namespace qlmlx::tool {

struct MachineRates {
    // Multiply-adds per second of one core's fused multiply-add units, fed
    // from registers; 0 where the CPU lacks the instructions.
    double fma_avx2 = 0;
    double fma_avx512 = 0;
    // Bytes per second one core reads from a buffer far larger than its
    // caches; 0 when no such buffer could be mapped.
    double memory_read = 0;

    // The fastest of the two, or 0 without AVX2.
    double best_fma() const { return fma_avx512 > fma_avx2 ? fma_avx512 : fma_avx2; }
};

// Takes about half a second; the best of several short runs, so that another
// program's burst on this core lowers the figures as little as it can.
MachineRates measure_machine_rates();

}  // namespace qlmlx::tool
