/*
 * Generates one small graph per case, together with the bytes to feed it. randomCase() seeds a
 * generator and picks a builder from families() by index; the builder draws shapes and options,
 * adds tensors and operators to the case's writer, and sets the name. Input bytes are recorded in
 * the order the graph inputs are declared, so inputs[i] belongs to graph input i, and a builder
 * that adds an input must keep both in step. Nothing is run here: the case only carries the model,
 * its inputs and the tolerance for comparing results.
 */
#include "random_models.h"

#include "model_files.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

namespace quietlume::tflite::test_support {
namespace {

using Rng = std::mt19937;
using Shape = std::vector<int32_t>;

// Both bounds are included, so picking from a table of seven entries takes 0 and 6.
int uniformInt(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool coin(Rng& rng) { return uniformInt(rng, 0, 1) == 1; }
// An empty shape is a scalar and counts as 1. The int64_t start value also makes the running
// product 64-bit.
int64_t count(const Shape& s) { return std::accumulate(s.begin(), s.end(), int64_t{1}, std::multiplies<>()); }

std::vector<float> floats(Rng& rng, int64_t n, float lo, float hi)
{
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = d(rng);
    return v;
}

template <class T>
std::vector<uint8_t> raw(const std::vector<T>& v)
{
    std::vector<uint8_t> bytes(v.size() * sizeof(T));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// A min_rank of 0 can give an empty shape. Dimensions start at 1, so no tensor drawn from here has
// zero elements.
Shape randomShape(Rng& rng, int min_rank, int max_rank, int max_dim)
{
    Shape s(static_cast<size_t>(uniformInt(rng, min_rank, max_rank)));
    for (int32_t& d : s) d = uniformInt(rng, 1, max_dim);
    return s;
}

// A float input with random values; returns the tensor index.
int floatInput(RandomCase& c, Rng& rng, const std::string& name, const Shape& shape, float lo = -2.0f, float hi = 2.0f)
{
    // The bytes and the graph input are added together, which keeps the two lists in the same
    // order.
    c.inputs.push_back(raw(floats(rng, count(shape), lo, hi)));
    return c.writer.input(name, kTfLiteFloat32, shape);
}

// The shape is given as {}, so builders need not work out the result's dimensions themselves.
int floatOutput(RandomCase& c, const std::string& name)
{
    const int t = c.writer.tensor(name, kTfLiteFloat32, {});
    c.writer.output(t);
    return t;
}

// Weights as float32, float16 behind DEQUANTIZE, or int8 per-channel along `axis`.
int weights(RandomCase& c, Rng& rng, const Shape& shape, int axis, bool allow_int8)
{
    // For the int8 kinds only the element count of these floats is used; the stored values are
    // drawn separately below.
    const std::vector<float> w = floats(rng, count(shape), -1.0f, 1.0f);
    // Depthwise int8 filters only with per-channel scales: LiteRT.js misreads a single scale there.
    int kind = uniformInt(rng, 0, allow_int8 ? 3 : 1);
    // Kinds are 0 for float32, 1 for float16, 2 for int8 with one scale and 3 for int8 with a
    // scale per channel. Axis 3 is what depthwise() passes; the other callers use axis 0.
    if (kind == 2 && axis == 3) kind = 3;
    if (kind == 0) return c.writer.constantF32("w", shape, w);
    if (kind == 1) {
        const int h = c.writer.constantF16("w16", shape, w);
        const int f = c.writer.tensor("w", kTfLiteFloat32, shape);
        c.writer.op(ops::kDequantize, {h}, {f}, Options(), 2);
        return f;
    }
    const bool per_channel = kind == 3;
    const int channels = per_channel ? shape[static_cast<size_t>(axis)] : 1;
    QuantParams q;
    // Scales are 0.004 to 0.020 in steps of 0.004, so the largest weight magnitude is 127 * 0.020
    // = 2.54. A {5, 3, 3, 2} filter with axis 0 gets five of them when per-channel.
    for (int ch = 0; ch < channels; ++ch)
        q.scale.push_back(0.004f + 0.004f * static_cast<float>(uniformInt(rng, 0, 4)));
    q.axis = per_channel ? axis : 0;
    std::vector<int8_t> values(w.size());
    for (auto& v : values) v = static_cast<int8_t>(uniformInt(rng, -127, 127));
    // depthwise() also reads this raised tolerance to learn that an int8 filter was chosen, so it
    // must stay above the default of 1e-5.
    c.tolerance = 1e-3f;  // input quantization may land one step away
    return c.writer.constantI8("w8", shape, values, q);
}

int bias(RandomCase& c, Rng& rng, int channels)
{
    return c.writer.constantF32("b", {channels}, floats(rng, channels, -0.5f, 0.5f));
}

void binary(RandomCase& c, Rng& rng)
{
    // Each row holds an operator and its options type; a 0 means the operator gets no activation
    // option below. The draw that picks a row has to follow the table's length.
    static const int codes[][2] = {{ops::kAdd, 11},
                                   {ops::kSub, 28},
                                   {ops::kMul, 21},
                                   {ops::kDiv, 29},
                                   {ops::kMaximum, 0},
                                   {ops::kMinimum, 0},
                                   {ops::kSquaredDifference, 0}};
    const auto& op = codes[uniformInt(rng, 0, 6)];
    const Shape out = randomShape(rng, 1, 4, 4);
    // Makes a shape that broadcasts to out: it drops some leading dimensions, keeping at least
    // one, and turns about a third of the rest into 1. From {2, 3, 4} it may give {3, 4} and then
    // {1, 4}. The other operand keeps the full shape, so the result has shape out.
    auto operand = [&] {
        Shape s(out.begin() + uniformInt(rng, 0, static_cast<int>(out.size()) - 1), out.end());
        for (int32_t& d : s)
            if (uniformInt(rng, 0, 2) == 0) d = 1;
        return s;
    };
    const int a = floatInput(c, rng, "a", operand());
    const bool div = op[0] == ops::kDiv;
    const int b = floatInput(c, rng, "b", out, div ? 0.5f : -2.0f, 2.0f);
    const int y = floatOutput(c, "y");
    Options options(op[1]);
    if (op[1])
        options.i8(0, static_cast<int8_t>(std::vector<int>{0, 1, 3}[static_cast<size_t>(uniformInt(rng, 0, 2))]));
    // Swapping the operands lets the broadcast one appear on either side.
    c.writer.op(op[0], coin(rng) ? std::vector<int>{a, b} : std::vector<int>{b, a}, {y}, options);
    c.name = "binary_" + std::to_string(op[0]);
}

void unary(RandomCase& c, Rng& rng)
{
    static const int codes[] = {ops::kAbs,   ops::kNeg,   ops::kExp,    ops::kTanh, ops::kLogistic, ops::kRelu,
                                ops::kRelu6, ops::kFloor, ops::kSquare, ops::kSin,  ops::kCos,      ops::kLeakyRelu,
                                ops::kGelu,  ops::kLog,   ops::kSqrt,   ops::kRsqrt};
    const int code = codes[uniformInt(rng, 0, 15)];
    // These three are undefined or infinite at or below zero for at least part of that range, so
    // their inputs start at 0.1 and the outputs stay finite.
    const bool positive = code == ops::kLog || code == ops::kSqrt || code == ops::kRsqrt;
    const int x = floatInput(c, rng, "x", randomShape(rng, 1, 4, 5), positive ? 0.1f : -4.0f, 4.0f);
    const int y = floatOutput(c, "y");
    Options options;
    if (code == ops::kLeakyRelu) options = Options(75).f32(0, 0.1f * static_cast<float>(uniformInt(rng, 1, 5)));
    if (code == ops::kGelu) options = Options(116).boolean(0, coin(rng));
    c.writer.op(code, {x}, {y}, options);
    c.name = "unary_" + std::to_string(code);
}

struct Window {
    int k, stride, dilation;
};

void conv(RandomCase& c, Rng& rng)
{
    const int n = uniformInt(rng, 1, 2), h = uniformInt(rng, 3, 9), w = uniformInt(rng, 3, 9),
              ci = uniformInt(rng, 1, 4);
    const int co = uniformInt(rng, 1, 5), kh = uniformInt(rng, 1, 3), kw = uniformInt(rng, 1, 3);
    const int sh = uniformInt(rng, 1, 2), sw = uniformInt(rng, 1, 3);
    // Dilation is only drawn when both strides are 1, so a case has either a stride or a dilation
    // above 1, not both.
    const int dh = sh == 1 && sw == 1 ? uniformInt(rng, 1, 2) : 1, dw = sh == 1 && sw == 1 ? uniformInt(rng, 1, 2) : 1;
    // VALID only where the dilated window fits.
    const bool same = coin(rng) || (kh - 1) * dh + 1 > h || (kw - 1) * dw + 1 > w;
    const int x = floatInput(c, rng, "x", {n, h, w, ci});
    const int f = weights(c, rng, {co, kh, kw, ci}, 0, true);
    const int y = floatOutput(c, "y");
    // Stride and dilation go into the options width first, the reverse of the height-first order
    // in the tensor shapes.
    c.writer.op(ops::kConv2d, {x, f, bias(c, rng, co)}, {y},
                Options(1)
                    .i8(0, same ? 0 : 1)
                    .i32(1, sw)
                    .i32(2, sh)
                    .i8(3, static_cast<int8_t>(uniformInt(rng, 0, 1)))
                    .i32(4, dw)
                    .i32(5, dh));
    c.name = "conv2d";
}

void depthwise(RandomCase& c, Rng& rng)
{
    const int h = uniformInt(rng, 3, 9), w = uniformInt(rng, 3, 9), ci = uniformInt(rng, 1, 4),
              m = uniformInt(rng, 1, 2);
    const int kh = uniformInt(rng, 1, 3), kw = uniformInt(rng, 1, 3), sh = uniformInt(rng, 1, 2),
              sw = uniformInt(rng, 1, 2);
    const int d = sh == 1 && sw == 1 ? uniformInt(rng, 1, 2) : 1;
    // (kh - 1) * d + 1 is the span of the dilated kernel. Three taps at d = 2 span 5 rows, which
    // do not fit in h = 4, so SAME is forced; with h = 5 the coin decides.
    const bool same = coin(rng) || (kh - 1) * d + 1 > h || (kw - 1) * d + 1 > w;
    const int x = floatInput(c, rng, "x", {1, h, w, ci});
    // int8 filters only with two or more input channels: with one, the reference's hybrid
    // path quantizes its input with a granularity we have not pinned down.
    const int f = weights(c, rng, {1, kh, kw, ci * m}, 3, ci > 1);
    const int y = floatOutput(c, "y");
    // The final argument depends on the features used: 6 for an int8 filter, recognised by the
    // tolerance weights() raised, 2 for a dilated float filter and 1 otherwise. The filter type is
    // tested first, so a dilated int8 filter also gets 6.
    c.writer.op(ops::kDepthwiseConv2d, {x, f, bias(c, rng, ci * m)}, {y},
                Options(2)
                    .i8(0, same ? 0 : 1)
                    .i32(1, sw)
                    .i32(2, sh)
                    .i32(3, m)
                    .i8(4, static_cast<int8_t>(uniformInt(rng, 0, 1) * 3))
                    .i32(5, d)
                    .i32(6, d),
                c.tolerance > 1e-5f ? 6 : (d > 1 ? 2 : 1));
    c.name = "depthwise";
}

void pool(RandomCase& c, Rng& rng)
{
    const bool average = coin(rng);
    const int x = floatInput(c, rng, "x", {1, uniformInt(rng, 3, 8), uniformInt(rng, 3, 8), uniformInt(rng, 1, 3)});
    const int y = floatOutput(c, "y");
    // Strides and window sides are at most 3 while the input is at least 3 high and wide, so the
    // window fits without padding and no check like the one in conv() is needed.
    c.writer.op(average ? ops::kAveragePool2d : ops::kMaxPool2d, {x}, {y},
                Options(5)
                    .i8(0, coin(rng) ? 0 : 1)
                    .i32(1, uniformInt(rng, 1, 3))
                    .i32(2, uniformInt(rng, 1, 3))
                    .i32(3, uniformInt(rng, 1, 3))
                    .i32(4, uniformInt(rng, 1, 3)));
    c.name = average ? "avg_pool" : "max_pool";
}

void fullyConnected(RandomCase& c, Rng& rng)
{
    const int in = uniformInt(rng, 1, 12), out = uniformInt(rng, 1, 8);
    // Zero to two leading dimensions come before the input depth, so x has rank 1 to 3 and its
    // last dimension matches the weights' second.
    Shape xs = randomShape(rng, 0, 2, 3);
    xs.push_back(in);
    const int x = floatInput(c, rng, "x", xs);
    const int w = weights(c, rng, {out, in}, 0, true);
    const int y = floatOutput(c, "y");
    // Half of the cases pass -1, the mark for no bias.
    c.writer.op(ops::kFullyConnected, {x, w, coin(rng) ? bias(c, rng, out) : -1}, {y},
                Options(8).i8(0, static_cast<int8_t>(uniformInt(rng, 0, 1))).boolean(2, coin(rng)));
    c.name = "fully_connected";
}

void batchMatmul(RandomCase& c, Rng& rng)
{
    const int m = uniformInt(rng, 1, 5), k = uniformInt(rng, 1, 6), n = uniformInt(rng, 1, 5);
    const bool adj_x = coin(rng), adj_y = coin(rng);
    const int b = uniformInt(rng, 1, 3);
    // A set flag swaps the last two dimensions, so the product is m by n either way. With m = 2, k
    // = 3 and n = 4, x ends in {2, 3} or, adjoint, {3, 2}, and y in {3, 4} or {4, 3}.
    Shape xs = {b, adj_x ? k : m, adj_x ? m : k};
    Shape ys = {adj_y ? n : k, adj_y ? k : n};
    // y has no batch dimension, a batch of 1 or the same batch as x, and all three broadcast to b.
    if (coin(rng)) ys.insert(ys.begin(), coin(rng) ? 1 : b);
    const int x = floatInput(c, rng, "x", xs);
    const int yv = floatInput(c, rng, "y", ys);
    const int out = floatOutput(c, "out");
    c.writer.op(ops::kBatchMatmul, {x, yv}, {out}, Options(101).boolean(0, adj_x).boolean(1, adj_y));
    c.name = "batch_matmul";
}

void reduce(RandomCase& c, Rng& rng)
{
    static const int codes[] = {ops::kMean, ops::kSum, ops::kReduceMax, ops::kReduceMin, ops::kReduceProd};
    const int code = codes[uniformInt(rng, 0, 4)];
    const Shape s = randomShape(rng, 1, 4, 4);
    // Products use factors from 0.5 to 1.5, so none is zero or negative.
    const int x = floatInput(c, rng, "x", s, code == ops::kReduceProd ? 0.5f : -2.0f, 1.5f);
    std::vector<int32_t> axes;
    // A dimension is listed at most once, either directly or counted from the end: in rank 3,
    // dimension 2 may appear as -1.
    for (int d = 0; d < static_cast<int>(s.size()); ++d)
        if (coin(rng)) axes.push_back(coin(rng) ? d : d - static_cast<int>(s.size()));
    // At least one axis is reduced, even if the coin skipped them all.
    if (axes.empty()) axes.push_back(0);
    const int a = c.writer.constantI32("axes", {static_cast<int32_t>(axes.size())}, axes);
    const int y = floatOutput(c, "y");
    c.writer.op(code, {x, a}, {y}, Options(27).boolean(0, coin(rng)));
    c.name = "reduce_" + std::to_string(code);
}

void transpose(RandomCase& c, Rng& rng)
{
    const Shape s = randomShape(rng, 2, 5, 4);
    std::vector<int32_t> perm(s.size());
    // Shuffling 0 to rank - 1 gives a valid permutation, with each axis exactly once.
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), rng);
    const int x = floatInput(c, rng, "x", s);
    const int p = c.writer.constantI32("perm", {static_cast<int32_t>(perm.size())}, perm);
    const int y = floatOutput(c, "y");
    c.writer.op(ops::kTranspose, {x, p}, {y});
    c.name = "transpose";
}

void stridedSlice(RandomCase& c, Rng& rng)
{
    const Shape s = randomShape(rng, 1, 4, 6);
    const auto rank = static_cast<int32_t>(s.size());
    std::vector<int32_t> begin, end, strides;
    int32_t begin_mask = 0, end_mask = 0, shrink = 0;
    for (int d = 0; d < rank; ++d) {
        const int dim = s[static_cast<size_t>(d)];
        // The stride is 1, 2, -1 or -2; zero would be invalid.
        int stride = uniformInt(rng, 1, 2) * (coin(rng) ? 1 : -1);
        begin.push_back(uniformInt(rng, -dim, dim - 1));
        // The end may lie one past either edge. For dim = 4 it runs from -5 to 4, where 4 stops
        // after the last element and -5 lets a negative stride reach element 0. Begin and end are
        // independent, so a slice can be empty.
        end.push_back(uniformInt(rng, -dim - 1, dim));
        strides.push_back(stride);
        if (uniformInt(rng, 0, 3) == 0) begin_mask |= 1 << d;
        if (uniformInt(rng, 0, 3) == 0) end_mask |= 1 << d;
        if (uniformInt(rng, 0, 5) == 0) {
            shrink |= 1 << d;
            // A shrunk axis takes the single element at begin and disappears from the result, so
            // its random stride is replaced by 1.
            strides.back() = 1;
        }
    }
    // Sometimes one entry becomes "..." and a new axis goes in front.
    int32_t ellipsis = 0, new_axis = 0;
    if (uniformInt(rng, 0, 3) == 0) {
        const int at = uniformInt(rng, 0, rank - 1);
        ellipsis = 1 << at;
        // An entry that stands for "..." cannot also shrink its axis, so that bit is cleared.
        shrink &= ~ellipsis;
    }
    if (uniformInt(rng, 0, 3) == 0) {
        begin.insert(begin.begin(), 0);
        end.insert(end.begin(), 1);
        strides.insert(strides.begin(), 1);
        // Bit i of a mask describes entry i. The new entry in front moves the others up by one, so
        // the masks shift with them: a shrink mask of binary 010 becomes 100. Bit 0 then belongs
        // to the new axis alone.
        begin_mask <<= 1;
        end_mask <<= 1;
        shrink <<= 1;
        ellipsis <<= 1;
        new_axis = 1;
    }
    const auto entries = static_cast<int32_t>(begin.size());
    const int x = floatInput(c, rng, "x", s);
    const int b = c.writer.constantI32("begin", {entries}, begin);
    const int e = c.writer.constantI32("end", {entries}, end);
    const int st = c.writer.constantI32("strides", {entries}, strides);
    const int y = floatOutput(c, "y");
    c.writer.op(ops::kStridedSlice, {x, b, e, st}, {y},
                Options(32).i32(0, begin_mask).i32(1, end_mask).i32(2, ellipsis).i32(3, new_axis).i32(4, shrink),
                ellipsis || new_axis ? 4 : 1);
    c.name = "strided_slice";
}

void softmaxFamily(RandomCase& c, Rng& rng)
{
    const int which = uniformInt(rng, 0, 2);
    const int x = floatInput(c, rng, "x", randomShape(rng, 1, 3, 6), -3.0f, 3.0f);
    const int y = floatOutput(c, "y");
    if (which == 0)
        c.writer.op(ops::kSoftmax, {x}, {y}, Options(9).f32(0, 0.5f * static_cast<float>(uniformInt(rng, 1, 4))));
    if (which == 1) c.writer.op(ops::kLogSoftmax, {x}, {y}, Options(36));
    if (which == 2) c.writer.op(ops::kL2Normalization, {x}, {y}, Options(12));
    c.name = "softmax_family";
}

void padding(RandomCase& c, Rng& rng)
{
    const Shape s = randomShape(rng, 1, 4, 4);
    const bool mirror = coin(rng), symmetric = coin(rng);
    std::vector<int32_t> pads;
    for (int32_t d : s) {
        // Reflecting leaves out the edge element, so a dimension of d can supply d - 1 values;
        // symmetric mode repeats the edge and can supply d. With d = 1, reflect padding can only
        // be 0. Plain padding has no such limit and uses up to 3.
        const int limit = mirror ? (symmetric ? d : d - 1) : 3;
        pads.push_back(uniformInt(rng, 0, limit));
        pads.push_back(uniformInt(rng, 0, limit));
    }
    const int x = floatInput(c, rng, "x", s);
    const int p = c.writer.constantI32("pads", {static_cast<int32_t>(s.size()), 2}, pads);
    const int y = floatOutput(c, "y");
    if (mirror)
        c.writer.op(ops::kMirrorPad, {x, p}, {y}, Options(77).i8(0, symmetric ? 1 : 0));
    else
        c.writer.op(ops::kPad, {x, p}, {y}, Options(22));
    c.name = mirror ? "mirror_pad" : "pad";
}

void resize(RandomCase& c, Rng& rng)
{
    const bool bilinear = coin(rng);
    // One draw selects the mode, so the two flags are never set together.
    const int mode = uniformInt(rng, 0, 2);  // none, align_corners, half_pixel_centers
    const int x = floatInput(c, rng, "x", {1, uniformInt(rng, 2, 6), uniformInt(rng, 2, 6), uniformInt(rng, 1, 3)});
    // Targets of 1 to 12 against inputs of 2 to 6 cover both shrinking and enlarging.
    const int size = c.writer.constantI32("size", {2}, {uniformInt(rng, 1, 12), uniformInt(rng, 1, 12)});
    const int y = floatOutput(c, "y");
    if (bilinear)
        c.writer.op(ops::kResizeBilinear, {x, size}, {y}, Options(15).boolean(2, mode == 1).boolean(3, mode == 2),
                    mode == 2 ? 3 : 1);
    else
        c.writer.op(97, {x, size}, {y}, Options(74).boolean(0, mode == 1).boolean(1, mode == 2), mode ? 3 : 1);
    c.name = bilinear ? "resize_bilinear" : "resize_nearest";
}

void gatherConcat(RandomCase& c, Rng& rng)
{
    const Shape s = randomShape(rng, 1, 3, 5);
    const int x = floatInput(c, rng, "x", s);
    const int axis = uniformInt(rng, 0, static_cast<int>(s.size()) - 1);
    std::vector<int32_t> idx(static_cast<size_t>(uniformInt(rng, 1, 6)));
    // Indices stay inside the gathered axis but may repeat.
    for (int32_t& i : idx) i = uniformInt(rng, 0, s[static_cast<size_t>(axis)] - 1);
    const int ids = c.writer.constantI32("ids", {static_cast<int32_t>(idx.size())}, idx);
    const int g = c.writer.tensor("g", kTfLiteFloat32, {});
    c.writer.op(ops::kGather, {x, ids}, {g}, Options(23).i32(0, axis));
    const int y = floatOutput(c, "y");
    // The gathered tensor is used three times as input, so 4 indices give 12 entries along the
    // axis. The axis is written either directly or counted from the end; both name the same one.
    c.writer.op(ops::kConcatenation, {g, g, g}, {y},
                Options(10).i32(0, coin(rng) ? axis : axis - static_cast<int>(s.size())));
    c.name = "gather_concat";
}

void cumsumArg(RandomCase& c, Rng& rng)
{
    const Shape s = randomShape(rng, 1, 3, 5);
    const int x = floatInput(c, rng, "x", s);
    const int axis = uniformInt(rng, 0, static_cast<int>(s.size()) - 1);
    const int a = c.writer.constantI32("axis", {}, {axis});
    const int y = floatOutput(c, "y");
    c.writer.op(ops::kCumsum, {x, a}, {y}, Options(102).boolean(0, coin(rng)).boolean(1, coin(rng)));
    // The same axis is stored twice, as a scalar for CUMSUM and as a one-element vector for the
    // arg operator.
    const int a1 = c.writer.constantI32("axis1", {1}, {axis});
    const int arg = c.writer.tensor("arg", kTfLiteInt32, {});
    const bool is_max = coin(rng);
    c.writer.op(is_max ? ops::kArgMax : ops::kArgMin, {x, a1}, {arg}, Options(is_max ? 40 : 57).i8(0, 2));
    c.writer.output(arg);
    c.name = "cumsum_argminmax";
}

void controlFlow(RandomCase& c, Rng& rng)
{
    if (coin(rng)) {
        // This replaces the whole writer, so the inputs must follow that model's declarations: i
        // first, then the six floats of x. A start of 4 with limit 0 skips the body, while -2 with
        // limit 6 runs it eight times.
        c.writer = whileLoopModel(uniformInt(rng, 0, 6));
        c.inputs.push_back(raw(std::vector<int32_t>{uniformInt(rng, -2, 4)}));
        c.inputs.push_back(raw(floats(rng, 6, -2.0f, 2.0f)));
        c.name = "while";
        return;
    }
    // The reference takes no bool inputs, so the condition is computed in the graph.
    ModelWriter& w = c.writer;
    const int a = floatInput(c, rng, "a", {1});
    const int b = floatInput(c, rng, "b", {1});
    const int x = floatInput(c, rng, "x", {4});
    const int cond = w.tensor("cond", kTfLiteBool, {1});
    w.op(ops::kLess, {a, b}, {cond});
    const int y = w.tensor("y", kTfLiteFloat32, {4});
    // Subgraph 1 runs when a < b and subgraph 2 otherwise. They apply different functions, tanh
    // and exp, so taking the wrong branch changes the output.
    w.op(ops::kIf, {cond, x}, {y}, Options(92).i32(0, 1).i32(1, 2));
    w.output(y);
    w.subgraph();
    const int tx = w.input("x", kTfLiteFloat32, {4});
    const int ty = w.tensor("y", kTfLiteFloat32, {4});
    w.op(ops::kTanh, {tx}, {ty});
    w.output(ty);
    w.subgraph();
    const int ex = w.input("x", kTfLiteFloat32, {4});
    const int ey = w.tensor("y", kTfLiteFloat32, {4});
    w.op(ops::kExp, {ex}, {ey});
    w.output(ey);
    w.useSubgraph(0);
    c.name = "if";
}

// The position in this list decides which indices reach a builder, so adding, removing or
// reordering entries changes the cases an existing seed produces.
const std::vector<std::function<void(RandomCase&, Rng&)>>& families()
{
    static const std::vector<std::function<void(RandomCase&, Rng&)>> list = {
        binary,    unary,        conv,          depthwise, pool,   fullyConnected, batchMatmul, reduce,
        transpose, stridedSlice, softmaxFamily, padding,   resize, gatherConcat,   cumsumArg,   controlFlow};
    return list;
}

}  // namespace

int randomFamilyCount() { return static_cast<int>(families().size()); }

RandomCase randomCase(uint32_t seed, int index)
{
    // Each case has its own generator, so one can be rebuilt from seed and index without
    // generating those before it. The arithmetic is unsigned and wraps on overflow.
    Rng rng(seed * 7919u + static_cast<uint32_t>(index));
    RandomCase c;
    // With 16 families, index 18 picks entry 2, conv. The index must not be negative, since its
    // remainder would turn into a huge subscript.
    families()[static_cast<size_t>(index % randomFamilyCount())](c, rng);
    // The prefix is added after the builder has run, because the builder assigns the name; index
    // 18 gives "18_conv2d".
    c.name = std::to_string(index) + "_" + c.name;
    return c;
}

}  // namespace quietlume::tflite::test_support
