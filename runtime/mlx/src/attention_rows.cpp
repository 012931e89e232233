/*
 * Computes the inner loops of attention for one query row: dot products with the keys, softmax
 * numerators in double, and the weighted sum of the value rows. Each of the three entry points at
 * the end resolves the requested instruction set and hands over to a portable, AVX2 or AVX-512
 * loop. The portable loops fix the arithmetic: how many partial sums there are, which element goes
 * into which, and the order in which they are joined. The vector loops repeat exactly that order,
 * because float addition is not associative and another grouping would change the last bits. No
 * state is kept between calls.
 */
#include "attention_rows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#include "avx512_target.h"
#include "quantized_affine_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
// Without FMA: the weighted sum rounds its product and its sum apart.
#define QL_ATTENTION_AVX2 __attribute__((target("avx2")))
#define QL_ATTENTION_AVX2_FMA __attribute__((target("avx2,fma")))
#endif

namespace qlmlx::detail {
namespace {

// The number of partial sums in a dot product, whatever the register width: one AVX-512 register
// or a pair of AVX2 registers. It is part of the result's definition, since another count would
// round differently, and join_lanes and the mask code are written for 16.
constexpr int kLanes = 16;
// Rows fetched ahead of the one in use: a frame's caches come from memory,
// and a cache line asked for this far ahead has arrived when it is read.
constexpr int64_t kRowsAhead = 24;
// Keys whose dot products run side by side, to hide the latency of the chains.
constexpr int kKeyBlock = 8;

// e^x in double: x = n ln2 + r with |r| <= ln2 / 2, e^r by its Taylor series
// to r^13 (error below 1e-17), 2^n as two factors so that results down to
// the smallest subnormal round once. n comes from the low bits of x log2(e)
// plus 1.5 * 2^52, which hold it as an integer.
constexpr double kLog2eDouble = 1.4426950408889634;
// ln2 is split in two: the high part ends in zero bits, so its product with n (between -1076 and
// 1023 here) loses nothing, and the low part then brings in the remaining digits. A single
// constant would cost r its last bits after the cancellation.
constexpr double kLn2HiDouble = 6.93147180369123816490e-01;  // n * this is exact
constexpr double kLn2LoDouble = 1.90821492927058770002e-10;
constexpr double kShifter = 0x1.8p52;
constexpr double kExpLow = -746.0, kExpHigh = 709.0;  // e^x rounds to 0 below, overflows above
constexpr double kExpTaylor[] = {1.0,
                                 1.0,
                                 0.5,
                                 1.6666666666666666e-01,
                                 4.1666666666666664e-02,
                                 8.3333333333333332e-03,
                                 1.3888888888888889e-03,
                                 1.9841269841269841e-04,
                                 2.4801587301587302e-05,
                                 2.7557319223985893e-06,
                                 2.7557319223985888e-07,
                                 2.5052108385441720e-08,
                                 2.0876756987868100e-09,
                                 1.6059043836821613e-10};

// Puts k + 1023 straight into the exponent field, so k must lie in [-1022, 1023]. For k = 3 the
// field is 1026 and the value 8.0.
double pow2_double(int64_t k) { return std::bit_cast<double>(uint64_t(k + 1023) << 52); }

// Example: x = -1 gives n = -1 and r = -1 + 0.6931 = -0.3069, so p is about 0.7358; half is -1 and
// the other factor's exponent 0, and 0.7358 * 0.5 * 1 = 0.3679. The vector versions take the same
// steps in the same order, so a change here must be made in all three.
double exp_double(double x)
{
    if (std::isnan(x)) return x + x;
    // The clamp keeps n small enough for the two powers below. An x above 709, +infinity included,
    // therefore yields e^709 and not infinity.
    const double xc = std::min(std::max(x, kExpLow), kExpHigh);
    // Between 2^52 and 2^53 doubles are 1 apart, so this addition itself rounds x * log2(e) to an
    // integer; subtracting the shifter afterwards leaves that integer as a double.
    const double t = std::fma(xc, kLog2eDouble, kShifter);
    const double n = t - kShifter;
    double r = std::fma(-n, kLn2HiDouble, xc);
    r = std::fma(-n, kLn2LoDouble, r);
    double p = kExpTaylor[std::size(kExpTaylor) - 1];
    for (size_t k = std::size(kExpTaylor) - 1; k-- > 0;) p = std::fma(p, r, kExpTaylor[k]);
    // The shifter's low 32 bits are zero, so those of t are n in two's complement: for n = -1 they
    // are 0xFFFFFFFF, which the cast through int32_t turns back into -1.
    const auto ni = int64_t(int32_t(uint32_t(std::bit_cast<uint64_t>(t))));
    // 2^n may lie outside the normal range that pow2_double can build. At x = -746, n is -1076,
    // which splits into -538 and -538, both in range; the first product stays normal and only the
    // last one rounds into the subnormals.
    const int64_t half = ni >> 1;
    return p * pow2_double(half) * pow2_double(ni - half);
}

// The order is that of folding a register in half: i + i+4, then i + i+2, then the last two. The
// AVX2 and AVX-512 loops store their lanes and call this too.
double join_sums(const double* a)
{
    double h4[4];
    for (int i = 0; i < 4; ++i) h4[i] = a[i] + a[i + 4];
    return (h4[0] + h4[2]) + (h4[1] + h4[3]);
}

double softmax_numerators_portable(double* s, int64_t n, double top)
{
    double sums[8] = {};
    for (int64_t j = 0; j < n; ++j) {
        // -infinity is tested before the subtraction because top may be -infinity as well, and the
        // difference would then be NaN. A NaN score does not match the test and passes through to
        // the sum.
        s[j] = s[j] == -std::numeric_limits<double>::infinity() ? 0.0 : exp_double(s[j] - top);
        sums[j % 8] += s[j];
    }
    return join_sums(sums);
}

// The scalar twin of the register halving that ends in join8; the additions must stay paired in
// this order.
float join_lanes(const float* s)
{
    float h8[8], h4[4];
    for (int i = 0; i < 8; ++i) h8[i] = s[i] + s[i + 8];
    for (int i = 0; i < 4; ++i) h4[i] = h8[i] + h8[i + 4];
    return (h4[0] + h4[2]) + (h4[1] + h4[3]);
}

void key_dots_portable(const float* q, const float* keys, int64_t n, int64_t width, float* dots)
{
    for (int64_t j = 0; j < n; ++j) {
        const float* k = keys + j * width;
        float s[kLanes] = {};
        for (int64_t c = 0; c < width; c += kLanes)
            for (int l = 0; l < kLanes; ++l) {
                // Lanes past the width still take a step, with 0 * 0, as the masked registers of
                // the vector loops do. With width 20 the second pass puts features 16 to 19 into
                // sums 0 to 3 and adds zero products to sums 4 to 15.
                const bool inside = c + l < width;
                s[l] = std::fma(inside ? q[c + l] : 0.0f, inside ? k[c + l] : 0.0f, s[l]);
            }
        dots[j] = join_lanes(s);
    }
}

void weighted_rows_portable(const float* p, const float* v, int64_t n, int64_t width, float* out)
{
    // Clearing first means that out is all zeros when n is 0 or when each weight is 0.
    std::fill(out, out + width, 0.0f);
    for (int64_t j = 0; j < n; ++j) {
        if (p[j] == 0.0f) continue;
        const float* row = v + j * width;
        for (int64_t d = 0; d < width; ++d) out[d] += p[j] * row[d];
    }
}

#ifdef QL_ATTENTION_AVX2

// Asks for the cache lines of bytes [from, from + bytes).
inline void fetch(const float* from, int64_t bytes)
{
    // A prefetch is only a hint: it changes no result and does not fault, whatever the address.
    const char* c = reinterpret_cast<const char*>(from);
    for (int64_t b = 0; b < bytes; b += 64) _mm_prefetch(c + b, _MM_HINT_T0);
}

// A mask for maskload with the first `count` of 8 lanes set. The clamp lets callers pass counts
// outside 0 to 8: with 4 features left, the low half asks for 4 and the high half for -4, which
// selects no lane.
QL_ATTENTION_AVX2_FMA inline __m256i first_lanes(int64_t count)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(std::clamp<int64_t>(count, 0, 8))),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Sum i + sum i+8 is already in s8; the rest of the halving.
QL_ATTENTION_AVX2_FMA inline float join8(__m256 s8)
{
    // The steps are i + i+4, then i + i+2 (movehl brings lanes 2 and 3 down onto 0 and 1), then
    // the last pair, as in join_lanes.
    const __m128 h4 = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
    const __m128 h2 = _mm_add_ps(h4, _mm_movehl_ps(h4, h4));
    return _mm_cvtss_f32(_mm_add_ss(h2, _mm_shuffle_ps(h2, h2, 1)));
}

// Lanes 0-7 of the 16 partial sums in lo, 8-15 in hi.
template <int R>
QL_ATTENTION_AVX2_FMA void key_block_avx2(const float* q, const float* keys, int64_t width, float* dots)
{
    // R keys advance together against one load of the query, each with its own pair of
    // accumulators, so a key's result does not depend on how many share the block.
    __m256 lo[R], hi[R];
    for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm256_setzero_ps();
    int64_t c = 0;
    for (; c + kLanes <= width; c += kLanes) {
        const __m256 qlo = _mm256_loadu_ps(q + c), qhi = _mm256_loadu_ps(q + c + 8);
        for (int r = 0; r < R; ++r) {
            lo[r] = _mm256_fmadd_ps(qlo, _mm256_loadu_ps(keys + r * width + c), lo[r]);
            hi[r] = _mm256_fmadd_ps(qhi, _mm256_loadu_ps(keys + r * width + c + 8), hi[r]);
        }
    }
    // The masks keep the loads inside the row: after the last key, or after the query, there may
    // be no readable memory. Masked-out lanes load as 0 and add 0 * 0.
    if (c < width) {
        const __m256i mlo = first_lanes(width - c), mhi = first_lanes(width - c - 8);
        const __m256 qlo = _mm256_maskload_ps(q + c, mlo), qhi = _mm256_maskload_ps(q + c + 8, mhi);
        for (int r = 0; r < R; ++r) {
            lo[r] = _mm256_fmadd_ps(qlo, _mm256_maskload_ps(keys + r * width + c, mlo), lo[r]);
            hi[r] = _mm256_fmadd_ps(qhi, _mm256_maskload_ps(keys + r * width + c + 8, mhi), hi[r]);
        }
    }
    // Adding hi to lo is the first halving step, sum i + sum i+8; join8 does the rest.
    for (int r = 0; r < R; ++r) dots[r] = join8(_mm256_add_ps(lo[r], hi[r]));
}

// Sums a strip of 8 * V columns over all n rows with the totals held in registers, and writes out
// once at the end. The width is only the stride from row to row here.
template <int V>
QL_ATTENTION_AVX2 void weighted_block_avx2(const float* p, const float* v, int64_t n, int64_t width, float* out)
{
    __m256 acc[V];
    for (auto& a : acc) a = _mm256_setzero_ps();
    for (int64_t j = 0; j < n; ++j) {
        // The fetch comes before the zero-weight test, so that a skipped row still asks for the
        // row 24 further on, whose own weight may not be zero. It covers just this strip's 32 * V
        // bytes.
        if (j + kRowsAhead < n) fetch(v + (j + kRowsAhead) * width, 32 * V);
        if (p[j] == 0.0f) continue;
        const __m256 weight = _mm256_set1_ps(p[j]);
        const float* row = v + j * width;
        for (int r = 0; r < V; ++r) acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(weight, _mm256_loadu_ps(row + 8 * r)));
    }
    for (int r = 0; r < V; ++r) _mm256_storeu_ps(out + 8 * r, acc[r]);
}

