// The 4-bit products with AVX-512 over whole packed words, for rows whose
// length is a multiple of 128.
//
// A 64-byte line of a weight row holds 128 values, 16 words of 8 values each.
// Loaded as one register, word l sits in lane l; shifted right by 4 j, each
// lane's lowest nibble is its word's value j, and a permute that reads only
// the lowest 4 bits of each lane turns it into a float from the table 0..15.
// That is two operations for every 16 values and one fused multiply-add for
// every input row, where widening bytes took four; x is read in the matching
// order (lane l, value j: x[8 l + j]), reordered once per call.
//
// Every output sees the same operations whatever the tile it falls in, so
// splitting the columns across threads changes no bit; the bits differ from
// the AVX2 loops', whose sums run in another order.
#include <algorithm>

#include "avx512_target.h"
#include "quantized_affine_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

namespace qlmlx::detail {
namespace {

constexpr int64_t kLineValues = 128;
// The group of the tiles whose shape is compiled in: the one every model here uses.
constexpr int64_t kCompiledGroup = 64;

// The scale of each lane's group for the line starting at value k of column n:
// lane l holds values 8 l to 8 l + 7, all in group (k + 8 l) / group.
struct LaneScales {
    __m512i index;
    __mmask16 load;
    int64_t per_line;
    QL_AVX512_INLINE explicit LaneScales(int64_t group)
        : index(_mm512_srli_epi32(_mm512_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120),
                                  __builtin_ctzll(uint64_t(group))))
        , load(__mmask16((1u << (kLineValues / group)) - 1))
        , per_line(kLineValues / group)
    {}
    QL_AVX512_INLINE __m512 operator()(const float* scales) const
    {
        return _mm512_permutexvar_ps(index, _mm512_maskz_loadu_ps(load, scales));
    }
};

// Lane g % 16 of the result sums biases[g] * sums[g] over the groups g.
QL_AVX512_INLINE __m512 bias_terms(const float* biases, const float* sums, int64_t groups)
{
    __m512 t = _mm512_setzero_ps();
    for (int64_t g = 0; g < groups; g += 16) {
        const __mmask16 m = groups - g >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (groups - g)) - 1);
        t = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, biases + g), _mm512_maskz_loadu_ps(m, sums + g), t);
    }
    return t;
}

// The lane sums of V vectors at once (V up to 16), each in the order
// _mm512_reduce_add_ps adds one vector's lanes: lane i and i + 8, then i and
// i + 4, i and i + 2, and the last two. Lane 4 (i % 4) + i / 4 of the result
// holds the sum of v[i]. Each level pairs two vectors' halves with two
// shuffles and one add, where one vector at a time takes two of each.
template <int V>
QL_AVX512_INLINE __m512 lane_sums(const __m512* v)
{
    static_assert(V >= 1 && V <= 16);
    const __m512 zero = _mm512_setzero_ps();
    constexpr int kPairs = (V + 1) / 2, kQuads = (kPairs + 1) / 2, kEights = (kQuads + 1) / 2;
    __m512 halves[kPairs], quarters[kQuads], eighths[2] = {zero, zero};
    QL_UNROLL
    for (int k = 0; k < kPairs; ++k) {  // i + (i + 8): two vectors' 8 lanes side by side
        const __m512 a = v[2 * k], b = 2 * k + 1 < V ? v[2 * k + 1] : zero;
        halves[k] = _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x44), _mm512_shuffle_f32x4(a, b, 0xEE));
    }
    QL_UNROLL
    for (int k = 0; k < kQuads; ++k) {  // i + (i + 4): four vectors' 4 lanes, one to a block
        const __m512 a = halves[2 * k], b = 2 * k + 1 < kPairs ? halves[2 * k + 1] : zero;
        quarters[k] = _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x88), _mm512_shuffle_f32x4(a, b, 0xDD));
    }
    QL_UNROLL
    for (int k = 0; k < kEights; ++k) {  // i + (i + 2) within each block
        const __m512 a = quarters[2 * k], b = 2 * k + 1 < kQuads ? quarters[2 * k + 1] : zero;
        eighths[k] = _mm512_add_ps(_mm512_shuffle_ps(a, b, 0x44), _mm512_shuffle_ps(a, b, 0xEE));
    }
    // The last two lanes of each.
    return _mm512_add_ps(_mm512_shuffle_ps(eighths[0], eighths[1], 0x88),
                         _mm512_shuffle_ps(eighths[0], eighths[1], 0xDD));
}

