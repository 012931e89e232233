// Sorting along an axis, partitions and binary search. NaNs sort last.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <utility>

#include "kernels.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

template <typename C>
bool less_nan_last(C a, C b)
{
    if constexpr (std::is_floating_point_v<C>) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
    }
    return a < b;
}

template <typename T>
using compute_of = std::conditional_t<std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>, float, T>;

enum class Mode { Sort, ArgSort, Partition, ArgPartition };

// A float32 as an unsigned key in the order less_nan_last gives: both zeros
// one key, every NaN the largest. With the position in the low half, sorting
// the 64-bit words is the stable sort by value, in plain integer compares.
// Without branches: logits' signs are random and would be mispredicted.
inline uint64_t sort_word(float v, uint32_t position)
{
    const uint32_t raw = std::bit_cast<uint32_t>(v);
    const uint32_t magnitude = raw & 0x7FFFFFFFu;
    uint32_t bits = raw ^ (uint32_t(int32_t(raw) >> 31) | 0x80000000u);
    bits = magnitude == 0 ? 0x80000000u : bits;
    bits = magnitude > 0x7F800000u ? 0xFFFFFFFFu : bits;
    return (uint64_t(bits) << 32) | position;
}

// Rows shorter than this sort faster by comparisons than through the passes'
// counting tables.
constexpr int64_t kRadixMinRow = 256;

// Sorts the words of sort_word by their value half, stably, 11 bits per pass
// from the lowest. Their positions are already ascending, so the result is
// the order a sort of the whole words gives, in three passes over the row
// instead of n log n compares, whose branches random logits mispredict.
// `spare` holds as many words as `w`.
void radix_sort_words(uint64_t* w, uint64_t* spare, int64_t n)
{
    if (n < kRadixMinRow) return std::sort(w, w + n);
    constexpr int kDigitBits = 11, kDigits = 3;
    constexpr uint32_t kDigitMask = (1u << kDigitBits) - 1;
    uint32_t counts[kDigits][1 << kDigitBits] = {};
    for (int64_t j = 0; j < n; ++j) {
        const auto key = uint32_t(w[j] >> 32);
        for (int d = 0; d < kDigits; ++d) ++counts[d][(key >> (kDigitBits * d)) & kDigitMask];
    }
    uint64_t* from = w;
    uint64_t* to = spare;
    for (auto& count : counts) {
        const int shift = 32 + kDigitBits * int(&count - counts);
        if (count[(from[0] >> shift) & kDigitMask] == uint64_t(n)) continue;  // every word has this digit
        uint32_t sum = 0;
        for (uint32_t& c : count) sum += std::exchange(c, sum);  // each digit's first slot
        for (int64_t j = 0; j < n; ++j) to[count[(from[j] >> shift) & kDigitMask]++] = from[j];
        std::swap(from, to);
    }
    if (from != w) std::copy(from, from + n, w);
}

}  // namespace

float sorted_value_at(const float* row, int64_t n, int64_t rank, uint64_t* spare)
{
    // The bucket of the rank's word by its key's top bits, then a selection
    // among that bucket's words alone: the words are unique, so the one a
    // selection puts at the rank is the one the sort puts there.
    constexpr int kShift = 32 + 21;
    constexpr uint32_t kBuckets = 1u << 11;
    uint32_t counts[kBuckets] = {};
    for (int64_t j = 0; j < n; ++j) spare[j] = sort_word(row[j], uint32_t(j));
    for (int64_t j = 0; j < n; ++j) ++counts[spare[j] >> kShift];
    // Counted from the nearer end: a top-k threshold lies among the largest.
    int64_t below = 0;
    uint32_t bucket = 0;
    if (rank < n / 2) {
        while (below + counts[bucket] <= rank) below += counts[bucket++];
    } else {
        int64_t above = 0;
        bucket = kBuckets - 1;
        while (above + counts[bucket] < n - rank) above += counts[bucket--];
        below = n - above - counts[bucket];
    }
    // The bucket's words, moved to the front in their order.
    int64_t m = 0;
    for (int64_t j = 0; j < n; ++j) {
        const uint64_t w = spare[j];
        spare[m] = w;
        m += (w >> kShift) == bucket;
    }
    std::nth_element(spare, spare + (rank - below), spare + m);
    return row[uint32_t(spare[rank - below])];
}