QL_ATTENTION_AVX2 void weighted_rows_avx2(const float* p, const float* v, int64_t n, int64_t width, float* out)
{
    // The columns are independent of each other, so cutting the width into strips does not affect
    // the bits. Width 100 makes one strip of 64, four of 8 and four single columns.
    int64_t d = 0;
    for (; d + 64 <= width; d += 64) weighted_block_avx2<8>(p, v + d, n, width, out + d);
    for (; d + 8 <= width; d += 8) weighted_block_avx2<1>(p, v + d, n, width, out + d);
    for (; d < width; ++d) {
        float total = 0.0f;
        for (int64_t j = 0; j < n; ++j)
            if (p[j] != 0.0f) total += p[j] * v[j * width + d];
        out[d] = total;
    }
}

template <int R>
QL_AVX512 void key_block_avx512(const float* q, const float* keys, int64_t width, float* dots)
{
    __m512 acc[R];
    for (int r = 0; r < R; ++r) acc[r] = _mm512_setzero_ps();
    int64_t c = 0;
    for (; c + kLanes <= width; c += kLanes) {
        const __m512 qv = _mm512_loadu_ps(q + c);
        for (int r = 0; r < R; ++r) acc[r] = _mm512_fmadd_ps(qv, _mm512_loadu_ps(keys + r * width + c), acc[r]);
    }
    if (c < width) {
        // Here 1 to 15 features are left, so the shift is in range; 4 left gives the mask 0xF.
        const __mmask16 m = __mmask16((1u << (width - c)) - 1);
        const __m512 qv = _mm512_maskz_loadu_ps(m, q + c);
        for (int r = 0; r < R; ++r)
            acc[r] = _mm512_fmadd_ps(qv, _mm512_maskz_loadu_ps(m, keys + r * width + c), acc[r]);
    }
    for (int r = 0; r < R; ++r) {
        // The upper half is taken as four doubles because extracting eight floats would need
        // AVX512DQ, while the target attribute only grants AVX512F. The casts change no bits.
        const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(acc[r]), 1));
        dots[r] = join8(_mm256_add_ps(_mm512_castps512_ps256(acc[r]), high));
    }
}

