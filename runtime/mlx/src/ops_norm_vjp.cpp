// Gradients of the fused norms, as a graph exported with mx.grad through
// fast::rms_norm / fast::layer_norm holds them. Operands: x, weight, [bias],
// then the cotangent last; outputs: dx, then dweight and dbias when present.
// A weight or bias given as a scalar placeholder gets a gradient summed over
// every feature.
#include <algorithm>
#include <cmath>

#include "fused_util.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

// Sums `per_feature` (rows x d) over the rows, or over everything when the
// parameter's gradient has a single element.
array parameter_gradient(OpContext& ctx, size_t k, const double* per_feature, int64_t d)
{
    const Shape& shape = ctx.out_shape(k);
    const size_t n = shape_size(shape);
    if (n != 1 && int64_t(n) != d) ctx.fail("gradient " + shape_to_string(shape) + " does not match the last axis");
    array out = array::empty(shape, float32);
    float* o = out.mutable_data<float>();
    if (n == 1) {
        double total = 0;
        for (int64_t i = 0; i < d; ++i) total += per_feature[i];
        o[0] = float(total);
    } else {
        for (int64_t i = 0; i < d; ++i) o[i] = float(per_feature[i]);
    }
    return finish(out, ctx.out_dtype(k));
}

void norm_vjp_kernel(OpContext& ctx, bool layer)
{
    const array x = as_f32(ctx.in[0]);
    const array g = as_f32(ctx.in.back());
    if (g.shape() != x.shape())
        ctx.fail("cotangent " + shape_to_string(g.shape()) + " does not match " + shape_to_string(x.shape()));
    const int64_t d = x.ndim() ? x.shape(-1) : 1;
    const int64_t rows = d == 0 ? 0 : int64_t(x.size()) / d;
    const array w = feature_vector(ctx, ctx.in[1], d);
    const float eps = float(ctx.attr(0).f);
    const float* xp = static_cast<const float*>(x.raw());
    const float* gp = static_cast<const float*>(g.raw());
    const float* wp = static_cast<const float*>(w.raw());
    array dx = array::empty(x.shape(), float32);
    float* dp = dx.mutable_data<float>();
    // Each row's normalized values, kept for the parameter gradients; scratch
    // comes from the allocator's cache, as arrays do.
    array xhat_values = array::empty(x.shape(), float64);
    double* xhat = xhat_values.mutable_data<double>();
    ThreadPool::shared().parallel_for(rows, grain_for(4 * d), [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r) {
            const float *p = xp + r * d, *q = gp + r * d;
            double* n = xhat + r * d;
            const auto [mean, inv] = row_stats(p, d, layer, eps);
            // With gn = g * w: dx = inv * (gn - mean(gn) - xhat * mean(gn * xhat)); RMSNorm has no mean terms.
            double gn_mean = 0, gn_xhat = 0;
            for (int64_t i = 0; i < d; ++i) {
                n[i] = (double(p[i]) - mean) * inv;
                const double gn = double(q[i]) * double(wp[i]);
                gn_mean += gn;
                gn_xhat += gn * n[i];
            }
            gn_mean = layer ? gn_mean / double(d) : 0.0;
            gn_xhat /= double(d);
            for (int64_t i = 0; i < d; ++i)
                dp[r * d + i] = float(inv * (double(q[i]) * double(wp[i]) - gn_mean - n[i] * gn_xhat));
        }
    });
    ctx.out[0] = finish(dx, ctx.out_dtype());
    if (ctx.out.size() < 2) return;
    array sums = array::empty(Shape{2, int32_t(d)}, float64);
    double* dw = sums.mutable_data<double>();
    double* db = dw + d;
    std::fill(dw, dw + 2 * d, 0.0);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t i = 0; i < d; ++i) {
            dw[i] += double(gp[r * d + i]) * xhat[r * d + i];
            db[i] += double(gp[r * d + i]);
        }
    ctx.out[1] = parameter_gradient(ctx, 1, dw, d);
    if (ctx.out.size() > 2) ctx.out[2] = parameter_gradient(ctx, 2, db, d);
}

void rms_norm_vjp_kernel(OpContext& ctx) { norm_vjp_kernel(ctx, false); }
void layer_norm_vjp_kernel(OpContext& ctx) { norm_vjp_kernel(ctx, true); }

}  // namespace

void register_norm_vjp_kernels(KernelRegistry& r)
{
    r["RMSNormVJP"] = {&rms_norm_vjp_kernel, 3, 3, 1, 2};
    r["LayerNormVJP"] = {&layer_norm_vjp_kernel, 3, 4, 1, 3};
}

}  // namespace qlmlx::detail
