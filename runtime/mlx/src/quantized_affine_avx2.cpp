// Quantized products with AVX2 and FMA, chosen at run time: the library is
// built for plain x86-64, so only these functions carry the wider target and
// nothing else in the program can pick up their instructions.
#include "quantized_affine_kernels.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#define QL_AVX2 __attribute__((target("avx2,fma")))
#define QL_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
// A tile is its own function: inlined into the loops around it, its registers
// get spilled to make room for theirs.
#define QL_AVX2_TILE __attribute__((target("avx2,fma"), noinline))
// The register tiles only stay in registers when their loops are unrolled.
#define QL_UNROLL _Pragma("GCC unroll 8")

namespace qlmlx::detail {
namespace {

// Where each of 8 values of B bits sits in its chunk: the two bytes that hold
// it (for a 32-bit lane) and the shift from there. Both 128-bit halves index
// their own copy of the chunk.
template <int B>
QL_AVX2_INLINE __m256i byte_shuffle()
{
    alignas(32) int8_t idx[32];
    QL_UNROLL
    for (int j = 0; j < 8; ++j) {
        const int first = (j * B) / 8;
        int8_t* lane = idx + 4 * j;
        lane[0] = int8_t(first);
        lane[1] = int8_t(first + 1);
        lane[2] = lane[3] = int8_t(-128);  // zero
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(idx));
}

template <int B>
QL_AVX2_INLINE __m256i lane_shifts()
{
    // Widths that divide 32 shift one broadcast word; the others shift within
    // the two bytes byte_shuffle picked.
    alignas(32) int32_t shift[8];
    QL_UNROLL
    for (int j = 0; j < 8; ++j) shift[j] = 32 % B == 0 ? j * B : (j * B) % 8;
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(shift));
}

// The 8 values of B bits that start at p, as floats. `end` bounds the
// 8-byte reads of the widths that do not divide 32.
template <int B>
struct Unpacker {
    __m256i shuffle, shifts, mask;
    const uint8_t* end;
    QL_AVX2_INLINE explicit Unpacker(const uint8_t* packed_end)
        : shuffle(byte_shuffle<B>()), shifts(lane_shifts<B>()), mask(_mm256_set1_epi32((1 << B) - 1)), end(packed_end)
    {}