// Blocks of keys, fetching the keys of the block kRowsAhead ahead first.
using KeyBlockFn = void (*)(const float* q, const float* keys, int64_t width, float* dots);
// Block must handle exactly kKeyBlock keys and One a single key; the n mod 8 keys left over go
// through One.
template <KeyBlockFn Block, KeyBlockFn One>
void key_dots_by_blocks(const float* q, const float* keys, int64_t n, int64_t width, float* dots)
{
    int64_t j = 0;
    for (; j + kKeyBlock <= n; j += kKeyBlock) {
        // The number of keys in the block 24 rows on, cut off at n. With n = 30 and j = 0 it is
        // min(30, 32) - 24 = 6; near the end it is zero or negative and nothing is fetched.
        const int64_t ahead = std::min(n, j + kRowsAhead + kKeyBlock) - (j + kRowsAhead);
        if (ahead > 0) fetch(keys + (j + kRowsAhead) * width, ahead * width * 4);
        Block(q, keys + j * width, width, dots + j);
    }
    for (; j < n; ++j) One(q, keys + j * width, width, dots + j);
}

// The rounding variants keep the compiler from fusing the product into the sum.
template <int V>
QL_AVX512 void weighted_block_avx512(const float* p, const float* v, int64_t n, int64_t width, float* out,
                                     __mmask16 last)
{
    // Only the last of the V registers uses the mask `last`; the others are full.
    __m512 acc[V];
    for (auto& a : acc) a = _mm512_setzero_ps();
    for (int64_t j = 0; j < n; ++j) {
        if (j + kRowsAhead < n) fetch(v + (j + kRowsAhead) * width, 64 * V);
        if (p[j] == 0.0f) continue;
        const __m512 weight = _mm512_set1_ps(p[j]);
        const float* row = v + j * width;
        for (int r = 0; r < V; ++r) {
            const __m512 x = r + 1 < V ? _mm512_loadu_ps(row + 16 * r) : _mm512_maskz_loadu_ps(last, row + 16 * r);
            acc[r] = _mm512_add_round_ps(acc[r], _mm512_mul_round_ps(weight, x, _MM_FROUND_CUR_DIRECTION),
                                         _MM_FROUND_CUR_DIRECTION);
        }
    }
    for (int r = 0; r + 1 < V; ++r) _mm512_storeu_ps(out + 16 * r, acc[r]);
    // The masked store leaves the memory behind the row's end untouched.
    _mm512_mask_storeu_ps(out + 16 * (V - 1), last, acc[V - 1]);
}

