// The 4-bit products with AVX-512, chosen at run time like the AVX2 loops.
//
// A 512-bit register holds two output columns side by side: its low half runs
// exactly the AVX2 loop's 8 lanes for one column and its high half the same
// for the next, fed by the same 8 packed bytes of each. Every output therefore
// sees the AVX2 loop's operations in its order, and the two sets of loops give
// the same bits; the wider registers halve the unpacking and the FMAs per
// multiply-add.
#include <algorithm>

#include "avx512_target.h"
#include "quantized_affine_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

namespace qlmlx::detail {
namespace {

// The AVX2 loop's horizontal sum of 8 lanes, in its order.
QL_AVX512_INLINE float hsum8(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

QL_AVX512_INLINE __m256 low_half(__m512 v) { return _mm512_castps512_ps256(v); }
// (GCC 12's _mm512_extractf64x4_pd trips its own uninitialised-value warning.)
QL_AVX512_INLINE __m256 high_half(__m512 v) { return _mm512_castps512_ps256(_mm512_shuffle_f32x4(v, v, 0xEE)); }

// 8 floats in both halves.
QL_AVX512_INLINE __m512 both_halves(const float* p)
{
    return _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_loadu_pd(reinterpret_cast<const double*>(p))));
}

// `low` in the low half, `high` in the high half.
QL_AVX512_INLINE __m512 pair(float low, float high)
{
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castps_pd(_mm512_set1_ps(low)), _mm256_castps_pd(_mm256_set1_ps(high)), 1));
}

// The scales and biases of `columns` columns from n, into the cache.
QL_AVX512_INLINE void prefetch_next_tile(const QmmArgs& a, int64_t n, int64_t columns)
{
    const int64_t G = a.w.cols / a.w.group;
    const auto* scales = reinterpret_cast<const char*>(a.w.scales + n * G);
    const auto* biases = reinterpret_cast<const char*>(a.w.biases + n * G);
    for (int64_t at = 0; at < columns * G * int64_t(sizeof(float)); at += 64) {
        _mm_prefetch(scales + at, _MM_HINT_T0);
        _mm_prefetch(biases + at, _MM_HINT_T0);
    }
}

// R input rows x P pairs of weight rows, `tiles` tiles side by side from
// column n0. Per 16 weights of a column: the low nibbles go to `even` and the
// high ones to `odd`, matched by x in nibble order, and the two meet once a
// group when its scale is applied, as in the AVX2 loop.
template <int R, int P>
QL_AVX512_TILE void nibble_pairs(const QmmArgs& a, int64_t m0, int64_t n0, int64_t tiles)
{
    const int64_t K = a.w.cols, N = a.w.rows, group = a.w.group, G = K / group;
    const auto* base = reinterpret_cast<const uint8_t*>(a.w.packed);
    const __m512i low_nibble = _mm512_set1_epi32(15);
    const int64_t chunks = group / 16;
    const int64_t next = 2 * P * (K / 2);                              // from a column's row to the next tile's
    const int64_t prefetch_every = std::max<int64_t>(1, 128 / group);  // groups a line of packed bytes lasts
    for (int64_t tile = 0; tile < tiles; ++tile, n0 += 2 * P) {
        const float* xr[R];
        const uint8_t* wr[2 * P];
        QL_UNROLL
        for (int r = 0; r < R; ++r) xr[r] = a.x_nibble_order + (m0 + r) * K;
        QL_UNROLL
        for (int c = 0; c < 2 * P; ++c) wr[c] = base + (n0 + c) * (K / 2);
        __m512 total[R][P];
        QL_UNROLL
        for (int r = 0; r < R; ++r) QL_UNROLL
        for (int p = 0; p < P; ++p) total[r][p] = _mm512_setzero_ps();
        prefetch_next_tile(a, n0 + 2 * P, 2 * P);
        for (int64_t g = 0; g < G; ++g) {
            // The next tile's packed rows, a line ahead of where this tile reads:
            // a frame's weights come from memory, and the hardware follows only
            // so many streams (here every column's row, scales and biases).
            if (g % prefetch_every == 0) {
                QL_UNROLL
                for (int c = 0; c < 2 * P; ++c) _mm_prefetch(reinterpret_cast<const char*>(wr[c] + next), _MM_HINT_T0);
            }
            __m512 even[R][P], odd[R][P];
            QL_UNROLL
            for (int r = 0; r < R; ++r) QL_UNROLL
            for (int p = 0; p < P; ++p) even[r][p] = odd[r][p] = _mm512_setzero_ps();
            for (int64_t i = 0; i < chunks; ++i) {
                __m512 x_even[R], x_odd[R];
                QL_UNROLL
                for (int r = 0; r < R; ++r) {
                    x_even[r] = both_halves(xr[r] + 16 * i);
                    x_odd[r] = both_halves(xr[r] + 16 * i + 8);
                    // Keeps the inputs in registers: GCC would otherwise spill the
                    // broadcasts and read them back in every FMA.
                    if constexpr (R > 1) __asm__("" : "+v"(x_even[r]), "+v"(x_odd[r]));
                }
                QL_UNROLL
                for (int p = 0; p < P; ++p) {
                    // 8 packed bytes of each column of the pair, widened to 16 lanes.
                    const __m128i two = _mm_castpd_si128(_mm_loadh_pd(
                        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wr[2 * p] + 8 * i))),
                        reinterpret_cast<const double*>(wr[2 * p + 1] + 8 * i)));
                    const __m512i bytes = _mm512_cvtepu8_epi32(two);
                    const __m512 q_even = _mm512_cvtepi32_ps(_mm512_and_si512(bytes, low_nibble));
                    const __m512 q_odd = _mm512_cvtepi32_ps(_mm512_srli_epi32(bytes, 4));
                    QL_UNROLL
                    for (int r = 0; r < R; ++r) {
                        even[r][p] = _mm512_fmadd_ps(x_even[r], q_even, even[r][p]);
                        odd[r][p] = _mm512_fmadd_ps(x_odd[r], q_odd, odd[r][p]);
                    }
                }
            }
            QL_UNROLL
            for (int r = 0; r < R; ++r) xr[r] += group;
            QL_UNROLL
            for (int c = 0; c < 2 * P; ++c) wr[c] += group / 2;
            QL_UNROLL
            for (int p = 0; p < P; ++p) {
                const int64_t n = n0 + 2 * p;
                const __m512 s = pair(a.w.scales[n * G + g], a.w.scales[(n + 1) * G + g]);
                QL_UNROLL
                for (int r = 0; r < R; ++r)
                    total[r][p] = _mm512_fmadd_ps(s, _mm512_add_ps(even[r][p], odd[r][p]), total[r][p]);
            }
        }
        QL_UNROLL
        for (int r = 0; r < R; ++r) {
            const float* sums = a.x_group_sums + (m0 + r) * G;
            float* out = a.out + (m0 + r) * N + n0;
            QL_UNROLL
            for (int p = 0; p < P; ++p) {
                const int64_t n = n0 + 2 * p;
                out[2 * p] = hsum8(low_half(total[r][p])) + group_bias_dot_fma(a.w.biases + n * G, sums, G);
                out[2 * p + 1] = hsum8(high_half(total[r][p])) + group_bias_dot_fma(a.w.biases + (n + 1) * G, sums, G);
            }
        }
    }
}

