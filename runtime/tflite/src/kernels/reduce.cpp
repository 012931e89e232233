// Reductions over axes: MEAN, SUM, REDUCE_PROD/MAX/MIN, ARG_MAX/ARG_MIN, CUMSUM.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels.h"
#include "util.h"
#include "wrapping.h"

namespace quietlume::tflite::kernels {
namespace {

// Folds a tensor along chosen axes: whole reductions, the index of an extreme value, and running
// sums. Prepare needs the axes as constants, since they determine the output shape or the memory
// walk, and leaves the result in the op state. Eval picks a template by element type and relies on
// prepare having admitted just float32, int32 and int64. Reductions map input elements onto output
// offsets through strides, whereas the index search and the running sum view the tensor as three
// nested extents around a single axis.
enum Code { kMean = 40, kSum = 74, kProd = 81, kMax = 82, kMin = 89, kArgMax = 56 };

struct ReduceState : OpState {
    std::vector<int64_t> zeros, ones, counts, out_strides;  // walk of the input onto output offsets
    int64_t reduced = 1;                                    // input elements per output element
};

// Accumulates in a wider type where there is one: float sums run in double and int32 sums in
// int64, and the result is narrowed on the way out.
template <class T, class Acc>
void reduce(const OpContext& ctx, const ReduceState& s)
{
    const T* x = ctx.in(0).as<T>();
    T* y = ctx.out(0).as<T>();
    const int64_t n = ctx.out(0).numel();
    // Prepare sizes scratch by sizeof(double) per output element, which also fits the int64
    // accumulators.
    Acc* acc = reinterpret_cast<Acc*>(ctx.scratch);
    const int code = ctx.op().code;
    // Each reduction starts from its neutral value, and an output that receives no input keeps it:
    // 0 for a sum, 1 for a product.
    Acc init{};
    if (code == kProd) init = Acc{1};
    if (code == kMax) init = std::numeric_limits<Acc>::lowest();
    if (code == kMin) init = std::numeric_limits<Acc>::max();
    std::fill(acc, acc + n, init);
    int64_t i = 0;
    // The input is read in sequence through i while the strided walk supplies the matching output
    // offset, so the walk has to visit positions in row-major order.
    auto walk = [&](auto f) {
        forEachStrided(s.zeros, s.ones, s.counts, s.out_strides,
                       [&](int64_t o) { f(acc[o], static_cast<Acc>(x[i++])); });
    };
    switch (code) {
        case kMean:
        case kSum: walk([](Acc& a, Acc v) { a = wrapAdd(a, v); }); break;
        case kProd: walk([](Acc& a, Acc v) { a = wrapMul(a, v); }); break;
        // A comparison with NaN is false, so NaN inputs are passed over here and in the minimum
        // below.
        case kMax: walk([](Acc& a, Acc v) { a = v > a ? v : a; }); break;
        default: walk([](Acc& a, Acc v) { a = v < a ? v : a; }); break;
    }
    for (int64_t k = 0; k < n; ++k) {
        Acc v = acc[k];
        if (code == kMean) {
            // A float mean over nothing is 0 / 0 and gives NaN. Integers can't divide by zero, so
            // they yield 0 instead; their mean also truncates toward zero, for example -7 / 2 =
            // -3.
            if constexpr (std::is_floating_point_v<Acc>)
                v /= static_cast<Acc>(s.reduced);
            else
                v = s.reduced ? v / static_cast<Acc>(s.reduced) : 0;
        }
        y[k] = static_cast<T>(v);
    }
}

// Shapes after removing `axes` (or setting them to 1 with keep_dims); fills the walk.
Shape reducedShape(const OpContext& ctx, const Shape& in, std::vector<int64_t> axes_raw, bool keep, ReduceState& s)
{
    const int rank = static_cast<int>(in.size());
    std::vector<bool> reduced(in.size(), false);
    // One flag per dimension, so an axis listed twice is still reduced once.
    for (int64_t a : axes_raw) reduced[static_cast<size_t>(ctx.axis(a, rank))] = true;
    Shape out;
    Shape compact;
    for (size_t d = 0; d < in.size(); ++d) {
        if (!reduced[d]) compact.push_back(in[d]);
        if (!reduced[d])
            out.push_back(in[d]);
        else if (keep)
            out.push_back(1);
    }
    // Strides come from the shape without the reduced axes. Keeping those axes as size 1 doesn't
    // move any element, so the walk is the same for both settings of keep.
    const std::vector<int64_t> compact_strides = rowMajorStrides(compact);
    s.zeros.assign(in.size(), 0);
    s.ones.assign(in.size(), 1);
    s.counts.assign(in.begin(), in.end());
    s.out_strides.assign(in.size(), 0);
    s.reduced = 1;
    // For input [2, 3, 4] reduced over axis 1, the compact strides are 4 and 1, out_strides
    // becomes 4, 0, 1 and reduced is 3. Element (1, 2, 3) lands at 1 * 4 + 2 * 0 + 3 = 7, and the
    // zero stride makes the three elements along axis 1 share that output.
    for (size_t d = 0, c = 0; d < in.size(); ++d) {
        if (reduced[d])
            s.reduced *= in[d];
        else
            s.out_strides[d] = compact_strides[c++];
    }
    return out;
}

}  // namespace

void prepareReduce(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    ctx.expectType(x, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64}, "the input");
    auto& s = ctx.makeState<ReduceState>();
    Shape out = reducedShape(ctx, x.shape, ctx.staticInts(1), ctx.options().flag(0, false), s);
    const int64_t count = checkedCount(out);
    // One accumulator per output element, with room for at least one even when the output is
    // empty.
    ctx.scratch_bytes = static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(double);
    ctx.setOutput(0, x.type, std::move(out));
}