QL_AVX512 void weighted_rows_avx512(const float* p, const float* v, int64_t n, int64_t width, float* out)
{
    int64_t d = 0;
    for (; d + 128 <= width; d += 128) weighted_block_avx512<8>(p, v + d, n, width, out + d, 0xFFFF);
    for (; d + 64 <= width; d += 64) weighted_block_avx512<4>(p, v + d, n, width, out + d, 0xFFFF);
    // The remainder goes in strips of up to 16 columns. Width 200 is 128, then 64, then one strip
    // of 8 with the mask 0xFF.
    for (; d < width; d += 16) {
        const int64_t left = std::min<int64_t>(16, width - d);
        weighted_block_avx512<1>(p, v + d, n, width, out + d, __mmask16((1u << left) - 1));
    }
}

// 2^k for an integer-valued double k: the bits of k + kShifter past the
// shifter's are k.
QL_ATTENTION_AVX2_FMA inline __m256d pow2_avx2(__m256d k)
{
    const __m256d shifter = _mm256_set1_pd(kShifter);
    const __m256i bits = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(k, shifter)), _mm256_castpd_si256(shifter));
    return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(bits, _mm256_set1_epi64x(1023)), 52));
}

// exp_double four lanes at a time: the integer n, n >> 1 and the rest are
// taken from doubles, as AVX2 has no 64-bit arithmetic shift.
QL_ATTENTION_AVX2_FMA __m256d exp_double_avx2(__m256d x)
{
    const __m256d xc = _mm256_min_pd(_mm256_max_pd(_mm256_set1_pd(kExpLow), x), _mm256_set1_pd(kExpHigh));
    const __m256d shifter = _mm256_set1_pd(kShifter);
    const __m256d n = _mm256_sub_pd(_mm256_fmadd_pd(xc, _mm256_set1_pd(kLog2eDouble), shifter), shifter);
    __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(kLn2HiDouble), xc);
    r = _mm256_fnmadd_pd(n, _mm256_set1_pd(kLn2LoDouble), r);
    __m256d p = _mm256_set1_pd(kExpTaylor[std::size(kExpTaylor) - 1]);
    for (size_t k = std::size(kExpTaylor) - 1; k-- > 0;) p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kExpTaylor[k]));
    // Rounding down gives the same split as the scalar n >> 1, for negative odd n too: -3 becomes
    // -2 and -1.
    const __m256d half =
        _mm256_round_pd(_mm256_mul_pd(n, _mm256_set1_pd(0.5)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d rest = _mm256_sub_pd(n, half);
    const __m256d y = _mm256_mul_pd(_mm256_mul_pd(p, pow2_avx2(half)), pow2_avx2(rest));
    // The clamp replaces a NaN with the upper limit, as min returns its second operand when one is
    // NaN, so y is finite in such lanes. The blend puts the NaN back, as x + x.
    return _mm256_blendv_pd(y, _mm256_add_pd(x, x), _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
}

QL_ATTENTION_AVX2_FMA double softmax_numerators_avx2(double* s, int64_t n, double top)
{
    const __m256d minus_inf = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    // Lanes j mod 8 in two registers: 0-3 and 4-7.
    __m256d sums[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    alignas(32) double tail[8];
    for (int64_t j = 0; j < n; j += 8) {
        const int64_t count = std::min<int64_t>(8, n - j);
        double* at = s + j;
        if (count < 8) {  // -infinity pads the tail: its lanes add 0
            std::fill(std::copy(s + j, s + n, tail), tail + 8, -std::numeric_limits<double>::infinity());
            at = tail;
        }
        for (int h = 0; h < 2; ++h) {
            const __m256d v = _mm256_loadu_pd(at + 4 * h);
            const __m256d e = exp_double_avx2(_mm256_sub_pd(v, _mm256_set1_pd(top)));
            // The unordered comparison counts NaN as different from -infinity and keeps it. Hidden
            // lanes are cleared to 0 even if their exponential came out as NaN.
            const __m256d kept = _mm256_and_pd(_mm256_cmp_pd(v, minus_inf, _CMP_NEQ_UQ), e);
            _mm256_storeu_pd(at + 4 * h, kept);
            sums[h] = _mm256_add_pd(sums[h], kept);
        }
        if (count < 8) std::copy(tail, tail + count, s + j);
    }
    alignas(32) double lanes[8];
    _mm256_store_pd(lanes, sums[0]);
    _mm256_store_pd(lanes + 4, sums[1]);
    return join_sums(lanes);
}

QL_AVX512 __m512d exp_double_avx512(__m512d x)
{
    const __m512d xc = _mm512_min_pd(_mm512_max_pd(_mm512_set1_pd(kExpLow), x), _mm512_set1_pd(kExpHigh));
    const __m512d t = _mm512_fmadd_pd(xc, _mm512_set1_pd(kLog2eDouble), _mm512_set1_pd(kShifter));
    const __m512d n = _mm512_sub_pd(t, _mm512_set1_pd(kShifter));
    __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(kLn2HiDouble), xc);
    r = _mm512_fnmadd_pd(n, _mm512_set1_pd(kLn2LoDouble), r);
    __m512d p = _mm512_set1_pd(kExpTaylor[std::size(kExpTaylor) - 1]);
    for (size_t k = std::size(kExpTaylor) - 1; k-- > 0;) p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(kExpTaylor[k]));
    // Shifting left and then arithmetically right by 32 sign-extends the low half of t, the
    // counterpart of the scalar cast through int32_t.
    const __m512i ni = _mm512_srai_epi64(_mm512_slli_epi64(_mm512_castpd_si512(t), 32), 32);
    const __m512i half = _mm512_srai_epi64(ni, 1);
    const __m512i bias = _mm512_set1_epi64(1023);
    const __m512d low = _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(half, bias), 52));
    const __m512d high = _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(_mm512_sub_epi64(ni, half), bias), 52));
    const __m512d y = _mm512_mul_pd(_mm512_mul_pd(p, low), high);
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q), y, _mm512_add_pd(x, x));
}

