// Quantized products in plain C++, for every machine: the weights stay packed
// and are unpacked 8 values at a time into registers.
#include <algorithm>

#include "quantized_affine_kernels.h"

namespace qlmlx::detail {
namespace {

// Unpacks eight consecutive B-bit values, where p must be the byte at which the first of them
// starts. Exactly B bytes are read, so the last run of a row never touches memory beyond it. With
// B = 3 the run is 24 bits, and value 5 sits in bits 15 to 17.
template <int B>
inline void unpack8(const uint8_t* p, float q[8])
{
    const uint64_t u = load_chunk_bits<B>(p);
    constexpr uint64_t kMask = (uint64_t(1) << B) - 1;
    // The largest shift is 7 * B, at most 56, so it stays below the 64 bits of u even for 8-bit
    // values.
    for (int j = 0; j < 8; ++j) q[j] = float((u >> (j * B)) & kMask);
}

// One value of a packed row whose groups do not fall on byte boundaries.
uint32_t extract(const uint32_t* words, int64_t index, int bits)
{
    // A value may straddle two words. With 5 bits, index 6 starts at bit 30, and since 30 + 5
    // exceeds 32 its upper 3 bits come from the next word. That word is read only in this case, so
    // a value ending exactly on a word boundary, such as the last of a row, causes no read past
    // the row.
    const int64_t bit = index * bits;
    const uint64_t lo = words[bit / 32];
    const uint64_t hi = (bit % 32 + bits > 32) ? uint64_t(words[bit / 32 + 1]) << 32 : 0;
    return uint32_t(((lo | hi) >> (bit % 32)) & ((1u << bits) - 1));
}

// Input rows share each unpacked run of 8 weights, in blocks of this many.
constexpr int64_t kRowBlock = 8;

// Eight partial sums per group, then the group's scale; the biases come last
// through the input's group sums.
template <int B>
void transposed_columns(const QmmArgs& a, int64_t n0, int64_t n1)
{
    // Each output is the sum over groups of scale * sum(x * q) + bias * sum(x), so the inner loops
    // need only the raw codes. The second sum does not depend on the weights and arrives ready in
    // x_group_sums.
    const int64_t K = a.w.cols, N = a.w.rows, group = a.w.group, G = K / group;
    const int64_t row_bytes = K * B / 8;
    const auto* base = reinterpret_cast<const uint8_t*>(a.w.packed);
    for (int64_t n = n0; n < n1; ++n) {
        const uint8_t* wr = base + n * row_bytes;
        const float* sc = a.w.scales + n * G;
        for (int64_t m0 = 0; m0 < a.rows; m0 += kRowBlock) {
            const int64_t rows = std::min(kRowBlock, a.rows - m0);
            float total[kRowBlock] = {};
            for (int64_t g = 0; g < G; ++g) {
                float acc[kRowBlock][8] = {};
                for (int64_t k = g * group; k < (g + 1) * group; k += 8) {
                    float q[8];
                    // k is a multiple of 8 here because the group is, which makes k * B / 8 an
                    // exact byte offset: k = 24 at 3 bits is byte 9.
                    unpack8<B>(wr + k * B / 8, q);
                    for (int64_t r = 0; r < rows; ++r) {
                        const float* xk = a.x + (m0 + r) * K + k;
                        // Lane j collects values j, j + 8, j + 16 and so on of the group, which
                        // lets the eight additions run side by side.
                        for (int j = 0; j < 8; ++j) acc[r][j] += xk[j] * q[j];
                    }
                }
                for (int64_t r = 0; r < rows; ++r) {
                    const float* v = acc[r];
                    // The lanes are added as a fixed tree, and the scale is applied once per
                    // group. Changing the parentheses would change the rounding of the result.
                    total[r] += sc[g] * (((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])));
                }
            }
            for (int64_t r = 0; r < rows; ++r)
                a.out[(m0 + r) * N + n] =
                    total[r] + group_bias_dot(a.w.biases + n * G, a.x_group_sums + (m0 + r) * G, G);
        }
    }
}

// Groups that are not a multiple of 8 values: one value at a time.
void transposed_columns_any(const QmmArgs& a, int64_t n0, int64_t n1)
{
    // Serves group sizes for which unpack8 could mix two groups in one run. It needs the same
    // x_group_sums as the loop above and gets the same formula from a single running sum, so its
    // rounding can differ.
    const int64_t K = a.w.cols, N = a.w.rows, group = a.w.group, G = K / group;
    const int64_t words_per_row = K * a.w.bits / 32;
    for (int64_t n = n0; n < n1; ++n) {
        const uint32_t* wr = a.w.packed + n * words_per_row;
        for (int64_t m = 0; m < a.rows; ++m) {
            const float* xm = a.x + m * K;
            float total = 0;
            for (int64_t g = 0; g < G; ++g) {
                float acc = 0;
                for (int64_t k = g * group; k < (g + 1) * group; ++k) acc += xm[k] * float(extract(wr, k, a.w.bits));
                total += a.w.scales[n * G + g] * acc;
            }
            a.out[m * N + n] = total + group_bias_dot(a.w.biases + n * G, a.x_group_sums + m * G, G);
        }
    }
}

// Weights stored [K, N]: the groups run along the output columns, so each
// weight is dequantized once per input row block and added in, scaled.
constexpr int64_t kPlainBlock = 64;

// n0 must be a multiple of 8 and the range must cover whole runs of 8, which qmm_plain_portable
// checks before it comes here. Otherwise the byte offset would be wrong and the last run would
// write past the width.
template <int B>
void plain_columns(const QmmArgs& a, int64_t n0, int64_t n1)
{
    const int64_t N = a.w.cols, K = a.w.rows, group = a.w.group, G = N / group;
    const int64_t row_bytes = N * B / 8;
    const auto* base = reinterpret_cast<const uint8_t*>(a.w.packed);
    for (int64_t m0 = 0; m0 < a.rows; m0 += kRowBlock) {
        const int64_t rows = std::min(kRowBlock, a.rows - m0);
        for (int64_t c0 = n0; c0 < n1; c0 += kPlainBlock) {
            const int64_t width = std::min(kPlainBlock, n1 - c0);
            // Sums for up to 8 rows by 64 columns stay in this small local block while all K
            // weight rows pass over it, and out is written once at the end. The output buffer
            // therefore needs no zeroing beforehand, and K = 0 yields zeros.
            float acc[kRowBlock][kPlainBlock] = {};
            for (int64_t k = 0; k < K; ++k) {
                const uint8_t* row = base + k * row_bytes;
                for (int64_t c = 0; c < width; c += 8) {
                    // One scale and bias hold for the whole run of 8, since the group is a
                    // multiple of 8. With N = 128 and groups of 32, G is 4, so row 2 at column 72
                    // uses entry 2 * 4 + 2 = 10.
                    const int64_t g = k * G + (c0 + c) / group;
                    const float s = a.w.scales[g], b = a.w.biases[g];
                    float q[8], w[8];
                    unpack8<B>(row + (c0 + c) * B / 8, q);
                    for (int j = 0; j < 8; ++j) w[j] = s * q[j] + b;
                    for (int64_t r = 0; r < rows; ++r) {
                        const float xk = a.x[(m0 + r) * K + k];
                        for (int j = 0; j < 8; ++j) acc[r][c + j] += xk * w[j];
                    }
                }
            }
            for (int64_t r = 0; r < rows; ++r) std::copy(acc[r], acc[r] + width, a.out + (m0 + r) * N + c0);
        }
    }
}

// Takes any column range and group size because extract finds each value by its index, at the cost
// of unpacking every weight again for each input row.
void plain_columns_any(const QmmArgs& a, int64_t n0, int64_t n1)
{
    const int64_t N = a.w.cols, K = a.w.rows, group = a.w.group, G = N / group;
    const int64_t words_per_row = N * a.w.bits / 32;
    for (int64_t m = 0; m < a.rows; ++m)
        for (int64_t n = n0; n < n1; ++n) {
            float acc = 0;
            for (int64_t k = 0; k < K; ++k) {
                const int64_t g = k * G + n / group;
                const float w =
                    a.w.scales[g] * float(extract(a.w.packed + k * words_per_row, n, a.w.bits)) + a.w.biases[g];
                acc += a.x[m * K + k] * w;
            }
            a.out[m * N + n] = acc;
        }
}

// Rows are written at their absolute place in out, so calls with disjoint row ranges can share one
// buffer. The group must be a multiple of 8.
template <int B>
void dequantize_rows(const AffineWeights& w, float* out, int64_t r0, int64_t r1)
{
    const int64_t groups = w.cols / w.group, row_bytes = w.cols * B / 8;
    const auto* base = reinterpret_cast<const uint8_t*>(w.packed);
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = 0; c < w.cols; c += 8) {
            const int64_t g = r * groups + c / w.group;
            float q[8];
            unpack8<B>(base + r * row_bytes + c * B / 8, q);
            for (int j = 0; j < 8; ++j) out[r * w.cols + c + j] = w.scales[g] * q[j] + w.biases[g];
        }
}