// Tiles ahead of the one running whose weights, scales and biases are
// fetched into the cache: a frame's weights come from memory, or from the
// outer caches after the nodes between two uses, and the hardware does not
// foresee the scales and biases. A lone input row works through its wide
// tile fastest and reads most, and one tile ahead leaves too little time for
// its fetch; the narrow tiles of several rows need more of them ahead to
// cover the same time (a benchmark-model frame's products of three rows by
// weights read from memory ran about a tenth quicker with four than with one).
template <int R>
constexpr int64_t kTilesAhead = R == 1 ? 2 : 4;

// R input rows x C weight rows, `tiles` tiles side by side from column n0.
// One sum per output and line, whatever R and C: every output sees the same
// operations in the same order, so its bits do not depend on the tile.
// kLines, where not 0, is the rows' length in lines, in groups of 64, both
// known when compiled (see word_rows).
template <int R, int C, int kLines = 0>
QL_AVX512_TILE void word_tiles(const QmmArgs& a, int64_t m0, int64_t n0, int64_t tiles)
{
    const int64_t group = kLines > 0 ? kCompiledGroup : a.w.group;
    const int64_t K = kLines > 0 ? kLines * kLineValues : a.w.cols, N = a.w.rows, G = K / group,
                  lines = K / kLineValues;
    const int64_t line_words = kLineValues / 8;
    const __m512 table = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const LaneScales lane_scales(group);
    // A tile's scales and biases are C * G floats each, fetched a few lines
    // of the cache at every line of the weights.
    const int64_t side_bytes = C * G * int64_t(sizeof(float));
    const int64_t side_step = std::max<int64_t>(64, (side_bytes / lines + 63) / 64 * 64);
    // Up to 16 groups a row (the usual case), the group sums of x fill one
    // vector per input row for every tile.
    const bool one_vector = G <= 16;
    const __mmask16 group_lanes = one_vector ? __mmask16((1u << G) - 1) : __mmask16(0xFFFF);
    __m512 row_sums[R];
    QL_UNROLL
    for (int r = 0; r < R; ++r) row_sums[r] = _mm512_maskz_loadu_ps(group_lanes, a.x_group_sums + (m0 + r) * G);
    // The tiles before the first one fetched ahead: all of their lines at
    // once, rather than each as its loads miss. A thread's share of the
    // columns starts here, several times a product.
    const auto* first = reinterpret_cast<const char*>(a.w.packed + n0 * (K / 8));
    const int64_t ahead = std::min(tiles, kTilesAhead<R>) * C;
    for (int64_t at = 0; at < ahead * (K / 2); at += 64) _mm_prefetch(first + at, _MM_HINT_T0);
    for (int64_t at = 0; at < ahead * G * int64_t(sizeof(float)); at += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(a.w.scales + n0 * G) + at, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(a.w.biases + n0 * G) + at, _MM_HINT_T0);
    }
    for (int64_t tile = 0; tile < tiles; ++tile, n0 += C) {
        // One pointer for the tile's packed rows and one for its scales,
        // each column's at a multiple of the row's length from them (a
        // constant where that is compiled in). A pointer a column, each moved
        // at every line, took more general registers than a tile of eight
        // columns has, and GCC kept them on the stack.
        const uint32_t* tile_words = a.w.packed + n0 * (K / 8);
        const float* tile_scales = a.w.scales + n0 * G;
        const auto* scales_ahead = reinterpret_cast<const char*>(a.w.scales + (n0 + kTilesAhead<R> * C) * G);
        const auto* biases_ahead = reinterpret_cast<const char*>(a.w.biases + (n0 + kTilesAhead<R> * C) * G);
        // The biases' share starts each total: their products with the
        // group sums of x, 16 groups to a lane set.
        __m512 total[R][C];
        if (one_vector) {
            QL_UNROLL
            for (int c = 0; c < C; ++c) {
                const __m512 biases = _mm512_maskz_loadu_ps(group_lanes, a.w.biases + (n0 + c) * G);
                QL_UNROLL
                for (int r = 0; r < R; ++r) total[r][c] = _mm512_fmadd_ps(biases, row_sums[r], _mm512_setzero_ps());
            }
        } else {
            QL_UNROLL
            for (int r = 0; r < R; ++r) QL_UNROLL
            for (int c = 0; c < C; ++c)
                total[r][c] = bias_terms(a.w.biases + (n0 + c) * G, a.x_group_sums + (m0 + r) * G, G);
        }
        for (int64_t line = 0; line < lines; ++line) {
            QL_UNROLL
            for (int c = 0; c < C; ++c)
                _mm_prefetch(
                    reinterpret_cast<const char*>(tile_words + line * line_words + (kTilesAhead<R> * C + c) * (K / 8)),
                    _MM_HINT_T0);
            for (int64_t at = line * side_step; at < std::min(side_bytes, (line + 1) * side_step); at += 64) {
                _mm_prefetch(scales_ahead + at, _MM_HINT_T0);
                _mm_prefetch(biases_ahead + at, _MM_HINT_T0);
            }
            __m512i words[C];
            QL_UNROLL
            for (int c = 0; c < C; ++c) {
                words[c] = _mm512_loadu_si512(tile_words + line * line_words + c * (K / 8));
                // One load a line: GCC would otherwise fold it into every shift.
                __asm__("" : "+v"(words[c]));
            }
            __m512 sum[R][C];
            QL_UNROLL
            for (int r = 0; r < R; ++r) QL_UNROLL
            for (int c = 0; c < C; ++c) sum[r][c] = _mm512_setzero_ps();
            const float* xl = a.x_word_order + m0 * K + line * kLineValues;
            QL_UNROLL
            for (int j = 0; j < 8; ++j) {
                __m512 x[R];
                QL_UNROLL
                for (int r = 0; r < R; ++r) {
                    x[r] = _mm512_loadu_ps(xl + r * K + 16 * j);
                    // Keeps the input in a register rather than read again by every FMA.
                    if constexpr (C > 1) __asm__("" : "+v"(x[r]));
                }
                QL_UNROLL
                for (int c = 0; c < C; ++c) {
                    const __m512i shifted = j == 0 ? words[c] : _mm512_srli_epi32(words[c], 4 * j);
                    const __m512 q = _mm512_permutexvar_ps(shifted, table);
                    QL_UNROLL
                    for (int r = 0; r < R; ++r) sum[r][c] = _mm512_fmadd_ps(x[r], q, sum[r][c]);
                }
            }
            QL_UNROLL
            for (int c = 0; c < C; ++c) {
                const __m512 s = lane_scales(tile_scales + c * G + line * lane_scales.per_line);
                QL_UNROLL
                for (int r = 0; r < R; ++r) total[r][c] = _mm512_fmadd_ps(s, sum[r][c], total[r][c]);
            }
        }
        alignas(64) float sums[16];
        _mm512_store_ps(sums, lane_sums<R * C>(&total[0][0]));
        QL_UNROLL
        for (int r = 0; r < R; ++r) QL_UNROLL
        for (int c = 0; c < C; ++c) {
            const int i = r * C + c;
            a.out[(m0 + r) * N + n0 + c] = sums[4 * (i % 4) + i / 4];
        }
    }
}

