#pragma once
// A row's rotation of its two halves by per-pair angles, as RoPE turns the
// features i and i + half: q[i] = p[i] c - p[i + half] s and
// q[i + half] = p[i] s + p[i + half] c, with (c, s) at angles[2i] and
// angles[2i + 1]. In double, each product, difference and sum rounded and
// the result rounded to float32; or, as the chain MLX's CPU stream records,
// in float32 with c and s rounded to it first. The vector loops make the
// same steps as the portable ones, so both give the same bits.
#include <cstdint>

namespace qlmlx::detail {

enum class RopeKernels { portable, best };

void rotate_halves(const float* p, float* q, const double* angles, int64_t half, bool in_float,
                   RopeKernels kernels = RopeKernels::best);

}  // namespace qlmlx::detail