void dequantize_rows_any(const AffineWeights& w, float* out, int64_t r0, int64_t r1)
{
    const int64_t groups = w.cols / w.group, words_per_row = w.cols * w.bits / 32;
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = 0; c < w.cols; ++c) {
            const int64_t g = r * groups + c / w.group;
            out[r * w.cols + c] = w.scales[g] * float(extract(w.packed + r * words_per_row, c, w.bits)) + w.biases[g];
        }
}

}  // namespace

void qmm_transposed_portable(const QmmArgs& a, int64_t n0, int64_t n1)
{
    if (a.w.group % 8 != 0) return transposed_columns_any(a, n0, n1);
    // by_bits returns a pointer to the chosen instance, which is then called once for the range,
    // so the width is decided outside the loops. A width outside 1 to 7 selects the 8-bit
    // instance.
    by_bits(a.w.bits, [](auto b) { return &transposed_columns<decltype(b)::value>; })(a, n0, n1);
}

void dequantize_rows_portable(const AffineWeights& w, float* out, int64_t r0, int64_t r1)
{
    if (w.group % 8 != 0) return dequantize_rows_any(w, out, r0, r1);
    by_bits(w.bits, [](auto b) { return &dequantize_rows<decltype(b)::value>; })(w, out, r0, r1);
}

void qmm_plain_portable(const QmmArgs& a, int64_t n0, int64_t n1)
{
    // Column ranges that split a run of 8 values fall back to single values.
    if (a.w.group % 8 != 0 || n0 % 8 != 0 || (n1 % 8 != 0 && n1 != a.w.cols)) return plain_columns_any(a, n0, n1);
    by_bits(a.w.bits, [](auto b) { return &plain_columns<decltype(b)::value>; })(a, n0, n1);
}

}  // namespace qlmlx::detail
