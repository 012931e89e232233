#include "conv_1d.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "avx512_target.h"
#include "qlmlx/thread_pool.h"
#include "quantized_affine_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QL_CONV_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace qlmlx::detail {
namespace {

// Output rows per task and output channels per task: fixed by the shape, so
// the work a thread count splits never decides how an output is summed.
constexpr int64_t kRowBlock = 64;
// A task lists the taps of each of its rows; long kernels get fewer rows per
// task so that the list stays small.
constexpr int64_t kTapsPerTask = int64_t(1) << 14;
constexpr int64_t kChannelChunk = 32;
// Convolutions below this many multiply-adds stay on the calling thread.
constexpr int64_t kParallelMacs = int64_t(1) << 17;
// A block computes up to kChannelBlock output channels for up to rows_for()
// output rows: each load of x feeds every channel and each load of w every
// row, and the (at most 12) sums hide the latency of their FMA chains while
// leaving registers for the operands.
constexpr int kChannelBlock = 4;
constexpr int kMaxRows = 8;
constexpr int rows_for(int channels) { return std::min(kMaxRows, 12 / channels); }
// With the channels in the lanes: 8 or 16 channels for up to 6 rows; with
// AVX-512, 16 or 32 channels for up to 8 rows.
constexpr int kLaneRows = 6;
constexpr int kWideLaneRows = kMaxRows;
// Weights up to this many floats are packed with the channels in the lanes on
// every call; larger ones would cost more to pack than the packing saves, and
// take the lanes only when the caller keeps them packed (a graph's constants).
constexpr int64_t kPackedWeightLimit = int64_t(1) << 15;
// Packed weight rows asked for ahead of the one in use (8 KB for 32 lanes).
constexpr int64_t kWeightRowsAhead = 64;

// A kernel tap reaching an output row, and the input row it reads there.
struct Tap {
    int64_t tap, row;
};

// Position of tap c in the input spread out by the input dilation (zeros
// between its rows), for output row 0.
int64_t tap_offset(const Conv1dArgs& a, int64_t c) { return (a.flip ? a.k - 1 - c : c) * a.kernel_dilation - a.pad_lo; }

// The taps reaching output row o, in kernel order; returns how many.
int64_t taps_of(const Conv1dArgs& a, int64_t o, Tap* dst)
{
    int64_t n = 0;
    for (int64_t c = 0; c < a.k; ++c) {
        const int64_t pos = o * a.stride + tap_offset(a, c);
        if (pos < 0 || pos % a.input_dilation != 0 || pos / a.input_dilation >= a.in) continue;
        dst[n++] = {c, pos / a.input_dilation};
    }
    return n;
}

// A tap that reaches row t of a phase at input row t * step + first, when
// that row exists.
struct PhaseTap {
    int64_t tap, step, first;
};

// The taps of one phase without a division per row: without input dilation
// every tap reaches every row; with it (and stride 1) a tap reaches either
// every row of a phase or none. Returns -1 for a stride with an input
// dilation, where rows of a phase differ.
int64_t phase_taps(const Conv1dArgs& a, int64_t phase, int64_t phases, PhaseTap* dst)
{
    int64_t n = 0;
    for (int64_t c = 0; c < a.k; ++c) {
        const int64_t off = tap_offset(a, c);
        if (a.input_dilation == 1)
            dst[n++] = {c, phases * a.stride, phase * a.stride + off};
        else if (a.stride == 1 && ((phase + off) % a.input_dilation + a.input_dilation) % a.input_dilation == 0)
            dst[n++] = {c, 1, (phase + off) / a.input_dilation};
        else if (a.stride != 1)
            return -1;
    }
    return n;
}

// A block of outputs: (output row, output channel) pairs summed side by side.
// The rows of a block reach the same kernel taps, each row `row_step` input
// rows after the one before; the channels are consecutive rows of w at stride
// ldw, or consecutive lanes of the packed weights.
struct DotBlock {
    const float* x;      // batch and group's first input channel
    int64_t ldx;         // Cin
    const float* w;      // first channel's weight row
    int64_t ldw;         // k * cin_g; channels in lanes: the chunk's channels
    int64_t tap_stride;  // channels in lanes: cin_g times the chunk's channels
    int64_t cin_g;
    int64_t ntaps;
    const Tap* taps;       // the taps of the block's first row, and the input rows it reads
    int64_t row_step;      // input rows from one row of the block to the next
    float* out[kMaxRows];  // per row, first channel
};

// Where row r of a block reads tap t.
inline const float* tap_input(const DotBlock& d, int64_t t, int r)
{
    return d.x + (d.taps[t].row + r * d.row_step) * d.ldx;
}

// Computes `rows` x `channels` outputs of a block.
using DotBlockFn = void (*)(const DotBlock&, int rows, int channels);

// Eight lanes per output, in the order the vector loop adds them, joined
// ((0+1)+(2+3))+((4+5)+(6+7)).
float join_lanes(const float* l) { return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7])); }

