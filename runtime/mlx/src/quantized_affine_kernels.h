#pragma once
// The inner loops behind quantized_affine.h, one set per instruction set. Each
// call computes whole outputs for a range of output columns, every output in
// the same order whatever the range, so splitting the columns across threads
// never changes a bit of the result.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quantized_affine.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qlmlx::detail {

struct QmmArgs {
    const float* x = nullptr;  // rows x K, row-major
    int64_t rows = 0;
    AffineWeights w;
    // Transposed layout only: rows x (K / group) sums of x over each group, so
    // the group's bias costs one multiply per output instead of one per weight.
    const float* x_group_sums = nullptr;
    float* out = nullptr;  // rows x N, row-major
    // 4-bit transposed loops only: x with every run of 16 values reordered
    // even positions first, then odd ones, the order in which the low and high
    // nibbles of 8 packed bytes widen into two vectors.
    const float* x_nibble_order = nullptr;
    // The AVX-512 word loops only: x as to_word_order gives it.
    const float* x_word_order = nullptr;
};

// Computes out[:, n0:n1].
using QmmColumns = void (*)(const QmmArgs&, int64_t n0, int64_t n1);

// Any bits 1..8 and any group size.
void qmm_transposed_portable(const QmmArgs& a, int64_t n0, int64_t n1);
void qmm_plain_portable(const QmmArgs& a, int64_t n0, int64_t n1);

// AVX2 + FMA loops, for groups that are a multiple of 8. Call them only when
// cpu_has_avx2_fma(); column ranges of the plain layout start and end on a
// multiple of 8.
bool cpu_has_avx2_fma();
void qmm_transposed_avx2(const QmmArgs& a, int64_t n0, int64_t n1);
void qmm_plain_avx2(const QmmArgs& a, int64_t n0, int64_t n1);
// 4 bits in groups that are a multiple of 16, reading x_nibble_order.
void qmm_transposed_nibbles_avx2(const QmmArgs& a, int64_t n0, int64_t n1);

// The same 4-bit loop with AVX-512, giving the AVX2 loop's bits. Call it only
// when cpu_has_avx512().
bool cpu_has_avx512();
void qmm_transposed_nibbles_avx512(const QmmArgs& a, int64_t n0, int64_t n1);

// 4-bit rows whose length is a multiple of 128, in groups that divide 128:
// whole 64-byte lines at a time, reading x_word_order (the AVX2 loops' bits
// are not these). Call it only when cpu_has_avx512().
bool words_layout_applies(const AffineWeights& w);
// x reordered for those loops: in every run of 128 values, value 8 l + j
// moves to 16 j + l.
void to_word_order(const float* x, int64_t values, float* out);
void qmm_transposed_words_avx512(const QmmArgs& a, int64_t n0, int64_t n1);

// Rows [r0, r1) of the float matrix the weights stand for, written to
// out + r0 * w.cols.
using DequantizeRows = void (*)(const AffineWeights& w, float* out, int64_t r0, int64_t r1);
void dequantize_rows_portable(const AffineWeights& w, float* out, int64_t r0, int64_t r1);
void dequantize_rows_avx2(const AffineWeights& w, float* out, int64_t r0, int64_t r1);
// scale * q, then + bias: two roundings, as the portable loops round.
void dequantize_rows_unfused_avx2(const AffineWeights& w, float* out, int64_t r0, int64_t r1);

// Groups of 8 consecutive values take exactly `bits` bytes and start on a byte
// boundary whatever the width; this reads those bytes (a little-endian host).
static_assert(std::endian::native == std::endian::little, "packed weights are read as little-endian words");
template <int B>
inline uint64_t load_chunk_bits(const uint8_t* p)
{
    uint64_t u = 0;
    std::memcpy(&u, p, B);
    return u;
}

// pick(std::integral_constant<int, B>) for a width B of 1..8 bits: turns the
// run-time width into the template instance of a loop.
template <class Pick>
auto by_bits(int bits, Pick pick)
{
    switch (bits) {
        case 1: return pick(std::integral_constant<int, 1>{});
        case 2: return pick(std::integral_constant<int, 2>{});
        case 3: return pick(std::integral_constant<int, 3>{});
        case 4: return pick(std::integral_constant<int, 4>{});
        case 5: return pick(std::integral_constant<int, 5>{});
        case 6: return pick(std::integral_constant<int, 6>{});
        case 7: return pick(std::integral_constant<int, 7>{});
        default: return pick(std::integral_constant<int, 8>{});
    }
}

// The walk every set of transposed loops shares: column spans of `span` from
// n0 to n1 and, within each, blocks of 4 input rows, then the 1 to 3 left;
// rows(std::integral_constant<int, R>, m, n, width) computes one block.
template <class Rows>
void for_row_blocks(const QmmArgs& a, int64_t n0, int64_t n1, int64_t span, Rows rows)
{
    for (int64_t n = n0; n < n1; n += span) {
        const int64_t width = std::min<int64_t>(span, n1 - n);
        int64_t m = 0;
        for (; m + 4 <= a.rows; m += 4) rows(std::integral_constant<int, 4>{}, m, n, width);
        if (a.rows - m == 3)
            rows(std::integral_constant<int, 3>{}, m, n, width);
        else if (a.rows - m == 2)
            rows(std::integral_constant<int, 2>{}, m, n, width);
        else if (a.rows - m == 1)
            rows(std::integral_constant<int, 1>{}, m, n, width);
    }
}

// The biases' share of an output of the transposed loops, in one order.
inline float group_bias_dot(const float* biases, const float* x_group_sums, int64_t groups)
{
    float s = 0;
    for (int64_t g = 0; g < groups; ++g) s += biases[g] * x_group_sums[g];
    return s;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same sum for the vector loops, 8 groups a step in 8 lanes summed at the
// end in one order: left to the compiler, each inlined copy of the sum above
// may fuse or not, and loops that must give the same bits would not; and a
// chain of one fused multiply-add a group waits on each one's latency.
__attribute__((target("avx2,fma"), always_inline)) inline float group_bias_dot_fma(const float* biases,
                                                                                   const float* x_group_sums,
                                                                                   int64_t groups)
{
    __m256 s = _mm256_setzero_ps();
    int64_t g = 0;
    for (; g + 8 <= groups; g += 8)
        s = _mm256_fmadd_ps(_mm256_loadu_ps(biases + g), _mm256_loadu_ps(x_group_sums + g), s);
    if (g < groups) {
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(groups - g)), lanes);
        s = _mm256_fmadd_ps(_mm256_maskload_ps(biases + g, mask), _mm256_maskload_ps(x_group_sums + g, mask), s);
    }
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_movehdup_ps(h));
    return _mm_cvtss_f32(h);
}
#endif

}  // namespace qlmlx::detail
