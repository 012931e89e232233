// Fourier transforms in single precision: complex transforms along each
// listed axis, real-to-complex on the last listed axis for rfft and the
// reverse for irfft. Inverse transforms are scaled by 1/n, as NumPy and MLX do.
#include <complex>
#include <vector>

#include "kernels.h"
#include "qlmlx/elementwise.h"
#include "quietlume/fft.h"

namespace qlmlx::detail {
namespace {

namespace fft = quietlume::fft;
using cfloat = std::complex<float>;

// Selects both the plan and its direction in transform_axis. Forward and Backward keep the row
// length and share a ComplexPlan; the other two go through a RealPlan, where n real values pair
// with n / 2 + 1 complex ones.
enum class Kind { Forward, Backward, RealToComplex, ComplexToReal };

// Applies a 1-d transform to every row along `axis`; rows have n_in inputs and n_out outputs.
array transform_axis(const array& a, int axis, Kind kind, int64_t n_out, Dtype out_dtype)
{
    // Receives the permutation that undoes axis_last, so the result can be turned back to the
    // caller's axis order on either return.
    Axes inverse;
    const array rows = axis_last(a, axis, &inverse).contiguous();
    const int64_t n_in = a.shape()[size_t(axis)];
    // The number of rows along the axis; an axis of length zero is caught first because the size
    // is divided by it.
    const int64_t count = n_in == 0 ? 0 : int64_t(a.size()) / n_in;
    Shape out_shape = rows.shape();
    out_shape.back() = int32_t(n_out);
    array out = array::empty(out_shape, out_dtype);
    if (count == 0 || n_out == 0) return permuted(out, inverse);
    // A plan is sized by its real side. Five complex inputs may stand for 8 or 9 real outputs, so
    // for ComplexToReal only n_out tells the length.
    const auto n = size_t(kind == Kind::ComplexToReal ? n_out : n_in);
    if (kind == Kind::Forward || kind == Kind::Backward) {
        const fft::ComplexPlan<float> plan(n);
        // One scratch buffer serves the whole loop because the rows are transformed one after
        // another.
        std::vector<cfloat> scratch(plan.scratch_size());
        const auto* in = static_cast<const cfloat*>(rows.raw());
        auto* o = static_cast<cfloat*>(out.mutable_raw());
        for (int64_t r = 0; r < count; ++r) {
            if (kind == Kind::Forward)
                plan.forward(in + r * n_in, o + r * n_out, scratch.data());
            else
                plan.backward(in + r * n_in, o + r * n_out, scratch.data());
        }
    } else {
        const fft::RealPlan<float> plan(n);
        std::vector<cfloat> scratch(plan.scratch_size());
        for (int64_t r = 0; r < count; ++r) {
            if (kind == Kind::RealToComplex)
                plan.forward(static_cast<const float*>(rows.raw()) + r * n_in,
                             static_cast<cfloat*>(out.mutable_raw()) + r * n_out, scratch.data());
            else
                plan.backward(static_cast<const cfloat*>(rows.raw()) + r * n_in,
                              static_cast<float*>(out.mutable_raw()) + r * n_out, scratch.data());
        }
    }
    // The rows were written with the transformed axis last, so the permutation has to be undone
    // here.
    return permuted(out, inverse);
}

// Runs the listed axes one at a time, each on the result of the one before. The real axis goes
// first in a forward real transform and last in an inverse one, so the other axes work on complex
// data. A real {4, 8} input over axes 0 and 1 becomes complex {4, 5} along axis 1 and then keeps
// that shape along axis 0.
void fft_kernel(OpContext& ctx)
{
    Axes axes;
    for (int64_t a : ctx.attr(0).v) axes.push_back(normalize_axis(ctx, a, ctx.in[0].ndim()));
    const bool inverse = ctx.attr(1).i != 0, real = ctx.attr(2).i != 0;
    if (axes.empty()) ctx.fail("no axes");
    const Shape& want = ctx.out_shape();
    if (want.size() != ctx.in[0].ndim()) ctx.fail("output rank does not match the input");
    double scale = 1.0;
    array a = ctx.in[0];
    if (real && !inverse) {
        a = transform_axis(astype(a, float32), axes.back(), Kind::RealToComplex, a.shape()[size_t(axes.back())] / 2 + 1,
                           complex64);
        // The real axis is done, so it leaves the list before the loop over the remaining axes.
        axes.pop_back();
    } else {
        a = astype(a, complex64);
    }
    // Held back from the loop and transformed at the end; -1 means that there is no
    // complex-to-real step.
    const int real_axis = real && inverse ? axes.back() : -1;
    if (real_axis >= 0) axes.pop_back();
    for (int ax : axes) {
        // Complex transforms neither pad nor crop here, so input and output must agree on the
        // length of the axis.
        if (a.shape()[size_t(ax)] != want[size_t(ax)]) ctx.fail("axis length changes inside the transform");
        a = transform_axis(a, ax, inverse ? Kind::Backward : Kind::Forward, want[size_t(ax)], complex64);
        // The 1/n factors are gathered and applied in one multiplication at the end: inverse axes
        // of 4 and 8 leave a scale of 1/32.
        if (inverse) scale /= double(want[size_t(ax)]);
    }
    if (real_axis >= 0) {
        // An output length of 8 or 9 needs 5 complex inputs, since both halve to 4 before the 1 is
        // added.
        if (a.shape()[size_t(real_axis)] != want[size_t(real_axis)] / 2 + 1)
            ctx.fail("input length does not fit the real output");
        a = transform_axis(a, real_axis, Kind::ComplexToReal, want[size_t(real_axis)], float32);
        scale /= double(want[size_t(real_axis)]);
    }
    // Also catches a difference on an axis that is not transformed, which the checks on the listed
    // axes do not see.
    if (a.shape() != want)
        ctx.fail("result " + shape_to_string(a.shape()) + " does not match " + shape_to_string(want));
    if (scale != 1.0) {
        // The factor is built in the type of the result: complex after an inverse complex
        // transform, float32 after a real one.
        const array s = a.dtype() == complex64 ? array(complex64_t(float(scale), 0.0f)) : array(float(scale));
        a = binary(BinaryOp::Multiply, a, s);
    }
    ctx.out[0] = a.dtype() == ctx.out_dtype() ? a : astype(a, ctx.out_dtype());
}

// Walsh-Hadamard transform along the last axis (Sylvester order), times `scale`.
// MLX also accepts lengths 12, 20 or 28 times a power of two; those are refused.
void hadamard_kernel(OpContext& ctx)
{
    const float scale = float(ctx.attr(0).f);
    const array x = astype(ctx.in[0], float32).contiguous();
    if (x.ndim() == 0) ctx.fail("needs at least one dimension");
    const int64_t n = x.shape(-1);
    // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is
    // 8. Refusing n <= 0 also protects the division by n in the row loop.
    if (n <= 0 || (n & (n - 1)) != 0) ctx.fail("length " + std::to_string(n) + " is not a power of two");
    array out = array::empty(x.shape(), float32);
    float* o = out.mutable_data<float>();
    // The passes below work in place, so they run on a copy and leave the input as it was.
    std::copy_n(static_cast<const float*>(x.raw()), x.size(), o);
    for (int64_t r = 0; r < int64_t(x.size()) / n; ++r) {
        // Each pass combines entries h apart inside blocks of 2h, and h doubles until it reaches
        // n. The row {1, 2, 3, 4} becomes {3, -1, 7, -1} with h = 1 and {10, -2, -4, 0} with h =
        // 2.
        float* v = o + r * n;
        for (int64_t h = 1; h < n; h *= 2)
            for (int64_t i = 0; i < n; i += 2 * h)
                for (int64_t j = i; j < i + h; ++j) {
                    // Both values are read before either is written, because the sum overwrites
                    // v[j].
                    const float a = v[j], b = v[j + h];
                    v[j] = a + b;
                    v[j + h] = a - b;
                }
        for (int64_t i = 0; i < n; ++i) v[i] *= scale;
    }
    ctx.out[0] = ctx.out_dtype() == float32 ? out : astype(out, ctx.out_dtype());
}

}  // namespace

void register_fft_kernels(KernelRegistry& r)
{
    r["FFT"] = {&fft_kernel, 1, 1, 1, 1};
    r["Hadamard"] = {&hadamard_kernel, 1, 1, 1, 1};
}

}  // namespace qlmlx::detail