void evalReduce(OpContext& ctx)
{
    const auto& s = ctx.state<ReduceState>();
    switch (ctx.in(0).type) {
        case kTfLiteFloat32: reduce<float, double>(ctx, s); break;
        case kTfLiteInt32: reduce<int32_t, int64_t>(ctx, s); break;
        default: reduce<int64_t, int64_t>(ctx, s); break;
    }
}

namespace {

// Views a tensor as [outer, length, inner] with the chosen axis in the middle, so element (o, k,
// i) lies at (o * length + k) * inner + i.
struct AxisState : OpState {
    int64_t outer = 1, length = 1, inner = 1;
    bool exclusive = false, reverse = false;
};

// Creates the op state as well, so callers set further fields on the returned reference. Shape [2,
// 3, 4] at axis 1 splits into outer 2, length 3 and inner 4; at axis 2 it is 6, 4 and 1.
AxisState& splitAtAxis(OpContext& ctx, const Shape& shape, int axis)
{
    auto& s = ctx.makeState<AxisState>();
    s.outer = product(shape, 0, axis);
    s.length = shape[static_cast<size_t>(axis)];
    s.inner = product(shape, axis + 1, static_cast<int>(shape.size()));
    return s;
}

template <class T, class I>
void argMinMax(const OpContext& ctx, const AxisState& s)
{
    const T* x = ctx.in(0).as<T>();
    I* y = ctx.out(0).as<I>();
    const bool is_max = ctx.op().code == kArgMax;
    for (int64_t o = 0; o < s.outer; ++o)
        for (int64_t i = 0; i < s.inner; ++i) {
            const T* base = x + o * s.length * s.inner + i;
            // Index 0 is the first candidate, which needs a non-empty axis; prepare rejects the
            // others. A NaN there is never replaced, as no comparison with it is true.
            int64_t best = 0;
            // Strict comparison: on ties the first index wins.
            for (int64_t k = 1; k < s.length; ++k) {
                const T v = base[k * s.inner];
                if (is_max ? v > base[best * s.inner] : v < base[best * s.inner]) best = k;
            }
            y[o * s.inner + i] = static_cast<I>(best);
        }
}

// For 1 2 3 the result is 1 3 6, or 0 1 3 when exclusive. Reversed it is 6 5 3, and with both
// flags 5 3 0.
template <class T>
void cumsum(const OpContext& ctx, const AxisState& s)
{
    const T* x = ctx.in(0).as<T>();
    T* y = ctx.out(0).as<T>();
    for (int64_t o = 0; o < s.outer; ++o)
        for (int64_t i = 0; i < s.inner; ++i) {
            T acc{};
            for (int64_t step = 0; step < s.length; ++step) {
                // Only the visiting order is reversed; each sum is still written at the position
                // of its own element.
                const int64_t k = s.reverse ? s.length - 1 - step : step;
                const int64_t at = (o * s.length + k) * s.inner + i;
                if (s.exclusive) {
                    y[at] = acc;
                    acc = wrapAdd(acc, x[at]);
                } else {
                    acc = wrapAdd(acc, x[at]);
                    y[at] = acc;
                }
            }
        }
}

}  // namespace

