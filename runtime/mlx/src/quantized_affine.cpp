// Kernels over affine-quantized weights kept in their packed form.
#include "quantized_affine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "float_dot.h"
#include "qlmlx/thread_pool.h"
#include "quantized_affine_kernels.h"

namespace qlmlx::detail {
namespace {

// Products below this many multiply-adds stay on the calling thread. The
// projections of a frame are small: 512 x 512 for one row (2^18, four per
// temporal layer) takes one thread about 15 us, 256 x 256 for three rows
// (2^17.6, four per depth layer) about 15 us. A thread joins a loop for a
// microsecond or two when the pool's workers are awake, and they are between
// the back-to-back products of a frame, so shares of about 1 us (2^14) pay.
constexpr int64_t kParallelMacs = int64_t(1) << 15;
// Each thread's share is at least this much work.
constexpr int64_t kMacsPerThread = int64_t(1) << 14;
// Columns are handed out in fixed blocks, a multiple of every loop's tile, so
// the tiles, and with them the bits, never depend on the thread count: the
// transposed layout's loops tile by 4 columns, the plain layout's by 64.
constexpr int64_t kTransposedColumnBlock = 8;
constexpr int64_t kPlainColumnBlock = 64;

bool use_vector_loops(AffineKernels kernels, const AffineWeights& w)
{
    return kernels != AffineKernels::portable && w.group % 8 == 0 && cpu_has_avx2_fma();
}

// The plain layout's products, split by blocks of output columns.
void run_plain_columns(QmmColumns columns, const QmmArgs& a, int64_t N, int64_t K)
{
    if (a.rows * N * K < kParallelMacs || N <= kPlainColumnBlock) return columns(a, 0, N);
    const int64_t blocks = (N + kPlainColumnBlock - 1) / kPlainColumnBlock;
    const int64_t grain = std::max<int64_t>(1, kMacsPerThread / (a.rows * K * kPlainColumnBlock));
    ThreadPool::shared().parallel_for(blocks, grain, [&](int64_t b0, int64_t b1) {
        columns(a, b0 * kPlainColumnBlock, std::min(N, b1 * kPlainColumnBlock));
    });
}

int64_t transposed_blocks(const AffineWeights& w)
{
    return (w.rows + kTransposedColumnBlock - 1) / kTransposedColumnBlock;
}

// MLX's affine rule: the scale spans the group's range and is nudged so that the
// larger-magnitude edge is represented exactly.
void affine_quantize_group_impl(const float* w, int group, int bits, uint32_t* packed, float& scale_out,
                                float& bias_out)
{
    const float n_bins = float((1 << bits) - 1);
    const float eps = 1e-7f;
    float w_min = w[0], w_max = w[0];
    for (int j = 1; j < group; ++j) {
        w_min = std::min(w_min, w[j]);
        w_max = std::max(w_max, w[j]);
    }
    const bool min_is_edge = std::abs(w_min) > std::abs(w_max);
    float scale = std::max((w_max - w_min) / n_bins, eps);
    scale = min_is_edge ? scale : -scale;
    const float edge = min_is_edge ? w_min : w_max;
    const float q0 = std::rint(edge / scale);
    float bias = 0;
    if (q0 != 0) {
        scale = edge / q0;
        bias = edge;
    }
    for (int j = 0; j < group; ++j) {
        const float qv = std::min(std::max(std::rint((w[j] - bias) / scale), 0.0f), n_bins);
        const int64_t bit = int64_t(j) * bits;
        const uint64_t v = uint64_t(qv) << (bit % 32);
        packed[bit / 32] |= uint32_t(v);
        if (bit % 32 + bits > 32) packed[bit / 32 + 1] |= uint32_t(v >> 32);
    }
    scale_out = scale;
    bias_out = bias;
}

}  // namespace

bool affine_vector_kernels_available() { return cpu_has_avx2_fma(); }

bool affine_avx512_kernels_available() { return cpu_has_avx512(); }

void affine_dequantize(const AffineWeights& w, float* out) { affine_dequantize_on(AffineKernels::best, w, out); }

namespace {

void dequantize_with(DequantizeRows rows, const AffineWeights& w, float* out)
{
    const int64_t grain = std::max<int64_t>(16, kParallelMacs / std::max<int64_t>(1, 8 * w.cols));
    if (w.rows <= grain) return rows(w, out, 0, w.rows);
    ThreadPool::shared().parallel_for(w.rows, grain, [&](int64_t r0, int64_t r1) { rows(w, out, r0, r1); });
}

}  // namespace

void affine_dequantize_on(AffineKernels kernels, const AffineWeights& w, float* out)
{
    dequantize_with(use_vector_loops(kernels, w) ? &dequantize_rows_avx2 : &dequantize_rows_portable, w, out);
}

void affine_dequantize_unfused(const AffineWeights& w, float* out)
{
    dequantize_with(
        use_vector_loops(AffineKernels::best, w) ? &dequantize_rows_unfused_avx2 : &dequantize_rows_portable, w, out);
}

void affine_qmm_transposed_on(AffineKernels kernels, const float* x, const AffineWeights& w, float* out, int64_t x_rows)
{
    float* const outs[] = {out};
    affine_qmm_transposed_many(kernels, x, x_rows, &w, outs, 1);
}

void affine_qmm_transposed_many(AffineKernels kernels, const float* x, int64_t x_rows, const AffineWeights* w,
                                float* const* out, int64_t count)
{
    if (count <= 0) return;
    const AffineWeights& first = w[0];
    const int64_t K = first.cols, G = K / first.group;
    // Per-thread scratch that keeps its capacity: no allocation once warm.
    thread_local std::vector<float> group_sums, nibble_order;
    group_sums.resize(size_t(x_rows * G));
    for (int64_t m = 0; m < x_rows; ++m)
        for (int64_t g = 0; g < G; ++g)
            group_sums[size_t(m * G + g)] = float_sum(x + m * K + g * first.group, first.group);
    QmmColumns columns = &qmm_transposed_portable;
    const float* x_nibble_order = nullptr;
    const float* x_word_order = nullptr;
    if (use_vector_loops(kernels, first)) {
        columns = &qmm_transposed_avx2;
        if (kernels == AffineKernels::best && cpu_has_avx512() && words_layout_applies(first)) {
            nibble_order.resize(size_t(x_rows * K));
            to_word_order(x, x_rows * K, nibble_order.data());
            columns = &qmm_transposed_words_avx512;
            x_word_order = nibble_order.data();
        } else if (first.bits == 4 && first.group % 16 == 0) {
            nibble_order.resize(size_t(x_rows * K));
            for (int64_t i = 0; i < x_rows * K; i += 16)
                for (int j = 0; j < 8; ++j) {
                    nibble_order[size_t(i + j)] = x[i + 2 * j];
                    nibble_order[size_t(i + 8 + j)] = x[i + 2 * j + 1];
                }
            columns = kernels == AffineKernels::best && cpu_has_avx512() ? &qmm_transposed_nibbles_avx512
                                                                         : &qmm_transposed_nibbles_avx2;
            x_nibble_order = nibble_order.data();
        }
    }
    // The scratch is this thread's: the loop's other threads take its address.
    const float* const sums = group_sums.data();
    auto args = [&](int64_t j) {
        QmmArgs a{x, x_rows, w[j], sums, out[j]};
        a.x_nibble_order = x_nibble_order;
        a.x_word_order = x_word_order;
        return a;
    };
    // Blocks of all products, numbered one product after the other.
    int64_t blocks = 0, macs = 0;
    for (int64_t j = 0; j < count; ++j) {
        blocks += transposed_blocks(w[j]);
        macs += x_rows * w[j].rows * K;
    }
    if (macs < kParallelMacs || blocks <= 1) {
        for (int64_t j = 0; j < count; ++j) columns(args(j), 0, w[j].rows);
        return;
    }
    const int64_t grain = std::max<int64_t>(1, kMacsPerThread / (x_rows * K * kTransposedColumnBlock));
    ThreadPool::shared().parallel_for(blocks, grain, [&](int64_t b0, int64_t b1) {
        int64_t j = 0, first_block = 0;
        for (int64_t b = b0; b < b1;) {
            while (b >= first_block + transposed_blocks(w[j])) first_block += transposed_blocks(w[j++]);
            const int64_t product_blocks = transposed_blocks(w[j]);
            const int64_t end = std::min(b1, first_block + product_blocks);
            columns(args(j), (b - first_block) * kTransposedColumnBlock,
                    std::min(w[j].rows, (end - first_block) * kTransposedColumnBlock));
            b = end;
        }
    });
}

void affine_qmm_plain_on(AffineKernels kernels, const float* x, const AffineWeights& w, float* out, int64_t x_rows)
{
    const QmmArgs a{x, x_rows, w, nullptr, out};
    run_plain_columns(use_vector_loops(kernels, w) ? &qmm_plain_avx2 : &qmm_plain_portable, a, w.cols, w.rows);
}

void affine_qmm_transposed(const float* x, const AffineWeights& w, float* out, int64_t x_rows)
{
    affine_qmm_transposed_on(AffineKernels::best, x, w, out, x_rows);
}

void affine_qmm_plain(const float* x, const AffineWeights& w, float* out, int64_t x_rows)
{
    affine_qmm_plain_on(AffineKernels::best, x, w, out, x_rows);
}

void affine_quantize_group(const float* w, int group, int bits, uint32_t* packed, float& scale, float& bias)
{
    affine_quantize_group_impl(w, group, bits, packed, scale, bias);
}

}  // namespace qlmlx::detail
