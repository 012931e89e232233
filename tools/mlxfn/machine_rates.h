#pragma once
// What one core of this machine can do at best, and what its memory gives
// several cores together, measured at run time: the yardstick a frame's time
// is read against.

namespace qlmlx::tool {

struct MachineRates {
    // Multiply-adds per second of one core's fused multiply-add units, fed
    // from registers; 0 where the CPU lacks the instructions.
    double fma_avx2 = 0;
    double fma_avx512 = 0;
    // Bytes per second one core reads from a buffer far larger than its
    // caches; 0 when no such buffer could be mapped.
    double memory_read = 0;
    // Bytes per second `threads` threads read together, each its own part of
    // the same buffer; 0 for one thread or without the buffer. Cores share the
    // memory's bandwidth, so this is less than `threads` times memory_read.
    unsigned threads = 1;
    double memory_read_threads = 0;

    // The fastest of the two, or 0 without AVX2.
    double best_fma() const { return fma_avx512 > fma_avx2 ? fma_avx512 : fma_avx2; }
};

// Takes about half a second; the best of several short runs, so that another
// program's burst on this core lowers the figures as little as it can.
MachineRates measure_machine_rates(unsigned threads = 1);

}  // namespace qlmlx::tool
