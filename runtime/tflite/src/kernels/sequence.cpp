// FILL and RANGE: outputs whose shape comes from values, so those values must be
// known before Invoke.
#include <cmath>
#include <cstring>

#include "kernels.h"
#include "wrapping.h"

namespace quietlume::tflite::kernels {

// Only the dimension list must be known at prepare time; the fill value is checked here for type
// and count, but its bytes are not read until evalFill.
void prepareFill(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    Shape out;
    for (int64_t v : ctx.staticInts(0)) {
        // The range check has to come before the narrowing cast below, which would otherwise turn
        // 2^32 + 3 into a dimension of 3.
        if (v < 0 || v > INT32_MAX) ctx.fail("invalid dimension " + std::to_string(v));
        out.push_back(static_cast<int32_t>(v));
    }
    const Tensor& value = ctx.in(1);
    ctx.expectType(value, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteBool}, "the value");
    if (value.numel() != 1) ctx.fail("the value must be a scalar");
    ctx.setOutput(0, value.type, std::move(out));
}

void evalFill(OpContext& ctx)
{
    const size_t size = elementSize(ctx.in(1).type);
    // Copying raw bytes of one element lets a single loop serve the four accepted types. A zero
    // dimension gives n = 0 and nothing is written.
    for (int64_t i = 0, n = ctx.out(0).numel(); i < n; ++i)
        std::memcpy(ctx.out(0).data + static_cast<size_t>(i) * size, ctx.in(1).data, size);
}

namespace {

double scalarOf(const OpContext& ctx, size_t i)
{
    const Tensor& t = ctx.in(i);
    if (!t.is_static) ctx.fail("RANGE needs values known before Invoke");
    if (t.numel() != 1) ctx.fail("RANGE takes scalars");
    switch (t.type) {
        case kTfLiteFloat32: return static_cast<double>(*t.as<float>());
        case kTfLiteInt32: return *t.as<int32_t>();
        case kTfLiteInt64: return static_cast<double>(*t.as<int64_t>());
        default: ctx.fail("RANGE takes float32, int32 or int64");
    }
}

}  // namespace

void prepareRange(OpContext& ctx)
{
    ctx.expectInputs(3, 3);
    ctx.expectOutputs(1);
    const double start = scalarOf(ctx, 0), limit = scalarOf(ctx, 1), delta = scalarOf(ctx, 2);
    // evalRange reads start and delta through the output's type, so mixed operand types would be
    // misread there.
    if (ctx.in(1).type != ctx.in(0).type || ctx.in(2).type != ctx.in(0).type) ctx.fail("operand types differ");
    if (delta == 0.0 || (limit - start) * delta < 0.0) ctx.fail("delta does not lead from start to limit");
    // Rounding up keeps the last value short of the limit: 0 to 10 by 3 gives ceil(3.33) = 4
    // values, 0, 3, 6, 9. Equal start and limit give an empty output.
    const double count = std::ceil(std::fabs((limit - start) / delta));
    // Written as a negated comparison so that a NaN count fails too. The bound also keeps the
    // int32 cast below in range.
    if (!(count <= 1e9)) ctx.fail("range too long");
    ctx.checkSize(static_cast<int64_t>(count), elementSize(ctx.in(0).type), "the range");
    ctx.setOutput(0, ctx.in(0).type, {static_cast<int32_t>(count)});
}

void evalRange(OpContext& ctx)
{
    const int64_t n = ctx.out(0).numel();
    auto fill = [&](auto tag) {
        using T = decltype(tag);
        const T start = *ctx.in(0).as<T>(), delta = *ctx.in(2).as<T>();
        T* y = ctx.out(0).as<T>();
        // Each value comes from its index, not from its predecessor, so float rounding does not
        // build up along the range. The limit has already done its work through n.
        for (int64_t i = 0; i < n; ++i) y[i] = wrapAdd(start, wrapMul(static_cast<T>(i), delta));
    };
    switch (ctx.out(0).type) {
        case kTfLiteFloat32: fill(float{}); break;
        case kTfLiteInt32: fill(int32_t{}); break;
        default: fill(int64_t{}); break;
    }
}

}  // namespace quietlume::tflite::kernels