    QL_AVX2_INLINE __m256 operator()(const uint8_t* p) const
    {
        __m256i v;
        if constexpr (B == 8) {
            v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
            return _mm256_cvtepi32_ps(v);
        } else if constexpr (32 % B == 0) {
            v = _mm256_set1_epi32(int(uint32_t(load_chunk_bits<B>(p))));
            v = _mm256_srlv_epi32(v, shifts);
        } else {
            uint64_t u;
            if (end - p >= 8)
                std::memcpy(&u, p, 8);
            else
                u = load_chunk_bits<B>(p);  // the last chunk of the buffer
            v = _mm256_shuffle_epi8(_mm256_set1_epi64x(int64_t(u)), shuffle);
            v = _mm256_srlv_epi32(v, shifts);
        }
        return _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
    }
};

QL_AVX2_INLINE float hsum(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

const uint8_t* packed_end(const AffineWeights& w)
{
    return reinterpret_cast<const uint8_t*>(w.packed) + w.rows * w.cols * w.bits / 8;
}

// R input rows x C weight rows: each group's dot products are summed in 8
// lanes, then scaled into a running total; every output sees the same
// operations whatever R and C. The totals are touched once a group, so they
// live in memory.
template <int B, int R, int C>
QL_AVX2_TILE void transposed_block(const QmmArgs& a, const Unpacker<B>& unpack, int64_t m0, int64_t n0,
                                   float (*total)[C][8])
{
    const int64_t K = a.w.cols, N = a.w.rows, group = a.w.group, G = K / group;
    const int64_t row_bytes = K * B / 8;
    const auto* base = reinterpret_cast<const uint8_t*>(a.w.packed);
    const float* xr[R];
    const uint8_t* wr[C];
    QL_UNROLL
    for (int r = 0; r < R; ++r) xr[r] = a.x + (m0 + r) * K;
    QL_UNROLL
    for (int c = 0; c < C; ++c) wr[c] = base + (n0 + c) * row_bytes;
    QL_UNROLL
    for (int r = 0; r < R; ++r) QL_UNROLL
    for (int c = 0; c < C; ++c) _mm256_store_ps(total[r][c], _mm256_setzero_ps());
    const int64_t chunks = group / 8;
    for (int64_t g = 0; g < G; ++g) {
        __m256 acc[R][C];
        QL_UNROLL
        for (int r = 0; r < R; ++r) QL_UNROLL
        for (int c = 0; c < C; ++c) acc[r][c] = _mm256_setzero_ps();
        for (int64_t i = 0; i < chunks; ++i) {
            __m256 xv[R];
            QL_UNROLL
            for (int r = 0; r < R; ++r) {
                xv[r] = _mm256_loadu_ps(xr[r] + 8 * i);
                // Keeps the input in a register: GCC would otherwise fold the load
                // into every FMA that uses it, and the loads become the bottleneck.
                if constexpr (C > 1) __asm__("" : "+x"(xv[r]));
            }
            QL_UNROLL
            for (int c = 0; c < C; ++c) {
                const __m256 q = unpack(wr[c] + B * i);
                QL_UNROLL
                for (int r = 0; r < R; ++r) acc[r][c] = _mm256_fmadd_ps(xv[r], q, acc[r][c]);
            }
        }
        QL_UNROLL
        for (int r = 0; r < R; ++r) xr[r] += group;
        QL_UNROLL
        for (int c = 0; c < C; ++c) wr[c] += group * B / 8;
        QL_UNROLL
        for (int c = 0; c < C; ++c) {
            const __m256 s = _mm256_set1_ps(a.w.scales[(n0 + c) * G + g]);
            QL_UNROLL
            for (int r = 0; r < R; ++r)
                _mm256_store_ps(total[r][c], _mm256_fmadd_ps(s, acc[r][c], _mm256_load_ps(total[r][c])));
        }
    }
    QL_UNROLL
    for (int r = 0; r < R; ++r) QL_UNROLL
    for (int c = 0; c < C; ++c)
        a.out[(m0 + r) * N + n0 + c] = hsum(_mm256_load_ps(total[r][c])) +
                                       group_bias_dot_fma(a.w.biases + (n0 + c) * G, a.x_group_sums + (m0 + r) * G, G);
}

// R input rows over a tile of up to 4 weight rows, C at a time. A full tile
// keeps 6 or 8 sums in flight for 2 to 4 rows (enough to cover the FMA
// latency); one row has the unpacking to cover it, and more pointers would
// not fit the general registers.
template <int B, int R>
QL_AVX2 void transposed_rows(const QmmArgs& a, const Unpacker<B>& unpack, int64_t m, int64_t n, int64_t width)
{
    constexpr int kColumns = R >= 3 ? 2 : 4;
    // The running totals stay in memory, behind a pointer the compiler cannot
    // keep in registers, so the registers go to the inputs and the group sums.
    alignas(32) float total[R][kColumns][8];
    if (width == 4) {
        QL_UNROLL
        for (int c = 0; c < 4; c += kColumns) transposed_block<B, R, kColumns>(a, unpack, m, n + c, total);
    } else {
        for (int64_t c = 0; c < width; ++c)
            transposed_block<B, R, 1>(a, unpack, m, n + c, reinterpret_cast<float(*)[1][8]>(&total[0][0][0]));
    }
}

template <int B>
QL_AVX2 void transposed_columns(const QmmArgs& a, int64_t n0, int64_t n1)
{
    const Unpacker<B> unpack(packed_end(a.w));
    for_row_blocks(a, n0, n1, 4, [&](auto rows, int64_t m, int64_t n, int64_t width) {
        transposed_rows<B, decltype(rows)::value>(a, unpack, m, n, width);
    });
}

// 4-bit weights, 16 at a time: 8 packed bytes widen to one byte per lane, so a
// mask and a shift give the even and the odd values as two vectors, matched
// by x in nibble order. Even and odd products go to separate sums (twice the
// chains in flight for the FMA latency) that meet once a group, when the
// group's scale is applied; every output sees the same operations whatever R
// and C.
//
// One call runs `tiles` tiles side by side from column n0: what every tile
// shares is worked out once, which for the narrow tiles of 3 and 4 rows over
// a short K is a good part of a tile's time.
//
// A lone input row reads each weight once, from memory in a frame: its tiles
// fetch the packed rows, scales and biases of the tile after next as they go.
template <int R, int C>
QL_AVX2_TILE void nibble_block(const QmmArgs& a, int64_t m0, int64_t n0, int64_t tiles)
{
    const int64_t K = a.w.cols, N = a.w.rows, group = a.w.group, G = K / group;
    const auto* base = reinterpret_cast<const uint8_t*>(a.w.packed);
    const __m256i low_nibble = _mm256_set1_epi32(15);
    const int64_t chunks = group / 16;
    constexpr int64_t kAhead = 2 * C;                                  // columns
    const int64_t prefetch_every = std::max<int64_t>(1, 128 / group);  // groups a line of packed bytes lasts
    for (int64_t tile = 0; tile < tiles; ++tile, n0 += C) {
        const float* xr[R];
        const uint8_t* wr[C];
        QL_UNROLL
        for (int r = 0; r < R; ++r) xr[r] = a.x_nibble_order + (m0 + r) * K;
        QL_UNROLL
        for (int c = 0; c < C; ++c) wr[c] = base + (n0 + c) * (K / 2);
        if constexpr (R == 1) {
            const auto* scales = reinterpret_cast<const char*>(a.w.scales + (n0 + kAhead) * G);
            const auto* biases = reinterpret_cast<const char*>(a.w.biases + (n0 + kAhead) * G);
            for (int64_t at = 0; at < C * G * int64_t(sizeof(float)); at += 64) {
                _mm_prefetch(scales + at, _MM_HINT_T0);
                _mm_prefetch(biases + at, _MM_HINT_T0);
            }
        }
        __m256 total[R][C];
        QL_UNROLL
        for (int r = 0; r < R; ++r) QL_UNROLL
        for (int c = 0; c < C; ++c) total[r][c] = _mm256_setzero_ps();
        for (int64_t g = 0; g < G; ++g) {
            if constexpr (R == 1) {
                if (g % prefetch_every == 0) {
                    QL_UNROLL
                    for (int c = 0; c < C; ++c)
                        _mm_prefetch(reinterpret_cast<const char*>(wr[c] + kAhead * (K / 2)), _MM_HINT_T0);
                }
            }
            __m256 even[R][C], odd[R][C];
            QL_UNROLL
            for (int r = 0; r < R; ++r) QL_UNROLL
            for (int c = 0; c < C; ++c) even[r][c] = odd[r][c] = _mm256_setzero_ps();
            for (int64_t i = 0; i < chunks; ++i) {
                QL_UNROLL
                for (int c = 0; c < C; ++c) {
                    const __m256i bytes =
                        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wr[c] + 8 * i)));
                    const __m256 q_even = _mm256_cvtepi32_ps(_mm256_and_si256(bytes, low_nibble));
                    const __m256 q_odd = _mm256_cvtepi32_ps(_mm256_srli_epi32(bytes, 4));
                    QL_UNROLL
                    for (int r = 0; r < R; ++r) {
                        even[r][c] = _mm256_fmadd_ps(_mm256_loadu_ps(xr[r] + 16 * i), q_even, even[r][c]);
                        odd[r][c] = _mm256_fmadd_ps(_mm256_loadu_ps(xr[r] + 16 * i + 8), q_odd, odd[r][c]);
                    }
                }
            }
            QL_UNROLL
            for (int r = 0; r < R; ++r) xr[r] += group;
            QL_UNROLL
            for (int c = 0; c < C; ++c) wr[c] += group / 2;
            QL_UNROLL
            for (int c = 0; c < C; ++c) {
                const __m256 s = _mm256_set1_ps(a.w.scales[(n0 + c) * G + g]);
                QL_UNROLL
                for (int r = 0; r < R; ++r)
                    total[r][c] = _mm256_fmadd_ps(s, _mm256_add_ps(even[r][c], odd[r][c]), total[r][c]);
            }
        }
        QL_UNROLL
        for (int r = 0; r < R; ++r) QL_UNROLL
        for (int c = 0; c < C; ++c)
            a.out[(m0 + r) * N + n0 + c] =
                hsum(total[r][c]) + group_bias_dot_fma(a.w.biases + (n0 + c) * G, a.x_group_sums + (m0 + r) * G, G);
    }
}