void dot_block_portable(const DotBlock& d, int rows, int channels)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < channels; ++c) {
            float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            for (int64_t t = 0; t < d.ntaps; ++t) {
                const float* xr = tap_input(d, t, r);
                const float* wr = d.w + c * d.ldw + d.taps[t].tap * d.tap_stride;
                for (int64_t j = 0; j < d.cin_g; j += 8) {
                    const int64_t n = std::min<int64_t>(8, d.cin_g - j);
                    for (int64_t l = 0; l < n; ++l) lanes[l] += xr[j + l] * wr[j + l];
                }
            }
            d.out[r][c] = join_lanes(lanes);
        }
}

// With the output channels in the lanes, w is packed [tap][cin_g][channels]
// for a chunk of channels, and every output is one chain over the taps and
// input channels in order: no lanes to join, and each load of x broadcasts to
// 8 channels.
void lanes_block_portable(const DotBlock& d, int rows, int channels)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < channels; ++c) {
            float sum = 0.0f;
            for (int64_t t = 0; t < d.ntaps; ++t) {
                const float* xr = tap_input(d, t, r);
                const float* wr = d.w + d.taps[t].tap * d.tap_stride + c;
                for (int64_t i = 0; i < d.cin_g; ++i) sum += xr[i] * wr[i * d.ldw];
            }
            d.out[r][c] = sum;
        }
}

#ifdef QL_CONV_AVX2

// The tail of a row reads `n` < 8 lanes and zeros: the zero lanes add 0 * 0.
QL_CONV_AVX2 inline __m256i first_lanes(int64_t n)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

template <bool Tail>
QL_CONV_AVX2 inline __m256 load(const float* p, __m256i tail)
{
    if constexpr (Tail)
        return _mm256_maskload_ps(p, tail);
    else
        return _mm256_loadu_ps(p);
}

// Adds the 8 lanes at x[r] times those at w + c * ldw into acc[r][c].
template <int R, int C, bool Tail>
QL_CONV_AVX2 inline void fma_block(__m256 (&acc)[R][C], const float* const (&x)[R], const float* w, int64_t ldw,
                                   __m256i tail)
{
    __m256 xv[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) xv[r] = load<Tail>(x[r], tail);
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
        const __m256 wv = load<Tail>(w + c * ldw, tail);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) acc[r][c] = _mm256_fmadd_ps(xv[r], wv, acc[r][c]);
    }
}

// hadd pairs lanes (0,1), (2,3) then their sums; the halves join last: the
// order join_lanes gives, whatever block computed the output.
QL_CONV_AVX2 inline __m128 join4(__m256 a, __m256 b, __m256 c, __m256 d)
{
    const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
    return _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
}

template <int R, int C>
QL_CONV_AVX2 void dot_block_avx2(const DotBlock& d)
{
    __m256 acc[R][C];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c) acc[r][c] = _mm256_setzero_ps();
    const int64_t full = d.cin_g / 8 * 8;
    const __m256i tail = first_lanes(d.cin_g - full);
    for (int64_t t = 0; t < d.ntaps; ++t) {
        const float* x[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) x[r] = tap_input(d, t, r);
        const float* w = d.w + d.taps[t].tap * d.tap_stride;
        int64_t j = 0;
        for (; j < full; j += 8) {
            fma_block<R, C, false>(acc, x, w + j, d.ldw, tail);
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) x[r] += 8;
        }
        if (j < d.cin_g) fma_block<R, C, true>(acc, x, w + j, d.ldw, tail);
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
        for (int c = 0; c < C; c += 4) {
            const __m256 a = acc[r][c], b = acc[r][std::min(c + 1, C - 1)];
            const __m256 e = acc[r][std::min(c + 2, C - 1)], f = acc[r][std::min(c + 3, C - 1)];
            const __m128 sums = join4(a, b, e, f);
            if (c + 4 <= C) {
                _mm_storeu_ps(d.out[r] + c, sums);
            } else {
                float s[4];
                _mm_storeu_ps(s, sums);
                for (int i = 0; i < C - c; ++i) d.out[r][c + i] = s[i];
            }
        }
}

