// MAX_POOL_2D and AVERAGE_POOL_2D on NHWC tensors.
#include <algorithm>
#include <limits>

#include "kernels.h"
#include "window.h"

namespace quietlume::tflite::kernels {
namespace {

// Slides a window over the height and width of an image batch and reduces each channel on its own,
// either to the maximum or to the mean. Prepare reads strides, filter size and padding from the
// options and derives the output size; eval then visits output cells in memory order and clips
// every window to the input. The activation is applied once at the end, over the finished output.
constexpr int kAveragePool = 1;

struct PoolState : OpState {
    int32_t n = 0, ih = 0, iw = 0, c = 0, oh = 0, ow = 0, fh = 0, fw = 0, sh = 1, sw = 1, pad_h = 0, pad_w = 0;
    Activation activation = Activation::None;
};

}  // namespace

void preparePool(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    ctx.expectType(x, {kTfLiteFloat32}, "the input");
    if (x.rank() != 4) ctx.fail("input must be NHWC, found " + shapeText(x.shape));
    auto& s = ctx.makeState<PoolState>();
    s.n = x.shape[0];
    s.ih = x.shape[1];
    s.iw = x.shape[2];
    s.c = x.shape[3];
    const Padding padding = paddingOption(ctx, 0);
    s.sw = positiveOption(ctx, 1, 0, "stride_w");
    s.sh = positiveOption(ctx, 2, 0, "stride_h");
    s.fw = positiveOption(ctx, 3, 0, "filter_width");
    s.fh = positiveOption(ctx, 4, 0, "filter_height");
    s.activation = activationOption(ctx, 5);
    const WindowDim hd = windowDim(ctx, padding, s.ih, s.fh, s.sh, 1);
    const WindowDim wd = windowDim(ctx, padding, s.iw, s.fw, s.sw, 1);
    s.oh = hd.out;
    s.ow = wd.out;
    s.pad_h = hd.pad_before;
    s.pad_w = wd.pad_before;
    ctx.setOutput(0, kTfLiteFloat32, {s.n, s.oh, s.ow, s.c});
}

void evalPool(OpContext& ctx)
{
    const auto& s = ctx.state<PoolState>();
    const float* x = ctx.in(0).as<float>();
    float* y = ctx.out(0).as<float>();
    const bool average = ctx.op().code == kAveragePool;
    for (int32_t n = 0; n < s.n; ++n)
        for (int32_t oy = 0; oy < s.oh; ++oy)
            for (int32_t ox = 0; ox < s.ow; ++ox) {
                // The cast comes first so that the whole index is computed in 64 bits.
                float* out = y + ((static_cast<int64_t>(n) * s.oh + oy) * s.ow + ox) * s.c;
                // lowest() is the most negative float, so a window of negative inputs still yields
                // its true maximum; min() would be a tiny positive number.
                std::fill(out, out + s.c, average ? 0.0f : std::numeric_limits<float>::lowest());
                // Only cells inside the input count: border windows average fewer cells.
                const int32_t y0 = std::max(oy * s.sh - s.pad_h, 0), y1 = std::min(oy * s.sh - s.pad_h + s.fh, s.ih);
                // With iw = 5, fw = 3, sw = 2 and pad_w = 1, the first window would cover -1 to 1
                // and is cut to columns 0 and 1, the middle one covers 1 to 3, and the last keeps
                // 3 and 4.
                const int32_t x0 = std::max(ox * s.sw - s.pad_w, 0), x1 = std::min(ox * s.sw - s.pad_w + s.fw, s.iw);
                for (int32_t iy = y0; iy < y1; ++iy)
                    for (int32_t ix = x0; ix < x1; ++ix) {
                        const float* in = x + ((static_cast<int64_t>(n) * s.ih + iy) * s.iw + ix) * s.c;
                        if (average) {
                            for (int32_t c = 0; c < s.c; ++c) out[c] += in[c];
                        } else {
                            for (int32_t c = 0; c < s.c; ++c) out[c] = std::max(out[c], in[c]);
                        }
                    }
                if (average) {
                    // A 3 x 3 window cut to 2 x 2 in a corner divides by 4, not 9. The lower bound
                    // of 1 avoids dividing by zero when no cell is left.
                    const int32_t cells = std::max((y1 - y0) * (x1 - x0), 1);
                    for (int32_t c = 0; c < s.c; ++c) out[c] /= static_cast<float>(cells);
                }
            }
    applyActivation(s.activation, y, ctx.out(0).numel());
}

}  // namespace quietlume::tflite::kernels