// Tiles measured on this kernel: one row keeps 4 columns (8 sums) in flight;
// with more rows the inputs' loads grow and fewer columns pay, down to one
// column for 3 and 4 rows, where each unpacked vector feeds 6 or 8 FMAs.
template <int R>
QL_AVX2 void nibble_rows(const QmmArgs& a, int64_t m, int64_t n, int64_t width)
{
    constexpr int kColumns = R == 1 ? 4 : R == 2 ? 2 : 1;
    const int64_t tiles = width / kColumns;
    if (tiles > 0) nibble_block<R, kColumns>(a, m, n, tiles);
    if (width > tiles * kColumns) nibble_block<R, 1>(a, m, n + tiles * kColumns, width - tiles * kColumns);
}

QL_AVX2 void nibble_columns(const QmmArgs& a, int64_t n0, int64_t n1)
{
    // Column tiles of 4 so a tile's packed rows (4 x K / 2 bytes) stay in L1
    // while every row block reads them; one block of rows reads them once, so
    // it takes the whole range at a time.
    const int64_t span = a.rows <= 4 ? n1 - n0 : 4;
    for_row_blocks(a, n0, n1, span, [&](auto rows, int64_t m, int64_t n, int64_t width) {
        nibble_rows<decltype(rows)::value>(a, m, n, width);
    });
}

