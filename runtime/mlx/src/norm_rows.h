#pragma once
// RMS norm rows of float32 values and weights: each row's sum of squares in
// double, in four interleaved partial sums, then every value times
// 1 / sqrt(mean square + eps) in double, rounded to float32 and scaled by its
// weight. The vector loops make the same steps in the same order as the
// portable ones, so both give the same bits.
#include <cstdint>

namespace qlmlx::detail {

enum class NormKernels { portable, best };

// Rows [r0, r1) of x, each d long, into out.
void rms_norm_rows(const float* x, const float* w, float* out, int64_t d, float eps, int64_t r0, int64_t r1,
                   NormKernels kernels = NormKernels::best);

}  // namespace qlmlx::detail