QL_AVX512 double softmax_numerators_avx512(double* s, int64_t n, double top)
{
    __m512d sums = _mm512_setzero_pd();
    const __m512d minus_inf = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
    for (int64_t j = 0; j < n; j += 8) {
        const __mmask8 inside = n - j >= 8 ? __mmask8(0xFF) : __mmask8((1u << (n - j)) - 1);
        const __m512d v = _mm512_maskz_loadu_pd(inside, s + j);
        const __m512d e = exp_double_avx512(_mm512_sub_pd(v, _mm512_set1_pd(top)));
        // Comparing under `inside` also drops the lanes past n, which were loaded as 0 and would
        // otherwise add e^(0 - top) to the sum.
        const __mmask8 keep = _mm512_mask_cmp_pd_mask(inside, v, minus_inf, _CMP_NEQ_UQ);
        const __m512d kept = _mm512_maskz_mov_pd(keep, e);
        _mm512_mask_storeu_pd(s + j, inside, kept);
        sums = _mm512_add_pd(sums, kept);
    }
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, sums);
    return join_sums(lanes);
}

#endif

// Only `best` is looked up. A set named by the caller is used without a check, so the caller must
// first make sure with attention_kernels_available that the processor can run it.
AttentionKernels resolved(AttentionKernels kernels)
{
    if (kernels != AttentionKernels::best) return kernels;
    if (attention_kernels_available(AttentionKernels::avx512)) return AttentionKernels::avx512;
    if (attention_kernels_available(AttentionKernels::avx2)) return AttentionKernels::avx2;
    return AttentionKernels::portable;
}

}  // namespace