// Weights stored [K, N]: R input rows x C runs of 8 output columns, each
// weight dequantized in registers once and used for all R rows.
template <int B, int R, int C>
QL_AVX2_TILE void plain_block(const QmmArgs& a, const Unpacker<B>& unpack, int64_t m0, int64_t n0)
{
    const int64_t N = a.w.cols, K = a.w.rows, group = a.w.group, G = N / group;
    const int64_t row_bytes = N * B / 8;
    const auto* base = reinterpret_cast<const uint8_t*>(a.w.packed) + n0 * B / 8;
    __m256 acc[R][C];
    QL_UNROLL
    for (int r = 0; r < R; ++r) QL_UNROLL
    for (int c = 0; c < C; ++c) acc[r][c] = _mm256_setzero_ps();
    for (int64_t k = 0; k < K; ++k) {
        const uint8_t* row = base + k * row_bytes;
        __m256 xv[R];
        QL_UNROLL
        for (int r = 0; r < R; ++r) xv[r] = _mm256_broadcast_ss(a.x + (m0 + r) * K + k);
        QL_UNROLL
        for (int c = 0; c < C; ++c) {
            const int64_t g = k * G + (n0 + 8 * c) / group;
            const __m256 w = _mm256_fmadd_ps(unpack(row + c * B), _mm256_broadcast_ss(a.w.scales + g),
                                             _mm256_broadcast_ss(a.w.biases + g));
            QL_UNROLL
            for (int r = 0; r < R; ++r) acc[r][c] = _mm256_fmadd_ps(xv[r], w, acc[r][c]);
        }
    }
    QL_UNROLL
    for (int r = 0; r < R; ++r) QL_UNROLL
    for (int c = 0; c < C; ++c) _mm256_storeu_ps(a.out + (m0 + r) * N + n0 + 8 * c, acc[r][c]);
}

template <int B, int R>
QL_AVX2 void plain_rows(const QmmArgs& a, const Unpacker<B>& unpack, int64_t m, int64_t n, int64_t runs)
{
    constexpr int kColumns = 8 / R;
    if (runs == kColumns) return plain_block<B, R, kColumns>(a, unpack, m, n);
    for (int64_t c = 0; c < runs; ++c) plain_block<B, R, 1>(a, unpack, m, n + 8 * c);
}

