#pragma once
// Affine-quantized weights: w ~ scale * q + bias per group of `group`
// consecutive values along a row, the q values packed least-significant bits
// first into one little-endian stream of uint32 words per row.
#include <cstdint>

namespace qlmlx::detail {

struct AffineWeights {
    const uint32_t* packed = nullptr;  // rows x (cols * bits / 32) words
    const float* scales = nullptr;     // rows x (cols / group)
    const float* biases = nullptr;     // rows x (cols / group)
    int64_t rows = 0;
    int64_t cols = 0;  // unpacked values per row
    int bits = 4;
    int group = 64;
};

// Row counts up to this multiply straight from the packed weights; larger
// products dequantize into a scratch matrix and use BLAS, which overtakes the
// packed loops on one thread somewhere between 32 and 64 rows.
constexpr int64_t kDirectRows = 32;

// Which inner loops the products use: the fastest this machine runs, the AVX2
// ones even where wider ones exist, or the portable ones (selectable so that
// each can be checked against the others).
enum class AffineKernels { best, avx2, portable };
// True when the AVX2 + FMA loops run here (`best` and `avx2` use them).
bool affine_vector_kernels_available();
// True when `best` means the AVX-512 loops for 4-bit weights stored [N, K].
bool affine_avx512_kernels_available();

// The float rows x cols matrix the weights stand for.
void affine_dequantize(const AffineWeights& w, float* out);
void affine_dequantize_on(AffineKernels kernels, const AffineWeights& w, float* out);
// The same with the product and the sum rounded apart, as MLX's CPU stream
// records a dequantization (a multiply, then an add).
void affine_dequantize_unfused(const AffineWeights& w, float* out);

// out[m, n] = sum_k x[m, k] * W[n, k], weights stored [N, K] (N = w.rows).
void affine_qmm_transposed(const float* x, const AffineWeights& w, float* out, int64_t x_rows);
// out[m, n] = sum_k x[m, k] * W[k, n], weights stored [K, N] (K = w.rows).
void affine_qmm_plain(const float* x, const AffineWeights& w, float* out, int64_t x_rows);
// The same products on the chosen loops.
void affine_qmm_transposed_on(AffineKernels kernels, const float* x, const AffineWeights& w, float* out,
                              int64_t x_rows);
// The products of one x by several weights stored [N, K], out[j] = x @ w[j]^T,
// in one parallel loop over all their columns: a layer's query, key and value
// projections meet the threads once rather than three times. Every w[j] has
// the same K, bits and group. The bits are those of one product at a time.
void affine_qmm_transposed_many(AffineKernels kernels, const float* x, int64_t x_rows, const AffineWeights* w,
                                float* const* out, int64_t count);
void affine_qmm_plain_on(AffineKernels kernels, const float* x, const AffineWeights& w, float* out, int64_t x_rows);

// Quantizes one group of `group` floats as MLX does, OR-ing the codes into
// `packed` (which must start zeroed).
void affine_quantize_group(const float* w, int group, int bits, uint32_t* packed, float& scale, float& bias);

}  // namespace qlmlx::detail