// Asks for the packed weight row kWeightRowsAhead rows past the one in use,
// running on into the next tap's rows: a block reads each weight once, and
// large weights come from memory after the frame's pause, faster than the
// processor's own prefetcher brings them.
class WeightsAhead {
public:
    WeightsAhead(const DotBlock& d, int64_t t)
        : at_(d.w + d.taps[t].tap * d.tap_stride + kWeightRowsAhead * d.ldw)
        , next_(t + 1 < d.ntaps ? d.w + d.taps[t + 1].tap * d.tap_stride : nullptr)
        , turn_(std::max<int64_t>(0, d.cin_g - kWeightRowsAhead))
        , ldw_(d.ldw)
    {
        if (turn_ == 0) at_ = next_;
    }
    // Before row i: the first `Floats` of the row ahead.
    template <int Floats>
    QL_CONV_AVX2 void fetch(int64_t i)
    {
        if (i == turn_ && i > 0) at_ = next_;
        if (!at_) return;
        for (int f = 0; f < Floats; f += 16) _mm_prefetch(reinterpret_cast<const char*>(at_ + f), _MM_HINT_T0);
        at_ += ldw_;
    }

private:
    const float* at_;
    const float* next_;
    int64_t turn_, ldw_;
};

template <int R, int V>
QL_CONV_AVX2 void lanes_block_avx2(const DotBlock& d)
{
    __m256 acc[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) acc[r][v] = _mm256_setzero_ps();
    for (int64_t t = 0; t < d.ntaps; ++t) {
        const float* x[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) x[r] = tap_input(d, t, r);
        const float* w = d.w + d.taps[t].tap * d.tap_stride;
        WeightsAhead ahead(d, t);
        for (int64_t i = 0; i < d.cin_g; ++i, w += d.ldw) {
            ahead.fetch<8 * V>(i);
            __m256 wv[V];
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v) wv[v] = _mm256_loadu_ps(w + 8 * v);
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) {
                const __m256 xv = _mm256_broadcast_ss(x[r] + i);
#pragma GCC unroll 2
                for (int v = 0; v < V; ++v) acc[r][v] = _mm256_fmadd_ps(xv, wv[v], acc[r][v]);
            }
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) _mm256_storeu_ps(d.out[r] + 8 * v, acc[r][v]);
}

// The lanes loop with 16 channels to a register: each output is the same
// chain of fused multiply-adds as in lanes_block_avx2, so the same bits.
template <int R, int V>
QL_AVX512 void lanes_block_avx512(const DotBlock& d)
{
    __m512 acc[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) acc[r][v] = _mm512_setzero_ps();
    for (int64_t t = 0; t < d.ntaps; ++t) {
        const float* x[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) x[r] = tap_input(d, t, r);
        const float* w = d.w + d.taps[t].tap * d.tap_stride;
        WeightsAhead ahead(d, t);
        for (int64_t i = 0; i < d.cin_g; ++i, w += d.ldw) {
            ahead.fetch<16 * V>(i);
            __m512 wv[V];
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) wv[v] = _mm512_loadu_ps(w + 16 * v);
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) {
                const __m512 xv = _mm512_set1_ps(x[r][i]);
#pragma GCC unroll 8
                for (int v = 0; v < V; ++v) acc[r][v] = _mm512_fmadd_ps(xv, wv[v], acc[r][v]);
            }
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) _mm512_storeu_ps(d.out[r] + 16 * v, acc[r][v]);
}

// The R x C instances of a block kernel for C in 1..Cols and R in 1..RowsOf(C),
// called as table(d, rows, columns).
template <int MaxRows, int Cols>
struct BlockTable {
    void (*fn[MaxRows + 1][Cols + 1])(const DotBlock&) = {};
    void operator()(const DotBlock& d, int rows, int cols) const { fn[rows][cols](d); }
};

template <int C, int... R>
constexpr void fill_column(auto& table, auto instance, std::integer_sequence<int, R...>)
{
    ((table.fn[R + 1][C] = instance.template operator()<R + 1, C>()), ...);
}

template <int (*RowsOf)(int), int... C>
constexpr void fill_columns(auto& table, auto instance, std::integer_sequence<int, C...>)
{
    (fill_column<C + 1>(table, instance, std::make_integer_sequence<int, RowsOf(C + 1)>()), ...);
}