// Tiles of 64 columns (8 runs of 8).
template <int B>
QL_AVX2 void plain_columns(const QmmArgs& a, int64_t n0, int64_t n1)
{
    const Unpacker<B> unpack(packed_end(a.w));
    for (int64_t n = n0; n < n1; n += 64) {
        const int64_t runs = std::min<int64_t>(64, n1 - n) / 8;
        int64_t m = 0;
        for (; m + 4 <= a.rows; m += 4)
            for (int64_t c = 0; c < runs; c += 2)
                plain_rows<B, 4>(a, unpack, m, n + 8 * c, std::min<int64_t>(2, runs - c));
        for (; m + 2 <= a.rows; m += 2)
            for (int64_t c = 0; c < runs; c += 4)
                plain_rows<B, 2>(a, unpack, m, n + 8 * c, std::min<int64_t>(4, runs - c));
        for (; m < a.rows; ++m) plain_rows<B, 1>(a, unpack, m, n, runs);
    }
}

template <int B, bool kFused = true>
QL_AVX2 void dequantize_rows(const AffineWeights& w, float* out, int64_t r0, int64_t r1)
{
    const Unpacker<B> unpack(packed_end(w));
    const int64_t groups = w.cols / w.group, row_bytes = w.cols * B / 8;
    const auto* base = reinterpret_cast<const uint8_t*>(w.packed);
    // A group's scale and bias are loaded once for its runs of 8 values.
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t g = 0; g < groups; ++g) {
            const __m256 scale = _mm256_broadcast_ss(w.scales + r * groups + g);
            const __m256 bias = _mm256_broadcast_ss(w.biases + r * groups + g);
            for (int64_t c = g * w.group; c < (g + 1) * w.group; c += 8) {
                const __m256 q = unpack(base + r * row_bytes + c * B / 8);
                __m256 v;
                if constexpr (kFused) {
                    v = _mm256_fmadd_ps(q, scale, bias);
                } else {
                    v = _mm256_mul_ps(q, scale);
                    // GCC contracts a product and a sum into one FMA where it may:
                    // the product must be rounded on its own.
                    __asm__("" : "+x"(v));
                    v = _mm256_add_ps(v, bias);
                }
                _mm256_storeu_ps(out + r * w.cols + c, v);
            }
        }
}

}  // namespace

bool cpu_has_avx2_fma()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

void qmm_transposed_avx2(const QmmArgs& a, int64_t n0, int64_t n1)
{
    by_bits(a.w.bits, [](auto b) { return &transposed_columns<decltype(b)::value>; })(a, n0, n1);
}

void qmm_transposed_nibbles_avx2(const QmmArgs& a, int64_t n0, int64_t n1) { nibble_columns(a, n0, n1); }

void qmm_plain_avx2(const QmmArgs& a, int64_t n0, int64_t n1)
{
    by_bits(a.w.bits, [](auto b) { return &plain_columns<decltype(b)::value>; })(a, n0, n1);
}

void dequantize_rows_avx2(const AffineWeights& w, float* out, int64_t r0, int64_t r1)
{
    by_bits(w.bits, [](auto b) { return &dequantize_rows<decltype(b)::value>; })(w, out, r0, r1);
}

void dequantize_rows_unfused_avx2(const AffineWeights& w, float* out, int64_t r0, int64_t r1)
{
    by_bits(w.bits, [](auto b) { return &dequantize_rows<decltype(b)::value, false>; })(w, out, r0, r1);
}

}  // namespace qlmlx::detail

#else  // not x86-64: the portable loops only

namespace qlmlx::detail {

bool cpu_has_avx2_fma() { return false; }
void qmm_transposed_avx2(const QmmArgs& a, int64_t n0, int64_t n1) { qmm_transposed_portable(a, n0, n1); }
void qmm_plain_avx2(const QmmArgs& a, int64_t n0, int64_t n1) { qmm_plain_portable(a, n0, n1); }
void qmm_transposed_nibbles_avx2(const QmmArgs& a, int64_t n0, int64_t n1) { qmm_transposed_portable(a, n0, n1); }
void dequantize_rows_avx2(const AffineWeights& w, float* out, int64_t r0, int64_t r1)
{
    dequantize_rows_portable(w, out, r0, r1);
}
void dequantize_rows_unfused_avx2(const AffineWeights& w, float* out, int64_t r0, int64_t r1)
{
    dequantize_rows_portable(w, out, r0, r1);
}

}  // namespace qlmlx::detail

#endif