// Columns per tile for R rows: enough sums in flight to cover the FMA
// latency, within the 32 registers. A lone row reads its weights from
// memory, and eight rows side by side keep enough of it on the way. Three
// rows take four columns: each unpacked vector then feeds three FMAs and
// each input vector four, and the 24 sums and totals still fit.
//
// Rows of the usual lengths in groups of 64 take tiles with their length
// and group compiled in. Every offset a tile reads at (the next column's
// row, an input row, a group's scale) is then a constant, and the tile's
// pointers fit in the general registers: with them known only at run time,
// GCC kept half of them in vector registers and on the stack and moved them
// back and forth at every line (60 such moves in the 3 x 3 tile, 4 with
// 256 values compiled in, and half its instructions). Three input rows of
// 256 values run about a fifth quicker, one row of 2048 a tenth.
template <int R>
QL_AVX512 void word_rows(const QmmArgs& a, int64_t m, int64_t n, int64_t width)
{
    constexpr int kColumns = R == 1 ? 8 : R == 2 ? 4 : R == 3 ? 4 : 2;
    const int64_t tiles = width / kColumns;
    if (tiles > 0) {
        switch (a.w.group == kCompiledGroup ? a.w.cols / kLineValues : 0) {
            case 2: word_tiles<R, kColumns, 2>(a, m, n, tiles); break;
            case 4: word_tiles<R, kColumns, 4>(a, m, n, tiles); break;
            case 6: word_tiles<R, kColumns, 6>(a, m, n, tiles); break;
            case 8: word_tiles<R, kColumns, 8>(a, m, n, tiles); break;
            case 16: word_tiles<R, kColumns, 16>(a, m, n, tiles); break;
            default: word_tiles<R, kColumns>(a, m, n, tiles);
        }
    }
    if (width > tiles * kColumns) word_tiles<R, 1>(a, m, n + tiles * kColumns, width - tiles * kColumns);
}

}  // namespace

