// CONV_2D, DEPTHWISE_CONV_2D and TRANSPOSE_CONV on NHWC tensors. Filters are constant
// and re-laid at prepare so the innermost loop runs over contiguous output channels.
#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "util.h"
#include "window.h"

namespace quietlume::tflite::kernels {
namespace {

// Filled by the prepare functions and read-only during eval. Input sizes come from readInputDims,
// kernel sizes from the filter shape, and the output size from readWindow or, for TRANSPOSE_CONV,
// from the shape input.
struct ConvState : OpState {
    std::vector<float> filter;  // conv: [KH, KW, I, O]; depthwise: [KH, KW, C*M]; transpose: [KH, KW, O, I]
    int32_t n = 0, ih = 0, iw = 0, ic = 0, oh = 0, ow = 0, oc = 0, kh = 0, kw = 0;
    int32_t sh = 1, sw = 1, dh = 1, dw = 1, pad_h = 0, pad_w = 0, groups = 1, multiplier = 1;
    bool hybrid = false;
    // Requires per_pixel as well as a single group. Dilation plays no part, as a 1x1 kernel has
    // one tap and nothing to spread.
    bool pointwise = false;  // 1x1, stride 1, one group: a plain matrix product
    bool per_pixel = false;  // hybrid granularity: one set of parameters per pixel (1x1) or per image
    Activation activation = Activation::None;
};

// A bias left out is accepted. One that is present is judged by its element count, so [8] and [1,
// 1, 1, 8] both fit 8 channels.
void checkBias(const OpContext& ctx, size_t input, int32_t channels)
{
    if (const Tensor* b = ctx.optionalIn(input)) {
        ctx.expectType(*b, {kTfLiteFloat32}, "the bias");
        if (b->numel() != channels)
            ctx.fail("bias " + shapeText(b->shape) + " does not match " + std::to_string(channels) + " channels");
    }
}

// Overwrites the pixel instead of adding to it. The taps accumulate with +=, so without this start
// they would add onto whatever the output buffer held before.
void fillBias(const float* bias, float* y, int32_t channels)
{
    if (bias)
        std::memcpy(y, bias, static_cast<size_t>(channels) * sizeof(float));
    else
        std::fill(y, y + channels, 0.0f);
}

// Gives eval either the input itself or, for an int8 filter, a fake-quantized copy in scratch.
// Prepare must have reserved one float per input element. For an input of [2, 4, 4, 8], per_pixel
// makes 32 rows of 8 values, otherwise 2 rows of 128; DEPTHWISE_CONV_2D leaves per_pixel false and
// so takes whole images.
const float* hybridInput(const OpContext& ctx, const ConvState& s)
{
    const float* x = ctx.in(0).as<float>();
    if (!s.hybrid) return x;
    float* xq = reinterpret_cast<float*>(ctx.scratch);
    const int64_t per_image = static_cast<int64_t>(s.ih) * s.iw * s.ic;
    if (s.per_pixel)
        fakeQuantizeRows(x, xq, s.n * static_cast<int64_t>(s.ih) * s.iw, s.ic);
    else
        fakeQuantizeRows(x, xq, s.n, per_image);
    return xq;
}

// Padding, strides, fused activation and dilations sit at the same ids in the conv
// and depthwise options, except that depthwise has its multiplier before the activation.
void readWindow(const OpContext& ctx, ConvState& s, int activation_field)
{
    // Input and kernel sizes have to be in the state already, as the window sizes below are
    // computed from them. The activation id is 3 for CONV_2D and 4 for DEPTHWISE_CONV_2D, and the
    // dilations follow it directly.
    const Padding padding = paddingOption(ctx, 0);
    s.sw = positiveOption(ctx, 1, 0, "stride_w");
    s.sh = positiveOption(ctx, 2, 0, "stride_h");
    s.activation = activationOption(ctx, activation_field);
    s.dw = positiveOption(ctx, activation_field + 1, 1, "dilation_w");
    s.dh = positiveOption(ctx, activation_field + 2, 1, "dilation_h");
    const WindowDim hd = windowDim(ctx, padding, s.ih, s.kh, s.sh, s.dh);
    const WindowDim wd = windowDim(ctx, padding, s.iw, s.kw, s.sw, s.dw);
    s.oh = hd.out;
    s.ow = wd.out;
    s.pad_h = hd.pad_before;
    s.pad_w = wd.pad_before;
}

// Walks every output pixel (starting from the bias) and every filter tap that lands
// inside the input, then applies the fused activation: the frame shared by CONV_2D and
// DEPTHWISE_CONV_2D. f(out pixel, input pixel, tap index ky * KW + kx).
template <class F>
inline void forEachTap(OpContext& ctx, const ConvState& s, F&& f)
{
    const float* x = hybridInput(ctx, s);
    const Tensor* b = ctx.optionalIn(2);
    const float* bias = b ? b->as<float>() : nullptr;
    float* y = ctx.out(0).as<float>();
    for (int32_t n = 0; n < s.n; ++n)
        for (int32_t oy = 0; oy < s.oh; ++oy)
            for (int32_t ox = 0; ox < s.ow; ++ox) {
                // Widening n first makes the whole index 64-bit, so large tensors do not overflow
                // it. With oh 4, ow 5 and oc 2, the pixel n 1, oy 2, ox 3 starts at ((1 * 4 + 2) *
                // 5 + 3) * 2 = 66.
                float* out = y + ((static_cast<int64_t>(n) * s.oh + oy) * s.ow + ox) * s.oc;
                fillBias(bias, out, s.oc);
                for (int32_t ky = 0; ky < s.kh; ++ky) {
                    const int32_t iy = oy * s.sh - s.pad_h + ky * s.dh;
                    // Taps over the padding are skipped, which equals reading zeros there. With
                    // pad_h 1 and dilation 1, the first output row has tap 0 at -1, outside, and
                    // tap 1 at row 0.
                    if (iy < 0 || iy >= s.ih) continue;
                    for (int32_t kx = 0; kx < s.kw; ++kx) {
                        const int32_t ix = ox * s.sw - s.pad_w + kx * s.dw;
                        if (ix < 0 || ix >= s.iw) continue;
                        f(out, x + ((static_cast<int64_t>(n) * s.ih + iy) * s.iw + ix) * s.ic,
                          static_cast<int64_t>(ky) * s.kw + kx);
                    }
                }
            }
    // Has to wait until all taps are summed: clamping partial sums would change the result.
    applyActivation(s.activation, y, ctx.out(0).numel());
}

// Must come before readWindow and the channel checks, which use the sizes stored here.
void readInputDims(const OpContext& ctx, ConvState& s, const Tensor& x)
{
    ctx.expectType(x, {kTfLiteFloat32}, "the input");
    if (x.rank() != 4) ctx.fail("input must be NHWC, found " + shapeText(x.shape));
    s.n = x.shape[0];
    s.ih = x.shape[1];
    s.iw = x.shape[2];
    s.ic = x.shape[3];
}

}  // namespace

void prepareConv2d(OpContext& ctx)
{
    ctx.expectInputs(2, 3);
    ctx.expectOutputs(1);
    auto& s = ctx.makeState<ConvState>();
    readInputDims(ctx, s, ctx.in(0));
    const Tensor& w = ctx.in(1);
    ctx.expectType(w, {kTfLiteFloat32, kTfLiteInt8}, "the filter");
    if (w.rank() != 4) ctx.fail("filter must be [O, KH, KW, I], found " + shapeText(w.shape));
    s.oc = w.shape[0];
    s.kh = w.shape[1];
    s.kw = w.shape[2];
    const int32_t fi = w.shape[3];
    // The order of the tests guards the divisions: fi is known to be positive before the first
    // modulo, and ic >= fi makes ic / fi at least 1 before the second. An input of 8 channels with
    // a filter depth of 2 means 4 groups, so the output channels must be a multiple of 4.
    if (fi <= 0 || s.ic < fi || s.ic % fi != 0 || s.oc % (s.ic / fi) != 0)
        ctx.fail("filter " + shapeText(w.shape) + " does not fit input " + shapeText(ctx.in(0).shape));
    s.groups = s.ic / fi;
    checkBias(ctx, 2, s.oc);
    readWindow(ctx, s, 3);
    s.filter = outputChannelsLast(floatWeights(ctx, w), s.oc, int64_t{s.kh} * s.kw * fi);
    ctx.markCopied(1);
    s.hybrid = w.type == kTfLiteInt8;
    s.per_pixel = s.kh == 1 && s.kw == 1 && s.sh == 1 && s.sw == 1;
    s.pointwise = s.per_pixel && s.groups == 1;
    // One float for each input element, the room hybridInput needs for its copy.
    if (s.hybrid) ctx.scratch_bytes = static_cast<size_t>(ctx.in(0).numel()) * sizeof(float);
    ctx.setOutput(0, kTfLiteFloat32, {s.n, s.oh, s.ow, s.oc});
}

QL_TFLITE_VECTOR_CLONES void evalConv2d(OpContext& ctx)
{
    const auto& s = ctx.state<ConvState>();
    if (s.pointwise) {
        const Tensor* b = ctx.optionalIn(2);
        // Each pixel of the batch is treated as one row of ic values, multiplied by the filter as
        // an ic by oc matrix. This path bypasses forEachTap, so bias and activation are handled
        // here.
        gemmRows(hybridInput(ctx, s), s.filter.data(), b ? b->as<float>() : nullptr, ctx.out(0).as<float>(),
                 int64_t{s.n} * s.ih * s.iw, s.ic, s.oc);
        applyActivation(s.activation, ctx.out(0).as<float>(), ctx.out(0).numel());
        return;
    }
    const int32_t fi = s.ic / s.groups;
    const int32_t og = s.oc / s.groups;
    forEachTap(ctx, s, [&](float* out, const float* in, int64_t tap) {
        // Each tap owns a block of fi * oc weights. Since tap is 64-bit, the product is too.
        const float* f = s.filter.data() + tap * fi * s.oc;
        for (int32_t g = 0; g < s.groups; ++g) {
            float* og_out = out + g * og;
            for (int32_t i = 0; i < fi; ++i) {
                const float v = in[g * fi + i];
                // Weight rows span the output channels of all groups, so a group reads its own
                // slice. With oc 6 and 2 groups, og is 3 and group 1 uses columns 3 to 5, writing
                // outputs 3 to 5.
                const float* fw = f + static_cast<int64_t>(i) * s.oc + g * og;
                for (int32_t o = 0; o < og; ++o) og_out[o] += v * fw[o];
            }
        }
    });
}

void prepareDepthwiseConv2d(OpContext& ctx)
{
    ctx.expectInputs(2, 3);
    ctx.expectOutputs(1);
    auto& s = ctx.makeState<ConvState>();
    readInputDims(ctx, s, ctx.in(0));
    const Tensor& w = ctx.in(1);
    ctx.expectType(w, {kTfLiteFloat32, kTfLiteInt8}, "the filter");
    if (w.rank() != 4 || w.shape[0] != 1) ctx.fail("filter must be [1, KH, KW, C*M], found " + shapeText(w.shape));
    s.kh = w.shape[1];
    s.kw = w.shape[2];
    s.oc = w.shape[3];
    if (s.ic <= 0 || s.oc % s.ic != 0)
        ctx.fail("filter " + shapeText(w.shape) + " does not fit input channels " + std::to_string(s.ic));
    // The multiplier follows from the shapes and not from the options: 16 filter channels over 8
    // input channels give 2.
    s.multiplier = s.oc / s.ic;
    checkBias(ctx, 2, s.oc);
    readWindow(ctx, s, 4);
    // No reordering is needed, because [1, KH, KW, C*M] already keeps the output channels last and
    // contiguous.
    s.filter = floatWeights(ctx, w);
    ctx.markCopied(1);
    s.hybrid = w.type == kTfLiteInt8;
    if (s.hybrid) ctx.scratch_bytes = static_cast<size_t>(ctx.in(0).numel()) * sizeof(float);
    ctx.setOutput(0, kTfLiteFloat32, {s.n, s.oh, s.ow, s.oc});
}

QL_TFLITE_VECTOR_CLONES void evalDepthwiseConv2d(OpContext& ctx)
{
    const auto& s = ctx.state<ConvState>();
    const int32_t m = s.multiplier;
    forEachTap(ctx, s, [&](float* out, const float* in, int64_t tap) {
        const float* f = s.filter.data() + tap * s.oc;
        // With one output per input channel, the two loops collapse into one over contiguous
        // arrays, which is easier to vectorize. Otherwise input c feeds m neighbouring outputs:
        // for m 2, channel 3 goes to 6 and 7.
        if (m == 1) {
            for (int32_t c = 0; c < s.oc; ++c) out[c] += in[c] * f[c];
        } else {
            for (int32_t c = 0; c < s.ic; ++c)
                for (int32_t j = 0; j < m; ++j) out[c * m + j] += in[c] * f[c * m + j];
        }
    });
}

// The input order differs from the other two operators: output shape, filter, data, bias. The
// output size is given rather than derived, since several sizes can lead to the same input size
// under a stride.
void prepareTransposeConv(OpContext& ctx)
{
    ctx.expectInputs(3, 4);
    ctx.expectOutputs(1);
    auto& s = ctx.makeState<ConvState>();
    const auto out_shape = ctx.staticInts(0);
    if (out_shape.size() != 4) ctx.fail("output shape must have 4 values");
    const Tensor& w = ctx.in(1);
    readInputDims(ctx, s, ctx.in(2));
    ctx.expectType(w, {kTfLiteFloat32, kTfLiteInt8}, "the filter");
    if (w.rank() != 4) ctx.fail("filter must be [O, KH, KW, I], found " + shapeText(w.shape));
    s.oc = w.shape[0];
    s.kh = w.shape[1];
    s.kw = w.shape[2];
    if (w.shape[3] != s.ic)
        ctx.fail("filter " + shapeText(w.shape) + " does not fit input channels " + std::to_string(s.ic));
    // Checked before the casts below, which would silently cut larger values down to 32 bits.
    for (int64_t v : out_shape)
        if (v < 0 || v > INT32_MAX) ctx.fail("invalid output shape");
    if (out_shape[0] != s.n || out_shape[3] != s.oc) ctx.fail("output shape does not match batch and filter");
    s.oh = static_cast<int32_t>(out_shape[1]);
    s.ow = static_cast<int32_t>(out_shape[2]);
    checkBias(ctx, 3, s.oc);
    const Padding padding = paddingOption(ctx, 0);
    s.sw = positiveOption(ctx, 1, 0, "stride_w");
    s.sh = positiveOption(ctx, 2, 0, "stride_h");
    s.activation = activationOption(ctx, 3);
    windowDim(ctx, Padding::Same, s.ih, s.kh, s.sh, 1);  // bounds the sizes below
    windowDim(ctx, Padding::Same, s.iw, s.kw, s.sw, 1);
    if (s.oh > kMaxWindowExtent || s.ow > kMaxWindowExtent) ctx.fail("output shape is too large");
    if (padding == Padding::Same) {
        // Takes half of what the spread-out kernel windows exceed the requested output by. With ih
        // 3, stride 2 and kernel 3 the span is 2 * 2 + 3 = 7; for an output of 5 the pad is 1. An
        // output larger than the span is held at 0, and without Same padding the pads stay 0.
        s.pad_h = static_cast<int32_t>(std::max<int64_t>((int64_t{s.ih} - 1) * s.sh + s.kh - s.oh, 0) / 2);
        s.pad_w = static_cast<int32_t>(std::max<int64_t>((int64_t{s.iw} - 1) * s.sw + s.kw - s.ow, 0) / 2);
    }
    // [KH, KW, I, O]: each input value spreads over contiguous output channels.
    s.filter = outputChannelsLast(floatWeights(ctx, w), s.oc, int64_t{s.kh} * s.kw * s.ic);
    ctx.markCopied(1);
    ctx.setOutput(0, kTfLiteFloat32, {s.n, s.oh, s.ow, s.oc});
}

// Works the other way round from forEachTap: each input pixel scatters its weighted values over an
// output window, and overlapping windows add up.
QL_TFLITE_VECTOR_CLONES void evalTransposeConv(OpContext& ctx)
{
    const auto& s = ctx.state<ConvState>();
    const float* x = ctx.in(2).as<float>();
    const Tensor* b = ctx.optionalIn(3);
    float* y = ctx.out(0).as<float>();
    // Several input pixels can reach the same output and, with a stride wider than the kernel,
    // some outputs are reached by none, so all must start from zero.
    std::fill(y, y + ctx.out(0).numel(), 0.0f);
    for (int32_t n = 0; n < s.n; ++n)
        for (int32_t iy = 0; iy < s.ih; ++iy)
            for (int32_t ix = 0; ix < s.iw; ++ix) {
                const float* in = x + ((static_cast<int64_t>(n) * s.ih + iy) * s.iw + ix) * s.ic;
                for (int32_t ky = 0; ky < s.kh; ++ky) {
                    const int64_t oy = int64_t{iy} * s.sh - s.pad_h + ky;
                    // Drops the part of a window that falls in the cropped border. With pad_h 1
                    // and stride 2, input row 0 has its first tap at -1, while row 1 begins at
                    // output row 1.
                    if (oy < 0 || oy >= s.oh) continue;
                    for (int32_t kx = 0; kx < s.kw; ++kx) {
                        const int64_t ox = int64_t{ix} * s.sw - s.pad_w + kx;
                        if (ox < 0 || ox >= s.ow) continue;
                        float* out = y + ((static_cast<int64_t>(n) * s.oh + oy) * s.ow + ox) * s.oc;
                        const float* f = s.filter.data() + (static_cast<int64_t>(ky) * s.kw + kx) * s.ic * s.oc;
                        for (int32_t i = 0; i < s.ic; ++i) {
                            const float v = in[i];
                            const float* fi = f + static_cast<int64_t>(i) * s.oc;
                            for (int32_t o = 0; o < s.oc; ++o) out[o] += v * fi[o];
                        }
                    }
                }
            }
    // Added after the scatter, once per output pixel and not once per contribution. Pixels that no
    // window reached still get their bias.
    if (b) {
        const float* bias = b->as<float>();
        // The lower bound of 1 avoids dividing by zero when the filter has no output channels.
        const int64_t pixels = ctx.out(0).numel() / std::max(s.oc, 1);
        for (int64_t p = 0; p < pixels; ++p)
            for (int32_t o = 0; o < s.oc; ++o) y[p * s.oc + o] += bias[o];
    }
    applyActivation(s.activation, y, ctx.out(0).numel());
}

}  // namespace quietlume::tflite::kernels