void prepareArgMinMax(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    ctx.expectType(x, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64}, "the input");
    const auto axes = ctx.staticInts(1);
    if (axes.size() != 1) ctx.fail("expected one axis, found " + std::to_string(axes.size()));
    const int axis = ctx.axis(axes[0], x.rank());
    if (x.shape[static_cast<size_t>(axis)] == 0) ctx.fail("cannot reduce an empty axis");
    splitAtAxis(ctx, x.shape, axis);
    Shape out = x.shape;
    // The searched axis disappears from the output: [2, 3, 4] at axis 1 gives [2, 4].
    out.erase(out.begin() + axis);
    const int schema_type = ctx.options().i8(0, 4);
    // The options hold the schema's numbers: INT32 is 2, INT64 is 4.
    TfLiteType out_type = schema_type == 2 ? kTfLiteInt32 : kTfLiteInt64;
    // An integer type already set on the output tensor takes precedence over the one in the
    // options.
    if (ctx.out(0).type == kTfLiteInt32 || ctx.out(0).type == kTfLiteInt64) out_type = ctx.out(0).type;
    ctx.setOutput(0, out_type, std::move(out));
}

void evalArgMinMax(OpContext& ctx)
{
    const auto& s = ctx.state<AxisState>();
    const bool i32 = ctx.out(0).type == kTfLiteInt32;
    switch (ctx.in(0).type) {
        case kTfLiteFloat32: i32 ? argMinMax<float, int32_t>(ctx, s) : argMinMax<float, int64_t>(ctx, s); break;
        case kTfLiteInt32: i32 ? argMinMax<int32_t, int32_t>(ctx, s) : argMinMax<int32_t, int64_t>(ctx, s); break;
        default: i32 ? argMinMax<int64_t, int32_t>(ctx, s) : argMinMax<int64_t, int64_t>(ctx, s); break;
    }
}

void prepareCumsum(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    ctx.expectType(x, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64}, "the input");
    const auto axes = ctx.staticInts(1);
    if (axes.size() != 1) ctx.fail("expected one axis");
    // The state has to exist before the two flags are stored in it, and splitAtAxis is what
    // creates it.
    auto& s = splitAtAxis(ctx, x.shape, ctx.axis(axes[0], x.rank()));
    s.exclusive = ctx.options().flag(0, false);
    s.reverse = ctx.options().flag(1, false);
    ctx.setOutput(0, x.type, x.shape);
}

void evalCumsum(OpContext& ctx)
{
    const auto& s = ctx.state<AxisState>();
    switch (ctx.in(0).type) {
        case kTfLiteFloat32: cumsum<float>(ctx, s); break;
        case kTfLiteInt32: cumsum<int32_t>(ctx, s); break;
        default: cumsum<int64_t>(ctx, s); break;
    }
}

}  // namespace quietlume::tflite::kernels
