/*
 * Supplies the shared groundwork for kernels: walking tensors by stride, preparing weights and
 * multiplying matrices. rowMajorStrides yields the strides that a StridedWalk carries, and
 * gatherStrided follows such a walk to pack the chosen elements into a dense buffer. On the weight
 * side, floatWeights turns constants into floats, and outputChannelsLast can reorder them into the
 * layout gemmRows reads. fakeQuantizeRows stands apart and rounds each row to 256 levels. No state
 * is kept between calls.
 */
#include "util.h"

#include <algorithm>
#include <cmath>

namespace quietlume::tflite {

// Works from the last dimension backwards, so [2, 3, 4] gives [12, 4, 1]. An empty shape gives an
// empty result.
std::vector<int64_t> rowMajorStrides(const Shape& shape)
{
    std::vector<int64_t> strides(shape.size(), 1);
    for (int d = static_cast<int>(shape.size()) - 2; d >= 0; --d)
        strides[static_cast<size_t>(d)] = strides[static_cast<size_t>(d) + 1] * shape[static_cast<size_t>(d) + 1];
    return strides;
}

// Copies by element width, not by type, because moving a value needs just its bits. The
// destination must have room for the product of the walk's counts.
void gatherStrided(const Tensor& in, std::byte* dst, const StridedWalk& walk)
{
    const size_t size = elementSize(in.type);
    const std::byte* src = in.data;
    auto copy = [&](auto tag) {
        using T = decltype(tag);
        T* d = reinterpret_cast<T*>(dst);
        const T* s = reinterpret_cast<const T*>(src);
        forEachStrided(walk.start, walk.step, walk.count, walk.stride, [&](int64_t off) { *d++ = s[off]; });
    };
    switch (size) {
        case 1: copy(uint8_t{}); break;
        case 2: copy(uint16_t{}); break;
        case 4: copy(uint32_t{}); break;
        default: copy(uint64_t{}); break;
    }
}

std::vector<float> floatWeights(const OpContext& ctx, const Tensor& w)
{
    if (!w.is_static) ctx.fail("weights '" + w.name + "' must be constant");
    const auto n = static_cast<size_t>(w.numel());
    std::vector<float> values(n);
    if (w.type == kTfLiteFloat32) {
        std::memcpy(values.data(), w.data, n * sizeof(float));
        return values;
    }
    if (w.type != kTfLiteInt8 && w.type != kTfLiteUInt8)
        ctx.fail("weights '" + w.name + "' have type " + typeName(w.type) + ", expected float32 or int8");
    if (!w.quant.present()) ctx.fail("int8 weights '" + w.name + "' have no scale");
    const size_t channels = w.quant.scale.size();
    const int axis = channels > 1 ? w.quant.axis : 0;
    const int64_t inner = channels > 1 ? product(w.shape, axis + 1, w.rank()) : 1;
    for (size_t i = 0; i < n; ++i) {
        // Finds the channel of a flat index. For shape [2, 3] quantized along axis 0, inner is 3,
        // so element 4 belongs to channel 4 / 3 = 1. The modulo matters when dimensions precede
        // the axis.
        const size_t c =
            channels > 1 ? static_cast<size_t>((static_cast<int64_t>(i) / inner) % static_cast<int64_t>(channels)) : 0;
        const int64_t zp = w.quant.zero_point.empty() ? 0 : w.quant.zero_point[c];
        const int64_t q = w.type == kTfLiteInt8 ? w.as<int8_t>()[i] : w.as<uint8_t>()[i];
        values[i] = w.quant.scale[c] * static_cast<float>(q - zp);
    }
    return values;
}

// Transposes [outputs, per_output]: two outputs a and b with three weights each go from a0 a1 a2
// b0 b1 b2 to a0 b0 a1 b1 a2 b2.
std::vector<float> outputChannelsLast(const std::vector<float>& w, int64_t outputs, int64_t per_output)
{
    std::vector<float> t(w.size());
    for (int64_t o = 0; o < outputs; ++o)
        for (int64_t k = 0; k < per_output; ++k)
            t[static_cast<size_t>(k * outputs + o)] = w[static_cast<size_t>(o * per_output + k)];
    return t;
}

namespace {

void startRow(const float* bias, float* y, int64_t out)
{
    if (bias)
        std::memcpy(y, bias, static_cast<size_t>(out) * sizeof(float));
    else
        std::fill(y, y + out, 0.0f);
}

}  // namespace

// Computes y = x * wt + bias, with wt laid out as [in, out]. The innermost loop then runs over
// adjacent outputs and vectorizes well. The restrict qualifiers promise that y overlaps neither
// the weights nor the other rows.
QL_TFLITE_VECTOR_CLONES void gemmRows(const float* x, const float* wt, const float* bias, float* y, int64_t rows,
                                      int64_t in, int64_t out)
{
    int64_t r = 0;
    // Four rows share each load of a weight. With 10 rows, two blocks run here and the last 2 go
    // through the loop below.
    for (; r + 4 <= rows; r += 4) {
        float* __restrict y0 = y + r * out;
        float* __restrict y1 = y0 + out;
        float* __restrict y2 = y1 + out;
        float* __restrict y3 = y2 + out;
        for (float* row : {y0, y1, y2, y3}) startRow(bias, row, out);
        const float* x0 = x + r * in;
        for (int64_t k = 0; k < in; ++k) {
            const float a0 = x0[k], a1 = x0[in + k], a2 = x0[2 * in + k], a3 = x0[3 * in + k];
            const float* __restrict wk = wt + k * out;
            for (int64_t o = 0; o < out; ++o) {
                const float w = wk[o];
                y0[o] += a0 * w;
                y1[o] += a1 * w;
                y2[o] += a2 * w;
                y3[o] += a3 * w;
            }
        }
    }
    for (; r < rows; ++r) {
        float* __restrict yr = y + r * out;
        startRow(bias, yr, out);
        const float* xr = x + r * in;
        for (int64_t k = 0; k < in; ++k) {
            const float xv = xr[k];
            const float* __restrict wk = wt + k * out;
            for (int64_t o = 0; o < out; ++o) yr[o] += xv * wk[o];
        }
    }
}

void fakeQuantizeRows(const float* in, float* out, int64_t rows, int64_t cols)
{
    for (int64_t r = 0; r < rows; ++r) {
        const float* x = in + r * cols;
        float* y = out + r * cols;
        // Starting both bounds at 0 keeps zero inside the range, so that it survives the round
        // trip exactly.
        float lo = 0.0f, hi = 0.0f;
        for (int64_t k = 0; k < cols; ++k) {
            lo = std::min(lo, x[k]);
            hi = std::max(hi, x[k]);
        }
        // A row without spread, such as all zeros, would divide by zero below.
        if (!(hi > lo)) {
            std::fill(y, y + cols, 0.0f);
            continue;
        }
        const float scale = (hi - lo) / 255.0f;
        const float inv = 255.0f / (hi - lo);
        // For a row spanning -1 to 3, inv is 63.75 and the zero point rounds from -64.25 to -64.
        // The value 3 then maps to 191 - 64 = 127 and comes back as 191 * 4 / 255, about 2.996.
        const float zero_point = std::clamp(std::nearbyint(-128.0f - lo * inv), -128.0f, 127.0f);
        for (int64_t k = 0; k < cols; ++k) {
            const float q = std::clamp(std::nearbyint(x[k] * inv) + zero_point, -128.0f, 127.0f);
            y[k] = (q - zero_point) * scale;
        }
    }
}

}  // namespace quietlume::tflite