namespace {

void sort_like(OpContext& ctx, Mode mode)
{
    const array& a = ctx.in[0];
    const bool partition = mode == Mode::Partition || mode == Mode::ArgPartition;
    const int axis = normalize_axis(ctx, ctx.attr(partition ? 1 : 0).i, a.ndim());
    // Sorting needs only the order of values: every dtype is sorted as one of four
    // types that hold its values exactly, which keeps the compiled code small.
    const Dtype work = a.dtype() == float32                           ? float32
                       : is_floating(a.dtype())                       ? float64
                       : is_unsigned(a.dtype()) && a.dtype() != bool_ ? uint64
                                                                      : int64;
    Axes inverse;
    const array src = astype(axis_last(a, axis, &inverse), work).contiguous();
    const int64_t row = a.shape()[size_t(axis)];
    const int64_t rows = row == 0 ? 0 : int64_t(a.size()) / row;
    int64_t kth = partition ? ctx.attr(0).i : 0;
    if (kth < 0) kth += row;
    if (partition && row > 0 && (kth < 0 || kth >= row))
        ctx.fail("kth " + std::to_string(ctx.attr(0).i) + " is out of range");
    const bool want_indices = mode == Mode::ArgSort || mode == Mode::ArgPartition;
    array res = array::empty(src.shape(), want_indices ? uint32 : work);
    // Sorting goes through positions: those of an arg-sort are its result, those
    // of a value sort live in an array from the allocator's cache.
    array order = want_indices || mode == Mode::Partition ? array() : array::empty(src.shape(), uint32);
    uint32_t* order_base = want_indices         ? res.mutable_data<uint32_t>()
                           : mode == Mode::Sort ? order.mutable_data<uint32_t>()
                                                : nullptr;
    // Float rows sort as 64-bit words (sort_word), from the allocator's cache,
    // with as many again for the passes of radix_sort_words.
    const bool by_words = work == float32 && (mode == Mode::Sort || mode == Mode::ArgSort);
    Shape word_shape = src.shape();
    word_shape.insert(word_shape.begin(), 2);
    array words = by_words ? array::empty(word_shape, uint64) : array();
    uint64_t* word_base = by_words ? words.mutable_data<uint64_t>() : nullptr;
    auto run = [&](auto tag) {
        using T = decltype(tag);
        using C = T;
        const T* x = static_cast<const T*>(src.raw());
        // A row of 1,024 (a vocabulary) is a task of its own: the three guided
        // rows of a top-k threshold sort side by side.
        ThreadPool::shared().parallel_for(
            rows, std::max<int64_t>(1, 1024 / std::max<int64_t>(row, 1)), [&](int64_t b, int64_t e) {
                for (int64_t r = b; r < e; ++r) {
                    const T* p = x + r * row;
                    if (mode == Mode::Partition) {
                        T* q = res.mutable_data<T>() + r * row;
                        std::copy(p, p + row, q);
                        std::nth_element(q, q + kth, q + row, [](T u, T v) { return less_nan_last(C(u), C(v)); });
                        continue;
                    }
                    uint32_t* idx = order_base + r * row;
                    if constexpr (std::is_same_v<T, float>) {
                        if (mode != Mode::ArgPartition) {
                            uint64_t* w = word_base + 2 * r * row;
                            for (int64_t j = 0; j < row; ++j) w[j] = sort_word(p[j], uint32_t(j));
                            radix_sort_words(w, w + row, row);
                            if (mode == Mode::Sort) {
                                T* q = res.mutable_data<T>() + r * row;
                                for (int64_t j = 0; j < row; ++j) q[j] = p[uint32_t(w[j])];
                            } else {
                                for (int64_t j = 0; j < row; ++j) idx[j] = uint32_t(w[j]);
                            }
                            continue;
                        }
                    }
                    std::iota(idx, idx + row, 0u);
                    if (mode == Mode::ArgPartition) {
                        std::nth_element(idx, idx + kth, idx + row,
                                         [&](uint32_t u, uint32_t v) { return less_nan_last(C(p[u]), C(p[v])); });
                        continue;
                    }
                    // Equal values keep their positions' order, as a stable sort would,
                    // without the buffer std::stable_sort takes from the heap.
                    std::sort(idx, idx + row, [&](uint32_t u, uint32_t v) {
                        if (less_nan_last(C(p[u]), C(p[v]))) return true;
                        if (less_nan_last(C(p[v]), C(p[u]))) return false;
                        return u < v;
                    });
                    if (mode == Mode::Sort) {
                        T* q = res.mutable_data<T>() + r * row;
                        for (int64_t j = 0; j < row; ++j) q[j] = p[idx[j]];
                    }
                }
            });
    };
    switch (work) {
        case float32: run(float{}); break;
        case float64: run(double{}); break;
        case uint64: run(uint64_t{}); break;
        default: run(int64_t{}); break;
    }
    const array out = permuted(res, inverse);
    ctx.out[0] = out.dtype() == ctx.out_dtype() ? out : astype(out, ctx.out_dtype());
}

void sort_kernel(OpContext& ctx) { sort_like(ctx, Mode::Sort); }
void argsort_kernel(OpContext& ctx) { sort_like(ctx, Mode::ArgSort); }
void partition_kernel(OpContext& ctx) { sort_like(ctx, Mode::Partition); }
void argpartition_kernel(OpContext& ctx) { sort_like(ctx, Mode::ArgPartition); }

// (sorted, values): the insertion index of each value in the last axis of
// `sorted`; a 1-d sequence serves every value, otherwise leading axes pair up.
void search_sorted_kernel(OpContext& ctx)
{
    const bool right = ctx.attr(0).i != 0;
    const array& seq = ctx.in[0];
    const array vals = astype(ctx.in[1], seq.dtype()).contiguous();
    if (seq.ndim() == 0) ctx.fail("the sorted sequence needs at least one dimension");
    const array s = seq.contiguous();
    const int64_t n = seq.shape().back();
    const int64_t batches = n == 0 ? 1 : int64_t(seq.size()) / n;
    const int64_t per_batch = batches == 0 ? 0 : int64_t(vals.size()) / batches;
    if (per_batch * batches != int64_t(vals.size())) ctx.fail("values do not pair with the sorted rows");
    if (shape_size(ctx.out_shape()) != vals.size()) ctx.fail("output size does not match the values");
    array found = array::empty(ctx.out_shape(), int64);
    int64_t* o = found.mutable_data<int64_t>();
    dispatch_real(seq.dtype(), "SearchSorted", [&](auto tag) {
        using T = decltype(tag);
        using C = compute_of<T>;
        const T* sp = static_cast<const T*>(s.raw());
        const T* vp = static_cast<const T*>(vals.raw());
        for (int64_t b = 0; b < batches; ++b) {
            const T* row = sp + b * n;
            for (int64_t i = 0; i < per_batch; ++i) {
                const C v = C(vp[b * per_batch + i]);
                const T* pos = right
                                   ? std::upper_bound(row, row + n, v, [](C x, T y) { return less_nan_last(x, C(y)); })
                                   : std::lower_bound(row, row + n, v, [](T y, C x) { return less_nan_last(C(y), x); });
                o[b * per_batch + i] = int64_t(pos - row);
            }
        }
    });
    ctx.out[0] = astype(found, ctx.out_dtype());
}

}  // namespace

void register_sort_kernels(KernelRegistry& r)
{
    r["Sort"] = {&sort_kernel, 1, 1, 1, 1};
    r["ArgSort"] = {&argsort_kernel, 1, 1, 1, 1};
    r["Partition"] = {&partition_kernel, 1, 1, 1, 1};
    r["ArgPartition"] = {&argpartition_kernel, 1, 1, 1, 1};
    r["SearchSorted"] = {&search_sorted_kernel, 2, 2, 1, 1};
}

}  // namespace qlmlx::detail
