// Normalisations along the last axis: SOFTMAX, LOG_SOFTMAX, L2_NORMALIZATION.
#include <algorithm>
#include <cmath>

#include "kernels.h"

namespace quietlume::tflite::kernels {
namespace {

constexpr int kLogSoftmax = 50;

// One state type serves both kernels: evalSoftmax reads beta and evalL2Norm reads activation.
struct NormState : OpState {
    float beta = 1.0f;
    Activation activation = Activation::None;
};

void prepareLastAxis(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    ctx.expectType(x, {kTfLiteFloat32}, "the input");
    // Both evals call shape.back(), which is undefined on an empty shape.
    if (x.rank() < 1) ctx.fail("the input must have at least one dimension");
    ctx.setOutput(0, kTfLiteFloat32, x.shape);
}

}  // namespace

void prepareSoftmax(OpContext& ctx)
{
    prepareLastAxis(ctx);
    auto& s = ctx.makeState<NormState>();
    // A missing table keeps the schema default of 0, as TensorFlow Lite's parser does.
    if (ctx.op().code != kLogSoftmax) s.beta = ctx.options().f32(0, 0.0f);
}

void evalSoftmax(OpContext& ctx)
{
    const Tensor& in = ctx.in(0);
    const int64_t cols = in.shape.back();
    // With empty rows this avoids a division by zero, and the loop that dereferences max_element
    // is skipped.
    const int64_t rows = cols ? in.numel() / cols : 0;
    const float beta = ctx.state<NormState>().beta;
    const bool log = ctx.op().code == kLogSoftmax;
    for (int64_t r = 0; r < rows; ++r) {
        const float* x = in.as<float>() + r * cols;
        float* y = ctx.out(0).as<float>() + r * cols;
        // Subtracting the row's maximum keeps exp from overflowing without changing the result.
        // For [1000, 1001] and beta 1 the exponents become -1 and 0, giving about 0.27 and 0.73,
        // while exp(1000) would be infinite in float.
        const float mx = *std::max_element(x, x + cols);
        float sum = 0.0f;
        if (log) {
            for (int64_t k = 0; k < cols; ++k) sum += std::exp(x[k] - mx);
            // The largest entry contributes exp(0) = 1, so for finite input the sum is at least 1
            // and its logarithm is not negative. This branch does not use beta.
            const float lse = std::log(sum);
            for (int64_t k = 0; k < cols; ++k) y[k] = x[k] - mx - lse;
        } else {
            for (int64_t k = 0; k < cols; ++k) {
                // Masked entries (-1e9) underflow to 0 anyway; skipping exp's slow underflow
                // path for them matters in attention.
                const float d = beta * (x[k] - mx);
                sum += (y[k] = d < -104.0f ? 0.0f : std::exp(d));
            }
            const float inv = 1.0f / sum;
            for (int64_t k = 0; k < cols; ++k) y[k] *= inv;
        }
    }
}

void prepareL2Norm(OpContext& ctx)
{
    prepareLastAxis(ctx);
    ctx.makeState<NormState>().activation = activationOption(ctx, 0);
}

// Scales each row to unit length: [3, 4] has sum 25 and becomes [0.6, 0.8]. Rows whose squared sum
// is under 1e-12 are multiplied by 1e6 instead, so they stay shorter than 1.
void evalL2Norm(OpContext& ctx)
{
    const Tensor& in = ctx.in(0);
    const int64_t cols = in.shape.back();
    const int64_t rows = cols ? in.numel() / cols : 0;
    for (int64_t r = 0; r < rows; ++r) {
        const float* x = in.as<float>() + r * cols;
        float* y = ctx.out(0).as<float>() + r * cols;
        float sum = 0.0f;
        for (int64_t k = 0; k < cols; ++k) sum += x[k] * x[k];
        // A zero row stays zero instead of turning into NaN.
        const float inv = 1.0f / std::sqrt(std::max(sum, 1e-12f));
        for (int64_t k = 0; k < cols; ++k) y[k] = x[k] * inv;
    }
    // Runs once over the whole output, after normalisation, because a clamp applied earlier would
    // change the lengths.
    applyActivation(ctx.state<NormState>().activation, ctx.out(0).as<float>(), ctx.out(0).numel());
}

}  // namespace quietlume::tflite::kernels
