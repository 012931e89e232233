/*
 * Computes a sliding window's output length and leading padding along one dimension, and reads the
 * padding and stride or dilation options with range checks. windowDim divides by stride, so stride
 * must be positive.
 */
#include "window.h"

#include <algorithm>

namespace quietlume::tflite {

WindowDim windowDim(const OpContext& ctx, Padding padding, int32_t in, int32_t kernel, int32_t stride, int32_t dilation)
{
    // Dilation spreads the taps: kernel 3 with dilation 2 spans 5 cells.
    const int64_t effective = (static_cast<int64_t>(kernel) - 1) * dilation + 1;
    // Keeps every index the kernels compute (position * stride + tap * dilation) in int32.
    if (effective > kMaxWindowExtent || in > kMaxWindowExtent)
        ctx.fail("window of " + std::to_string(effective) + " over " + std::to_string(in) + " cells is too large");
    WindowDim d;
    if (padding == Padding::Same) {
        // Rounds up: 10 cells at stride 3 give 4 outputs. With a span of 4 they need 13 cells, so
        // total is 3: 1 before, 2 after.
        d.out = static_cast<int32_t>((static_cast<int64_t>(in) + stride - 1) / stride);
        const int64_t total = std::max<int64_t>((static_cast<int64_t>(d.out) - 1) * stride + effective - in, 0);
        d.pad_before = static_cast<int32_t>(total / 2);
    } else {
        // Truncating division would otherwise still count a window: 2 cells, span 3, stride 2
        // gives -1 / 2 + 1 = 1.
        if (in < effective)
            ctx.fail("window of " + std::to_string(effective) + " does not fit input of " + std::to_string(in));
        d.out = static_cast<int32_t>((in - effective) / stride + 1);
    }
    return d;
}

Padding paddingOption(const OpContext& ctx, int field_id)
{
    const int8_t p = ctx.options().i8(field_id, 0);
    if (p != 0 && p != 1) ctx.fail("unknown padding " + std::to_string(p));
    return static_cast<Padding>(p);
}

int32_t positiveOption(const OpContext& ctx, int field_id, int32_t fallback, const char* what)
{
    const int32_t v = ctx.options().i32(field_id, fallback);
    if (v <= 0) ctx.fail(std::string(what) + " is " + std::to_string(v) + " (missing or damaged options)");
    if (v > kMaxStride)
        ctx.fail(std::string(what) + " is " + std::to_string(v) + ", more than " + std::to_string(kMaxStride));
    return v;
}

}  // namespace quietlume::tflite