template <int MaxRows, int Cols, int (*RowsOf)(int)>
constexpr BlockTable<MaxRows, Cols> block_table(auto instance)
{
    BlockTable<MaxRows, Cols> table;
    fill_columns<RowsOf>(table, instance, std::make_integer_sequence<int, Cols>());
    return table;
}

constexpr int lane_rows(int) { return kLaneRows; }
constexpr int wide_lane_rows(int) { return kWideLaneRows; }
constexpr auto kDotBlocks =
    block_table<kMaxRows, kChannelBlock, rows_for>([]<int R, int C>() { return &dot_block_avx2<R, C>; });
constexpr auto kLaneBlocks =
    block_table<kLaneRows, 2, lane_rows>([]<int R, int V>() { return &lanes_block_avx2<R, V>; });
constexpr auto kWideLaneBlocks =
    block_table<kWideLaneRows, 2, wide_lane_rows>([]<int R, int V>() { return &lanes_block_avx512<R, V>; });

void dot_blocks_avx2(const DotBlock& d, int rows, int channels) { kDotBlocks(d, rows, channels); }
void lanes_blocks_avx2(const DotBlock& d, int rows, int channels) { kLaneBlocks(d, rows, channels / 8); }
// 16 or 32 channels; 8 go through the AVX2 blocks, at most kLaneRows rows at a time.
void lanes_blocks_avx512(const DotBlock& d, int rows, int channels)
{
    if (channels >= 16) return kWideLaneBlocks(d, rows, channels / 16);
    for (int first = 0; first < rows; first += kLaneRows) {
        DotBlock part = d;
        const int count = std::min(kLaneRows, rows - first);
        part.x = d.x + first * d.row_step * d.ldx;
        std::copy_n(d.out + first, count, part.out);
        kLaneBlocks(part, count, 1);
    }
}

#else  // not x86-64: the portable loops only

void dot_blocks_avx2(const DotBlock& d, int rows, int channels) { dot_block_portable(d, rows, channels); }
void lanes_blocks_avx2(const DotBlock& d, int rows, int channels) { lanes_block_portable(d, rows, channels); }
void lanes_blocks_avx512(const DotBlock& d, int rows, int channels) { lanes_block_portable(d, rows, channels); }

#endif

// How the outputs fall into tasks: batch, group, phase, block of rows within
// the phase, chunk of output channels. A transposed convolution (input
// dilation s) reaches output rows o and o + s through the same taps, so a
// task's rows share one phase o mod s and the few weight rows it reads stay
// in cache.
struct Grid {
    int64_t phases, rows, blocks, chunks, tasks;
};

Grid grid_of(const Conv1dArgs& a, int64_t cout_g)
{
    Grid g{};
    g.phases = std::max<int64_t>(1, std::min(a.input_dilation, a.out_len));
    g.rows = std::clamp<int64_t>(kTapsPerTask / std::max<int64_t>(1, a.k), 1, kRowBlock);
    g.blocks = ((a.out_len + g.phases - 1) / g.phases + g.rows - 1) / g.rows;
    g.chunks = (cout_g + kChannelChunk - 1) / kChannelChunk;
    g.tasks = a.N * a.groups * g.phases * g.blocks * g.chunks;
    return g;
}

// Rows of a phase that reach the same taps, each one `row_step` input rows
// after the one before: the taps (stored from `taps` on) are the first row's.
struct RowRun {
    int64_t begin, end, ntaps, taps, row_step;
};

