// Helpers shared by several kernel families.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_context.h"
#include "shape.h"

// Hot loops are built twice, for AVX2 and for the baseline, and the loader picks one
// per machine. The loops vectorise across output channels, so each output still sums
// in the same order and both builds give the same bits.
#if defined(__x86_64__) && defined(__GNUC__)
#define QL_TFLITE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QL_TFLITE_VECTOR_CLONES
#endif

namespace quietlume::tflite {

// Calls f(source_offset) for every element of a row-major walk over `count` per dim,
// where element (i0, i1, ...) reads source offset sum(start[d] + i_d * step[d]) * stride[d].
template <class F>
void forEachStrided(const std::vector<int64_t>& start, const std::vector<int64_t>& step,
                    const std::vector<int64_t>& count, const std::vector<int64_t>& stride, F&& f)
{
    const size_t rank = count.size();
    int64_t total = 1;
    for (int64_t c : count) total *= c;
    if (total <= 0) return;
    if (rank == 0) {
        f(int64_t{0});
        return;
    }
    std::array<int64_t, 8> idx{};
    int64_t base = 0;
    for (size_t d = 0; d < rank; ++d) base += start[d] * stride[d];
    const int64_t inner = count[rank - 1];
    const int64_t inner_step = step[rank - 1] * stride[rank - 1];
    for (int64_t o = 0; o < total; o += inner) {
        for (int64_t j = 0; j < inner; ++j) f(base + j * inner_step);
        for (int d = static_cast<int>(rank) - 2; d >= 0; --d) {
            const auto du = static_cast<size_t>(d);
            ++idx[du];
            base += step[du] * stride[du];
            if (idx[du] < count[du]) break;
            base -= step[du] * stride[du] * count[du];
            idx[du] = 0;
        }
    }
}

std::vector<int64_t> rowMajorStrides(const Shape& shape);

// A strided selection of a tensor, worked out at prepare.
struct StridedWalk {
    std::vector<int64_t> start, step, count, stride;
};

// Copies the elements a strided walk selects into `out`, element by element.
void gatherStrided(const Tensor& in, std::byte* out, const StridedWalk& walk);

// Float copy of a constant weight tensor: float32 as is, int8/uint8 dequantized with its
// per-tensor or per-channel scales. Fails for other types or a non-constant tensor.
std::vector<float> floatWeights(const OpContext& ctx, const Tensor& w);

// Weights [O, rest...] re-laid as [rest..., O], so the kernels' inner loops run over
// contiguous output channels.
std::vector<float> outputChannelsLast(const std::vector<float>& w, int64_t outputs, int64_t per_output);

// y[r, :] = bias + x[r, :] . wt for rows r, with wt laid out [in, out] (bias may be
// null). Four rows share each weight load; every output still sums over `in` in
// order, so blocking and vector width never change the bits.
void gemmRows(const float* x, const float* wt, const float* bias, float* y, int64_t rows, int64_t in, int64_t out);

// Replaces each row of `cols` values by its value after the on-the-fly int8 quantization
// TensorFlow Lite applies to float inputs of int8-weight ("hybrid") ops: asymmetric,
// range widened to include 0, 255 steps, integer zero point.
void fakeQuantizeRows(const float* in, float* out, int64_t rows, int64_t cols);

}  // namespace quietlume::tflite