bool words_layout_applies(const AffineWeights& w)
{
    return w.bits == 4 && w.cols % kLineValues == 0 && w.group >= 8 && kLineValues % w.group == 0;
}

namespace {

// One line of to_word_order: x[8 l + j], rows l of 8 values, to out[16 j + l].
// Each pair of vectors holds 4 rows; a two-source permute takes values 0 to 3
// (or 4 to 7) of those rows, one value to a block of 4 lanes, and two rounds
// of block shuffles put each value's 16 rows side by side.
QL_AVX512 void line_to_word_order(const float* x, float* out)
{
    __m512i first_half, second_half;  // lane k: row k % 4 of the pair, value k / 4 (+ 4)
    {
        alignas(64) int32_t index[16];
        for (int k = 0; k < 16; ++k) index[k] = 8 * (k % 4) + k / 4;
        first_half = _mm512_load_si512(index);
        second_half = _mm512_add_epi32(first_half, _mm512_set1_epi32(4));
    }
    __m512 rows[4][2];  // [pair][values 0-3, 4-7]
    QL_UNROLL
    for (int m = 0; m < 4; ++m) {
        const __m512 a = _mm512_loadu_ps(x + 32 * m), b = _mm512_loadu_ps(x + 32 * m + 16);
        rows[m][0] = _mm512_permutex2var_ps(a, first_half, b);
        rows[m][1] = _mm512_permutex2var_ps(a, second_half, b);
    }
    QL_UNROLL
    for (int h = 0; h < 2; ++h) {
        // Blocks 0 and 1 (values 0, 1 or 4, 5) and 2 and 3 of pairs 0 and 1, then of 2 and 3.
        const __m512 low01 = _mm512_shuffle_f32x4(rows[0][h], rows[1][h], 0x44);
        const __m512 high01 = _mm512_shuffle_f32x4(rows[0][h], rows[1][h], 0xEE);
        const __m512 low23 = _mm512_shuffle_f32x4(rows[2][h], rows[3][h], 0x44);
        const __m512 high23 = _mm512_shuffle_f32x4(rows[2][h], rows[3][h], 0xEE);
        float* o = out + 64 * h;
        _mm512_storeu_ps(o, _mm512_shuffle_f32x4(low01, low23, 0x88));
        _mm512_storeu_ps(o + 16, _mm512_shuffle_f32x4(low01, low23, 0xDD));
        _mm512_storeu_ps(o + 32, _mm512_shuffle_f32x4(high01, high23, 0x88));
        _mm512_storeu_ps(o + 48, _mm512_shuffle_f32x4(high01, high23, 0xDD));
    }
}

}  // namespace

void to_word_order(const float* x, int64_t values, float* out)
{
    if (cpu_has_avx512()) {
        for (int64_t line = 0; line + kLineValues <= values; line += kLineValues)
            line_to_word_order(x + line, out + line);
        return;
    }
    for (int64_t line = 0; line < values; line += kLineValues)
        for (int j = 0; j < 8; ++j)
            for (int l = 0; l < 16; ++l) out[line + 16 * j + l] = x[line + 8 * l + j];
}

void qmm_transposed_words_avx512(const QmmArgs& a, int64_t n0, int64_t n1)
{
    // Column spans of 8 so that a span's packed rows stay in L1 while every
    // block of rows reads them; one block of rows reads them once, so it takes
    // the whole range at a time.
    const int64_t span = a.rows <= 4 ? n1 - n0 : 8;
    for_row_blocks(a, n0, n1, span, [&](auto rows, int64_t m, int64_t n, int64_t width) {
        word_rows<decltype(rows)::value>(a, m, n, width);
    });
}

}  // namespace qlmlx::detail

#else  // not x86-64

namespace qlmlx::detail {

bool words_layout_applies(const AffineWeights&) { return false; }
void to_word_order(const float* x, int64_t values, float* out) { std::copy(x, x + values, out); }
void qmm_transposed_words_avx512(const QmmArgs& a, int64_t n0, int64_t n1) { qmm_transposed_portable(a, n0, n1); }

}  // namespace qlmlx::detail

#endif