// Overwrites the scores in place. With top the largest score, the exponents are at most 0 and the
// largest numerator is 1, so the numerators cannot overflow. The sum is 0 when n is 0 or all
// scores are -infinity, which matters to a caller that divides by it.
double softmax_numerators(double* s, int64_t n, double top, AttentionKernels kernels)
{
#ifdef QL_ATTENTION_AVX2
    switch (resolved(kernels)) {
        case AttentionKernels::avx512: return softmax_numerators_avx512(s, n, top);
        case AttentionKernels::avx2: return softmax_numerators_avx2(s, n, top);
        default: break;
    }
#endif
    return softmax_numerators_portable(s, n, top);
}

bool attention_kernels_available(AttentionKernels kernels)
{
#ifdef QL_ATTENTION_AVX2
    if (kernels == AttentionKernels::avx512) return cpu_has_avx512();
    if (kernels == AttentionKernels::avx2) return cpu_has_avx2_fma();
#else
    if (kernels == AttentionKernels::avx512 || kernels == AttentionKernels::avx2) return false;
#endif
    return true;
}

// In a build without the vector kernels only the default case remains, and any request runs the
// portable loop.
void key_dots(const float* q, const float* keys, int64_t n, int64_t width, float* dots, AttentionKernels kernels)
{
    switch (resolved(kernels)) {
#ifdef QL_ATTENTION_AVX2
        case AttentionKernels::avx512:
            return key_dots_by_blocks<&key_block_avx512<kKeyBlock>, &key_block_avx512<1>>(q, keys, n, width, dots);
        case AttentionKernels::avx2:
            return key_dots_by_blocks<&key_block_avx2<kKeyBlock>, &key_block_avx2<1>>(q, keys, n, width, dots);
#endif
        default: return key_dots_portable(q, keys, n, width, dots);
    }
}

void weighted_rows(const float* p, const float* values, int64_t n, int64_t width, float* out, AttentionKernels kernels)
{
    switch (resolved(kernels)) {
#ifdef QL_ATTENTION_AVX2
        case AttentionKernels::avx512: return weighted_rows_avx512(p, values, n, width, out);
        case AttentionKernels::avx2: return weighted_rows_avx2(p, values, n, width, out);
#endif
        default: return weighted_rows_portable(p, values, n, width, out);
    }
}

}  // namespace qlmlx::detail
