#pragma once
// Operand handling shared by the fused kernels: they compute in float32 with
// double accumulators and round once to the output dtype.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::detail {

// Items per thread so that each thread gets enough work to pay for waking it.
inline int64_t grain_for(int64_t work_per_item)
{
    return std::max<int64_t>(1, (int64_t(1) << 15) / std::max<int64_t>(work_per_item, 1));
}

// Operand as a contiguous float32 array, and the result cast back to `dtype`.
inline array as_f32(const array& a) { return astype(a, float32).contiguous(); }
inline array finish(const array& f, Dtype dtype) { return dtype == float32 ? f : astype(f, dtype); }

// `v` rounded to the precision of `dtype` (float16 or bfloat16; others keep it).
// Fused nodes round where the composition MLX's CPU backend runs instead of
// them computes in the half type.
inline float round_to(Dtype dtype, float v)
{
    if (dtype == float16) return float(float16_t(v));
    if (dtype == bfloat16) return float(bfloat16_t(v));
    return v;
}

// A per-feature parameter (weight or bias) broadcast along the last axis of size d.
inline array feature_vector(OpContext& ctx, const array& p, int64_t d)
{
    if (p.size() == 1) {
        const array s = as_f32(p);
        const array scalar = array::view(s.buffer(), Shape{}, Strides{}, s.offset(), float32);
        return broadcast_to(scalar, Shape{int32_t(d)}).contiguous();
    }
    if (p.ndim() != 1 || p.shape(0) != d)
        ctx.fail("parameter " + shape_to_string(p.shape()) + " does not match the last axis " + std::to_string(d));
    return as_f32(p);
}

// A row's mean (0 for RMSNorm) and 1 / sqrt(variance about it + eps), in double.
struct RowStats {
    double mean = 0, inv = 0;
};
// Four partial sums each: one chain of d dependent double additions would
// cost more than the rest of a norm of a few rows.
inline RowStats row_stats(const float* p, int64_t d, bool centered, float eps)
{
    auto sum4 = [&](auto term) {
        double acc[4] = {0, 0, 0, 0};
        int64_t i = 0;
        for (; i + 4 <= d; i += 4)
            for (int j = 0; j < 4; ++j) acc[j] += term(i + j);
        double total = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        for (; i < d; ++i) total += term(i);
        return total;
    };
    RowStats s;
    if (centered) s.mean = sum4([&](int64_t i) { return double(p[i]); }) / double(d);
    const double ss = sum4([&](int64_t i) { return (double(p[i]) - s.mean) * (double(p[i]) - s.mean); });
    s.inv = 1.0 / std::sqrt(ss / double(d) + double(eps));
    return s;
}

// Gradients of RMSNorm and LayerNorm, registered with the fused kernels.
void register_norm_vjp_kernels(KernelRegistry& r);

}  // namespace qlmlx::detail
