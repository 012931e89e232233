// FULLY_CONNECTED and BATCH_MATMUL. Constant float weights are re-laid once so the
// inner loop runs over contiguous outputs; int8 weights take TensorFlow Lite's hybrid
// path (the float input is quantized on the fly, one set of parameters per row).
#include <algorithm>
#include <cstring>

#include "broadcast.h"
#include "kernels.h"
#include "util.h"

namespace quietlume::tflite::kernels {
namespace {

// Multiplies float matrices by a constant or runtime right-hand side. The prepare functions check
// shapes and types, fix the output shape, request scratch memory and store the dimensions in the
// op state; the eval functions rely on that state and do not check again, so prepare has to run
// first. Int8 right-hand sides are expanded to floats during prepare, which leaves eval with float
// arithmetic throughout. Fully connected flattens its input into rows of the weights' input width,
// while the batched product broadcasts the leading dimensions and multiplies one pair of matrices
// at a time.
struct FcState : OpState {
    std::vector<float> weights_t;  // [in, out] when the weights are constant
    int64_t in = 0, out = 0, rows = 0;
    bool hybrid = false;
    Activation activation = Activation::None;
};

}  // namespace

void prepareFullyConnected(OpContext& ctx)
{
    ctx.expectInputs(2, 3);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const Tensor& w = ctx.in(1);
    ctx.expectType(x, {kTfLiteFloat32}, "the input");
    ctx.expectType(w, {kTfLiteFloat32, kTfLiteInt8}, "the weights");
    if (w.rank() != 2) ctx.fail("weights must be [out, in], found " + shapeText(w.shape));
    if (ctx.options().i8(1, 0) != 0) ctx.fail("shuffled weight formats are not supported");
    auto& s = ctx.makeState<FcState>();
    s.out = w.shape[0];
    s.in = w.shape[1];
    // The test for a positive width comes first because the modulo would otherwise divide by zero.
    if (s.in <= 0 || x.numel() % s.in != 0)
        ctx.fail("input " + shapeText(x.shape) + " does not fit weights " + shapeText(w.shape));
    // The input's own dimensions don't matter here, only its element count: [2, 3, 4] against
    // weights with in = 4 gives 24 / 4 = 6 rows.
    s.rows = x.numel() / s.in;
    if (const Tensor* b = ctx.optionalIn(2)) {
        ctx.expectType(*b, {kTfLiteFloat32}, "the bias");
        if (b->numel() != s.out)
            ctx.fail("bias " + shapeText(b->shape) + " does not match " + std::to_string(s.out) + " outputs");
    }
    s.activation = activationOption(ctx, 0);
    s.hybrid = w.type == kTfLiteInt8;
    if (w.is_static) {
        // Turns [out, in] into [in, out]. With out = 2 and in = 3, the weight for output 1 and
        // input 0 moves from index 3 to index 1, next to output 0's weight for the same input.
        s.weights_t = outputChannelsLast(floatWeights(ctx, w), s.out, s.in);
        ctx.markCopied(1);
    } else if (s.hybrid) {
        // Eval's fallback loop reads input 1 directly as floats, so int8 weights have to be
        // expanded here, where their values are already known.
        ctx.fail("int8 weights must be constant");
    }
    // Room for a float copy of the whole input, which eval fills with the quantized values and
    // multiplies in place of the original.
    if (s.hybrid) ctx.scratch_bytes = static_cast<size_t>(x.numel()) * sizeof(float);
    Shape out;
    if (ctx.options().flag(2, false)) {
        // Stricter than the divisibility test above: input [2, 6] with in = 4 passes that one as
        // three rows, but its last dimension can't be swapped for the output count.
        if (x.rank() < 1 || x.shape.back() != s.in)
            ctx.fail("keep_num_dims needs the last input dim to equal " + std::to_string(s.in));
        out = x.shape;
        out.back() = static_cast<int32_t>(s.out);
    } else {
        out = {static_cast<int32_t>(s.rows), static_cast<int32_t>(s.out)};
    }
    ctx.setOutput(0, kTfLiteFloat32, std::move(out));
}

void evalFullyConnected(OpContext& ctx)
{
    const auto& s = ctx.state<FcState>();
    const float* x = ctx.in(0).as<float>();
    const Tensor* b = ctx.optionalIn(2);
    const float* bias = b ? b->as<float>() : nullptr;
    float* y = ctx.out(0).as<float>();
    if (s.hybrid) {
        float* xq = reinterpret_cast<float*>(ctx.scratch);
        fakeQuantizeRows(x, xq, s.rows, s.in);
        x = xq;
    }
    // Empty weights_t normally means the weights arrive at run time. It is also empty when there
    // are no outputs, and the second condition keeps that case out of the fallback loop.
    if (!s.weights_t.empty() || s.in * s.out == 0) {
        gemmRows(x, s.weights_t.data(), bias, y, s.rows, s.in, s.out);
    } else {
        const float* w = ctx.in(1).as<float>();
        for (int64_t r = 0; r < s.rows; ++r)
            for (int64_t o = 0; o < s.out; ++o) {
                float acc = bias ? bias[o] : 0.0f;
                // Runtime weights keep their [out, in] layout, so each output is a dot product
                // over one contiguous weight row.
                for (int64_t k = 0; k < s.in; ++k) acc += x[r * s.in + k] * w[o * s.in + k];
                y[r * s.out + o] = acc;
            }
    }
    applyActivation(s.activation, y, ctx.out(0).numel());
}

namespace {

struct BmmState : OpState {
    BroadcastPlan<2> batches;
    int64_t m = 0, k = 0, n = 0;
    bool adj_x = false, adj_y = false, hybrid = false;
    std::vector<float> y_weights;  // dequantized constant int8 right-hand side
    size_t x_scratch = 0;          // floats of scratch for the quantized left side
};

}  // namespace

void prepareBatchMatmul(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const Tensor& y = ctx.in(1);
    ctx.expectType(x, {kTfLiteFloat32}, "the left operand");
    ctx.expectType(y, {kTfLiteFloat32, kTfLiteInt8}, "the right operand");
    if (x.rank() < 2 || y.rank() < 2) ctx.fail("operands need at least two dimensions");
    auto& s = ctx.makeState<BmmState>();
    s.adj_x = ctx.options().flag(0, false);
    s.adj_y = ctx.options().flag(1, false);
    const auto xr = static_cast<size_t>(x.rank()), yr = static_cast<size_t>(y.rank());
    // With adj_x the stored matrix is [K, M] and the two sizes swap roles: a left operand [5, 2,
    // 3] gives m = 3 and k = 2. The right operand is stored [K, N], or [N, K] with adj_y.
    s.m = s.adj_x ? x.shape[xr - 1] : x.shape[xr - 2];
    s.k = s.adj_x ? x.shape[xr - 2] : x.shape[xr - 1];
    const int64_t ky = s.adj_y ? y.shape[yr - 1] : y.shape[yr - 2];
    s.n = s.adj_y ? y.shape[yr - 2] : y.shape[yr - 1];
    if (s.k != ky) ctx.fail("inner dimensions differ: " + shapeText(x.shape) + " x " + shapeText(y.shape));
    // Everything before the last two dimensions is batch shape; a plain matrix has an empty one.
    const Shape xb(x.shape.begin(), x.shape.end() - 2), yb(y.shape.begin(), y.shape.end() - 2);
    if (!s.batches.init({&xb, &yb}))
        ctx.fail("batch dims " + shapeText(xb) + " and " + shapeText(yb) + " do not broadcast");
    if (y.type == kTfLiteInt8) {
        s.hybrid = true;
        s.y_weights = floatWeights(ctx, y);
        ctx.markCopied(1);
        // Doubles as the offset of the transposed right side in scratch. It stays 0 for a float
        // right operand, so the transpose then starts at the beginning.
        s.x_scratch = static_cast<size_t>(x.numel());
    }
    // A transposed right side is first laid out [K, N], so the inner loop runs over
    // contiguous outputs.
    ctx.scratch_bytes = (s.x_scratch + (s.adj_y ? static_cast<size_t>(s.k * s.n) : 0)) * sizeof(float);
    Shape out = s.batches.out;
    out.push_back(static_cast<int32_t>(s.m));
    out.push_back(static_cast<int32_t>(s.n));
    ctx.setOutput(0, kTfLiteFloat32, std::move(out));
}

QL_TFLITE_VECTOR_CLONES void evalBatchMatmul(OpContext& ctx)
{
    const auto& s = ctx.state<BmmState>();
    const float* x = ctx.in(0).as<float>();
    const float* y = s.hybrid ? s.y_weights.data() : ctx.in(1).as<float>();
    float* out = ctx.out(0).as<float>();
    const int64_t m = s.m, k = s.k, n = s.n;
    if (s.hybrid) {
        // One set of quantization parameters per row of the left operand as it is multiplied.
        float* xq = reinterpret_cast<float*>(ctx.scratch);
        const int64_t cols = s.adj_x ? 1 : k;
        if (s.adj_x)
            std::memcpy(xq, x, static_cast<size_t>(ctx.in(0).numel()) * sizeof(float));
        else
            fakeQuantizeRows(x, xq, ctx.in(0).numel() / cols, cols);
        x = xq;
    }
    // The offsets count whole matrices, hence the scaling by matrix size. That size is m * k or k
    // * n whether or not the operand is stored transposed.
    s.batches.forEach([&](int64_t b, const std::array<int64_t, 2>& off) {
        const float* xb = x + off[0] * m * k;
        const float* yb = y + off[1] * k * n;
        float* ob = out + b * m * n;
        if (s.adj_y) {
            // One buffer of k * n floats is refilled for every batch, so the batches must run one
            // after another.
            float* yt = reinterpret_cast<float*>(ctx.scratch) + s.x_scratch;
            for (int64_t j = 0; j < n; ++j)
                for (int64_t p = 0; p < k; ++p) yt[p * n + j] = yb[j * k + p];
            yb = yt;
        }
        if (!s.adj_x) {
            gemmRows(xb, yb, nullptr, ob, m, k, n);
            return;
        }
        // The left matrix is stored [K, M], so element (i, p) lies at p * m + i. Rather than
        // transposing it, this picks one value at a time and adds its multiple of a right-hand row
        // to the output row, which has to start at zero.
        for (int64_t i = 0; i < m; ++i) {
            float* row = ob + i * n;
            std::fill(row, row + n, 0.0f);
            for (int64_t p = 0; p < k; ++p) {
                const float xv = xb[p * m + i];
                const float* yp = yb + p * n;
                for (int64_t j = 0; j < n; ++j) row[j] += xv * yp[j];
            }
        }
    });
}

}  // namespace quietlume::tflite::kernels
