// RESIZE_BILINEAR and RESIZE_NEAREST_NEIGHBOR on NHWC tensors.
#include <algorithm>
#include <cmath>

#include "kernels.h"

namespace quietlume::tflite::kernels {
namespace {

// Resizes images by sampling rows and columns separately. Prepare works out, for every output row
// and column, which input positions it draws on and how to blend them. Eval combines a row sample
// with a column sample for each output pixel and runs the same blend for both modes, since nearest
// neighbor is stored as a sample without a fraction.
constexpr int kBilinear = 23;

// Two input positions and the weight of the second. Nearest neighbor sets lo = hi and leaves frac
// at 0, so blending returns the input value itself.
struct Sample {
    int32_t lo = 0, hi = 0;
    float frac = 0.0f;
};

struct ResizeState : OpState {
    std::vector<Sample> rows, cols;
    int32_t n = 0, ih = 0, iw = 0, c = 0;
};

std::vector<Sample> samples(int32_t in, int32_t out, bool align_corners, bool half_pixel, bool bilinear)
{
    std::vector<Sample> result(static_cast<size_t>(out));
    // Aligned corners map the last output onto the last input, as in 2 to 4 pixels with scale 1 /
    // 3. A single output would divide by zero there and takes the plain ratio.
    const float scale = align_corners && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                                 : static_cast<float>(in) / static_cast<float>(out);
    for (int32_t d = 0; d < out; ++d) {
        Sample& s = result[static_cast<size_t>(d)];
        if (bilinear) {
            const float src =
                half_pixel ? (static_cast<float>(d) + 0.5f) * scale - 0.5f : static_cast<float>(d) * scale;
            const float base = std::floor(src);
            // Taken before clamping. Going from 2 to 4 pixels with half_pixel, d = 0 gives src =
            // -0.25, base = -1 and frac = 0.75; lo and hi both clamp to 0, so the fraction has no
            // effect at the edge.
            s.frac = src - base;
            s.lo = std::clamp(static_cast<int32_t>(base), 0, in - 1);
            s.hi = std::clamp(static_cast<int32_t>(base) + 1, 0, in - 1);
        } else {
            const float src = half_pixel ? (static_cast<float>(d) + 0.5f) * scale : static_cast<float>(d) * scale;
            // With aligned corners, 4 to 3 pixels puts d = 1 at 1.5, which rounds to 2. Without
            // them the position is 1.33 and is cut to 1.
            const auto idx = static_cast<int32_t>(align_corners ? std::round(src) : std::floor(src));
            s.lo = s.hi = std::clamp(idx, 0, in - 1);
        }
    }
    return result;
}

}  // namespace

void prepareResize(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    ctx.expectType(x, {kTfLiteFloat32}, "the input");
    if (x.rank() != 4) ctx.fail("input must be NHWC, found " + shapeText(x.shape));
    const auto size = ctx.staticInts(1);
    // The upper bound keeps the casts to int32_t below from changing the values.
    if (size.size() != 2 || size[0] <= 0 || size[1] <= 0 || size[0] > INT32_MAX || size[1] > INT32_MAX)
        ctx.fail("size must hold two positive values");
    const bool bilinear = ctx.op().code == kBilinear;
    // The two ops store the same pair of flags at different option positions.
    const bool align = ctx.options().flag(bilinear ? 2 : 0, false);
    const bool half = ctx.options().flag(bilinear ? 3 : 1, false);
    auto& s = ctx.makeState<ResizeState>();
    s.n = x.shape[0];
    s.ih = x.shape[1];
    s.iw = x.shape[2];
    s.c = x.shape[3];
    // Sampling clamps to in - 1, which is a valid upper bound only when the input has at least one
    // row and column.
    if (s.ih <= 0 || s.iw <= 0) ctx.fail("cannot resize an empty image");
    const auto oh = static_cast<int32_t>(size[0]), ow = static_cast<int32_t>(size[1]);
    // Sized before the sample tables are built from it.
    ctx.checkSize(checkedCount({s.n, oh, ow, s.c}), sizeof(float), "the resized image");
    s.rows = samples(s.ih, oh, align, half, bilinear);
    s.cols = samples(s.iw, ow, align, half, bilinear);
    ctx.setOutput(0, kTfLiteFloat32, {s.n, oh, ow, s.c});
}

void evalResize(OpContext& ctx)
{
    const auto& s = ctx.state<ResizeState>();
    const float* x = ctx.in(0).as<float>();
    float* y = ctx.out(0).as<float>();
    const int64_t c = s.c;
    auto px = [&](int32_t n, int32_t row, int32_t col) {
        return x + ((static_cast<int64_t>(n) * s.ih + row) * s.iw + col) * c;
    };
    for (int32_t n = 0; n < s.n; ++n)
        for (const Sample& r : s.rows)
            for (const Sample& q : s.cols) {
                const float* a = px(n, r.lo, q.lo);
                const float* b = px(n, r.lo, q.hi);
                const float* d = px(n, r.hi, q.lo);
                const float* e = px(n, r.hi, q.hi);
                for (int64_t k = 0; k < c; ++k) {
                    // Blends along the columns within the upper and the lower row first, then
                    // between the two results. The output pointer simply advances, so the loops
                    // must keep the batch, row, column, channel order.
                    const float top = a[k] + (b[k] - a[k]) * q.frac;
                    const float bottom = d[k] + (e[k] - d[k]) * q.frac;
                    *y++ = top + (bottom - top) * r.frac;
                }
            }
}

}  // namespace quietlume::tflite::kernels