// Column pairs per tile for R rows: enough sums in flight to cover the FMA
// latency, within the 32 registers.
template <int R>
QL_AVX512 void nibble_rows(const QmmArgs& a, int64_t m, int64_t n, int64_t width)
{
    constexpr int kPairs = R == 1 ? 4 : 2;
    const int64_t tiles = width / (2 * kPairs);
    if (tiles > 0) nibble_pairs<R, kPairs>(a, m, n, tiles);
    const int64_t done = tiles * 2 * kPairs;
    if (width - done >= 2) nibble_pairs<R, 1>(a, m, n + done, (width - done) / 2);
    if ((width - done) % 2 == 1) {
        // The last odd column: the AVX2 loop, with the same operations.
        QmmArgs rows = a;
        rows.x_nibble_order += m * a.w.cols;
        rows.x_group_sums += m * (a.w.cols / a.w.group);
        rows.out += m * a.w.rows;
        rows.rows = R;
        qmm_transposed_nibbles_avx2(rows, n + width - 1, n + width);
    }
}

QL_AVX512 void nibble_columns(const QmmArgs& a, int64_t n0, int64_t n1)
{
    // Column spans of 8 so that a span's packed rows (8 x K / 2 bytes) stay in
    // L1 while every block of rows reads them; one block of rows reads them
    // once, so it takes the whole range at a time.
    const int64_t span = a.rows <= 4 ? n1 - n0 : 8;
    for_row_blocks(a, n0, n1, span, [&](auto rows, int64_t m, int64_t n, int64_t width) {
        nibble_rows<decltype(rows)::value>(a, m, n, width);
    });
}

}  // namespace

bool cpu_has_avx512()
{
    static const bool yes = cpu_has_avx2_fma() && __builtin_cpu_supports("avx512f");
    return yes;
}

void qmm_transposed_nibbles_avx512(const QmmArgs& a, int64_t n0, int64_t n1) { nibble_columns(a, n0, n1); }

}  // namespace qlmlx::detail

#else  // not x86-64

namespace qlmlx::detail {

bool cpu_has_avx512() { return false; }
void qmm_transposed_nibbles_avx512(const QmmArgs& a, int64_t n0, int64_t n1) { qmm_transposed_portable(a, n0, n1); }

}  // namespace qlmlx::detail

#endif
