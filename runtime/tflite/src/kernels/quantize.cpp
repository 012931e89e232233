// DEQUANTIZE of float16 and int8/uint8 tensors. With a constant input (the usual case:
// weights) the interpreter runs it once at AllocateTensors.
#include "kernels.h"
#include "util.h"

namespace quietlume::tflite::kernels {

void prepareDequantize(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    ctx.expectType(x, {kTfLiteFloat16, kTfLiteInt8, kTfLiteUInt8}, "the input");
    if (x.type != kTfLiteFloat16 && !x.quant.present()) ctx.fail("int8 input '" + x.name + "' has no scale");
    if (x.type != kTfLiteFloat16 && !x.is_static)
        ctx.fail("quantized activations (full-integer models) are not supported");
    ctx.setOutput(0, kTfLiteFloat32, x.shape);
}

void evalDequantize(OpContext& ctx)
{
    const Tensor& x = ctx.in(0);
    float* y = ctx.out(0).as<float>();
    const int64_t n = x.numel();
    if (x.type == kTfLiteFloat16) {
        const auto* h = x.as<uint16_t>();
        for (int64_t i = 0; i < n; ++i) y[i] = halfToFloat(h[i]);
        return;
    }
    const std::vector<float> values = floatWeights(ctx, x);
    std::copy(values.begin(), values.end(), y);
}

}  // namespace quietlume::tflite::kernels