// The runs of rows [t0, t1) of a phase, in order. With a rule for the phase
// (phase_taps), each tap reaches input row t * step + first, one step for all
// taps, and firsts rise (or fall, flipped) with the tap: the taps a row
// reaches are a range of the rule's, all of them away from the input's ends,
// and a run is the rows that reach one range. Otherwise the rows' taps are
// listed one by one and a run is the rows whose taps differ by one step.
void row_runs(const Conv1dArgs& a, int64_t phase, int64_t phases, int64_t t0, int64_t t1, Tap* taps,
              std::vector<RowRun>& runs)
{
    thread_local std::vector<PhaseTap> rule;
    rule.resize(size_t(a.k));
    const int64_t nrule = phase_taps(a, phase, phases, rule.data());
    int64_t stored = 0;
    if (nrule >= 0) {
        const int64_t step = nrule ? rule[0].step : 1;
        int64_t low = 0, high = -1;  // the firsts' range
        for (int64_t i = 0; i < nrule; ++i) {
            low = i ? std::min(low, rule[size_t(i)].first) : rule[size_t(i)].first;
            high = i ? std::max(high, rule[size_t(i)].first) : rule[size_t(i)].first;
        }
        // Rows [inner_begin, inner_end) reach every tap.
        const int64_t inner_begin = low >= 0 ? 0 : (-low + step - 1) / step;
        const int64_t inner_end = a.in - high <= 0 ? 0 : (a.in - high + step - 1) / step;
        int64_t lo = -1, hi = -1;
        for (int64_t t = t0; t < t1; ++t) {
            int64_t l = 0, h = nrule;
            if (t >= inner_begin && t < inner_end) {
                if (t > t0 && lo == 0 && hi == nrule) {
                    t = std::min(inner_end, t1) - 1;
                    runs.back().end = t + 1;
                    continue;
                }
            } else {
                int64_t count = 0;
                l = nrule;
                h = 0;
                for (int64_t i = 0; i < nrule; ++i) {
                    const int64_t row = t * step + rule[size_t(i)].first;
                    if (row < 0 || row >= a.in) continue;
                    l = std::min(l, i);
                    h = i + 1;
                    ++count;
                }
                if (count == 0) l = h = 0;
                if (count != h - l) {  // not a range after all: this row's own taps
                    runs.push_back({t, t + 1, 0, stored, step});
                    stored += taps_of(a, phase + t * phases, taps + stored);
                    runs.back().ntaps = stored - runs.back().taps;
                    lo = hi = -1;
                    continue;
                }
            }
            if (t > t0 && l == lo && h == hi) {
                runs.back().end = t + 1;
                continue;
            }
            lo = l;
            hi = h;
            runs.push_back({t, t + 1, h - l, stored, step});
            for (int64_t i = l; i < h; ++i) taps[stored++] = {rule[size_t(i)].tap, t * step + rule[size_t(i)].first};
        }
        return;
    }
    for (int64_t t = t0; t < t1; ++t) {
        Tap* row = taps + stored;
        const int64_t n = taps_of(a, phase + t * phases, row);
        if (!runs.empty() && runs.back().ntaps == n) {
            RowRun& run = runs.back();
            const Tap* first = taps + run.taps;
            const int64_t rows = t - run.begin;
            const int64_t step = rows == 1 && n ? row[0].row - first[0].row : run.row_step;
            bool joins = true;
            for (int64_t i = 0; i < n && joins; ++i)
                joins = row[i].tap == first[i].tap && row[i].row == first[i].row + rows * step;
            if (joins) {
                run.end = t + 1;
                run.row_step = step;
                continue;
            }
        }
        runs.push_back({t, t + 1, n, stored, 0});
        stored += n;
    }
}

// The inner loops a convolution runs and the operand they read as w.
struct Kernel {
    DotBlockFn dot;
    bool lanes;  // channels in the lanes, w packed as pack_conv_1d_weights writes
    const float* w;
    int lane_channels = 16;  // the most channels in the lanes a block takes
    int lane_rows = kLaneRows;
};

void run_task(const Conv1dArgs& a, const Grid& grid, int64_t id, const Kernel& kernel)
{
    const int64_t cin_g = a.Cin / a.groups, cout_g = a.Cout / a.groups;
    const int64_t chunk = id % grid.chunks, block = id / grid.chunks % grid.blocks;
    const int64_t phase = id / (grid.chunks * grid.blocks) % grid.phases;
    const int64_t g = id / (grid.chunks * grid.blocks * grid.phases) % a.groups;
    const int64_t n = id / (grid.chunks * grid.blocks * grid.phases * a.groups);
    const int64_t rows_in_phase = (a.out_len - phase + grid.phases - 1) / grid.phases;
    const int64_t t0 = block * grid.rows, t1 = std::min(t0 + grid.rows, rows_in_phase);
    if (t1 <= t0) return;

    thread_local std::vector<Tap> taps;
    thread_local std::vector<RowRun> runs;
    taps.resize(size_t((t1 - t0) * a.k));
    runs.clear();
    row_runs(a, phase, grid.phases, t0, t1, taps.data(), runs);

    const int64_t c0 = chunk * kChannelChunk, c1 = std::min(c0 + kChannelChunk, cout_g);
    DotBlock d{};
    const float* x = a.x + n * a.in * a.Cin + g * cin_g;
    d.ldx = a.Cin;
    d.ldw = kernel.lanes ? c1 - c0 : a.k * cin_g;
    d.tap_stride = kernel.lanes ? cin_g * (c1 - c0) : cin_g;
    d.cin_g = cin_g;
    // The chunk's packed weights lie in one run.
    const float* chunk_w = kernel.w + (g * cout_g + c0) * a.k * cin_g;
    for (int64_t c = c0; c < c1;) {
        int channels = int(std::min<int64_t>(kChannelBlock, c1 - c));
        if (kernel.lanes) {
            channels = kernel.lane_channels;
            while (channels > c1 - c) channels /= 2;
        }
        const int max_rows = kernel.lanes ? kernel.lane_rows : rows_for(channels);
        d.w = kernel.lanes ? chunk_w + (c - c0) : kernel.w + (g * cout_g + c) * d.ldw;
        for (const RowRun& run : runs) {
            d.ntaps = run.ntaps;
            d.taps = taps.data() + run.taps;
            d.row_step = run.row_step;
            for (int64_t t = run.begin; t < run.end;) {
                const int rows = int(std::min<int64_t>(max_rows, run.end - t));
                d.x = x + (t - run.begin) * run.row_step * a.Cin;
                for (int r = 0; r < rows; ++r)
                    d.out[r] = a.out + (n * a.out_len + phase + (t + r) * grid.phases) * a.Cout + g * cout_g + c;
                kernel.dot(d, rows, channels);
                t += rows;
            }
        }
        c += channels;
    }
}

}  // namespace

bool conv_1d_packs(const Conv1dArgs& a)
{
    return a.groups > 0 && a.Cin % a.groups == 0 && (a.Cout / a.groups) % 8 == 0;
}

int64_t conv_1d_packed_size(const Conv1dArgs& a) { return a.k * a.Cin / a.groups * a.Cout; }

void pack_conv_1d_weights(const Conv1dArgs& a, float* packed)
{
    const int64_t cin_g = a.Cin / a.groups, cout_g = a.Cout / a.groups;
    for (int64_t g = 0; g < a.groups; ++g)
        for (int64_t c0 = 0; c0 < cout_g; c0 += kChannelChunk) {
            const int64_t width = std::min(kChannelChunk, cout_g - c0);
            float* chunk = packed + (g * cout_g + c0) * a.k * cin_g;
            for (int64_t co = 0; co < width; ++co)
                for (int64_t t = 0; t < a.k; ++t)
                    for (int64_t i = 0; i < cin_g; ++i)
                        chunk[(t * cin_g + i) * width + co] = a.w[((g * cout_g + c0 + co) * a.k + t) * cin_g + i];
        }
}

void conv_1d(const Conv1dArgs& a, Conv1dKernels kernels)
{
    const int64_t cin_g = a.groups > 0 ? a.Cin / a.groups : 0, cout_g = a.groups > 0 ? a.Cout / a.groups : 0;
    if (a.N * a.out_len * a.Cout == 0) return;
    if (cin_g == 0) {
        std::fill_n(a.out, a.N * a.out_len * a.Cout, 0.0f);
        return;
    }
    const bool avx2 = kernels != Conv1dKernels::portable && cpu_has_avx2_fma();
    const bool avx512 = avx2 && kernels == Conv1dKernels::best && cpu_has_avx512();
    Kernel kernel{avx2 ? &dot_blocks_avx2 : &dot_block_portable, false, a.w};
    thread_local std::vector<float> packed;
    const float* lanes_w = conv_1d_packs(a) ? a.packed_w : nullptr;
    if (!lanes_w && conv_1d_packs(a) && conv_1d_packed_size(a) <= kPackedWeightLimit) {
        packed.resize(size_t(conv_1d_packed_size(a)));
        pack_conv_1d_weights(a, packed.data());
        lanes_w = packed.data();
    }
    if (lanes_w) {
        kernel = Kernel{avx2 ? &lanes_blocks_avx2 : &lanes_block_portable, true, lanes_w};
        if (avx512) kernel = Kernel{&lanes_blocks_avx512, true, lanes_w, 32, kWideLaneRows};
    }
    const Grid grid = grid_of(a, cout_g);
    const int64_t macs = a.N * a.out_len * a.Cout * cin_g * std::max<int64_t>(1, a.k / a.input_dilation);
    if (macs >= kParallelMacs && grid.tasks > 1)
        ThreadPool::shared().parallel_for(grid.tasks, 1, [&](int64_t b, int64_t e) {
            for (int64_t id = b; id < e; ++id) run_task(a, grid, id, kernel);
        });
    else
        for (int64_t id = 0; id < grid.tasks; ++id) run_task(a, grid, id, kernel);
}

}  // namespace qlmlx::detail
