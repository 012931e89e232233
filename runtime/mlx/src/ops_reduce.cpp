// Reductions, arg-reductions, softmax and cumulative scans. Each moves the
// reduced axes last and works on contiguous rows; every row is summed by one
// thread in a fixed order, so results do not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <limits>

#include "kernels.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

enum ReduceType { kAnd = 0, kOr = 1, kSum = 2, kProd = 3, kMin = 4, kMax = 5 };

// Rows of `row` elements each, over `rows` rows, in parallel when large: a
// task holds at least `task_elements` elements (fewer for costlier elements).
template <typename F>
void for_rows(int64_t rows, int64_t row, F&& f, int64_t task_elements = int64_t(1) << 14)
{
    const int64_t grain = std::max<int64_t>(1, task_elements / std::max<int64_t>(row, 1));
    ThreadPool::shared().parallel_for(rows, grain, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) f(i);
    });
}

// Integer sums and products wrap around, as the element-wise Add and Multiply
// do; overflowing a signed type directly would be undefined.
template <typename C>
C add(C a, C b)
{
    if constexpr (std::is_integral_v<C> && !std::is_same_v<C, bool>)
        return static_cast<C>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    else
        return C(a + b);
}
template <typename C>
C multiply(C a, C b)
{
    if constexpr (std::is_integral_v<C> && !std::is_same_v<C, bool>)
        return static_cast<C>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    else
        return C(a * b);
}

template <typename T>
T reduce_row(const T* x, int64_t n, int type)
{
    using C = std::conditional_t<std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>, float, T>;
    C acc;
    switch (type) {
        case kSum: {
            acc = C(0);
            for (int64_t i = 0; i < n; ++i) acc = add(acc, C(x[i]));
            return convert<T>(acc);
        }
        case kProd: {
            acc = C(1);
            for (int64_t i = 0; i < n; ++i) acc = multiply(acc, C(x[i]));
            return convert<T>(acc);
        }
        case kMin:
        case kMax: {
            if (n == 0) {
                if constexpr (std::numeric_limits<C>::has_infinity)
                    return convert<T>(type == kMin ? std::numeric_limits<C>::infinity()
                                                   : -std::numeric_limits<C>::infinity());
                else
                    return convert<T>(type == kMin ? std::numeric_limits<C>::max() : std::numeric_limits<C>::lowest());
            }
            acc = C(x[0]);
            for (int64_t i = 1; i < n; ++i) {
                const C v = C(x[i]);
                if constexpr (std::is_floating_point_v<C>)
                    if (std::isnan(v)) return convert<T>(v);
                if (type == kMin ? v < acc : v > acc) acc = v;
            }
            return convert<T>(acc);
        }
        case kAnd: {
            for (int64_t i = 0; i < n; ++i)
                if (!convert<bool>(x[i])) return convert<T>(false);
            return convert<T>(true);
        }
        default: {
            for (int64_t i = 0; i < n; ++i)
                if (convert<bool>(x[i])) return convert<T>(true);
            return convert<T>(false);
        }
    }
}

// `a` with the listed axes moved last and made contiguous; sets rows and row length.
array rows_of(const OpContext& ctx, const array& a, const AxisValues& axes, int64_t& rows, int64_t& row)
{
    AxisFlags reduced(a.ndim(), false);
    for (int64_t ax : axes) reduced[size_t(normalize_axis(ctx, ax, a.ndim()))] = true;
    Axes perm;
    row = 1;
    for (size_t d = 0; d < a.ndim(); ++d)
        if (!reduced[d]) perm.push_back(int(d));
    for (size_t d = 0; d < a.ndim(); ++d)
        if (reduced[d]) {
            perm.push_back(int(d));
            row *= a.shape()[d];
        }
    const array c = permuted(a, perm).contiguous();
    rows = row == 0 ? int64_t(shape_size(ctx.out_shape())) : int64_t(a.size()) / row;
    return c;
}

// A contiguous operand whose reduced axes form one run with kept axes after
// it, seen as [outer, reduced, inner]: summing its `reduced` rows into `inner`
// accumulators needs no transposed copy. False for other layouts.
struct OuterRun {
    int64_t outer = 1, reduced = 1, inner = 1;
};

bool outer_run_of(const OpContext& ctx, const array& a, const AxisValues& axes, OuterRun& run)
{
    if (axes.empty() || !a.is_contiguous()) return false;
    AxisFlags reduced(a.ndim(), false);
    for (int64_t ax : axes) reduced[size_t(normalize_axis(ctx, ax, a.ndim()))] = true;
    size_t first = 0;
    while (first < a.ndim() && !reduced[first]) ++first;
    size_t end = first;
    while (end < a.ndim() && reduced[end]) ++end;
    for (size_t d = end; d < a.ndim(); ++d)
        if (reduced[d]) return false;
    for (size_t d = 0; d < a.ndim(); ++d) (d < first ? run.outer : d < end ? run.reduced : run.inner) *= a.shape()[d];
    // Reductions over the last axes already read contiguous rows; an empty
    // run keeps the identity rules of reduce_row.
    return run.inner > 1 && run.reduced > 0;
}

// The same steps per output as reduce_row (start from the first value or the
// identity, then in axis order), so both layouts give the same bits. Columns
// go in blocks of kColumns through a local accumulator row.
template <typename T>
void reduce_outer_run(const T* x, T* o, const OuterRun& run, int type)
{
    using C = std::conditional_t<std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>, float, T>;
    constexpr int64_t kColumns = 256;
    const int64_t blocks = (run.inner + kColumns - 1) / kColumns;
    for_rows(run.outer * blocks, run.reduced * kColumns, [&](int64_t task) {
        const int64_t a = task / blocks, c0 = (task % blocks) * kColumns;
        const int64_t width = std::min(kColumns, run.inner - c0);
        const T* base = x + a * run.reduced * run.inner + c0;
        C acc[kColumns];
        for (int64_t c = 0; c < width; ++c) acc[c] = type == kSum ? C(0) : type == kProd ? C(1) : C(base[c]);
        // One loop per kind, and runs of 8 columns with a fixed count, so the
        // sums and products vectorise across columns.
        auto rows_into = [&](auto step) {
            for (int64_t r = type == kSum || type == kProd ? 0 : 1; r < run.reduced; ++r) {
                const T* row = base + r * run.inner;
                int64_t c = 0;
                for (; c + 8 <= width; c += 8)
                    for (int j = 0; j < 8; ++j) acc[c + j] = step(acc[c + j], C(row[c + j]));
                for (; c < width; ++c) acc[c] = step(acc[c], C(row[c]));
            }
        };
        if (type == kSum)
            rows_into([](C s, C v) { return add(s, v); });
        else if (type == kProd)
            rows_into([](C s, C v) { return multiply(s, v); });
        else
            rows_into([min = type == kMin](C s, C v) {
                if constexpr (std::is_floating_point_v<C>) {
                    if (std::isnan(s)) return s;  // the first NaN stays
                    if (std::isnan(v)) return v;
                }
                return (min ? v < s : v > s) ? v : s;
            });
        T* out = o + a * run.inner + c0;
        for (int64_t c = 0; c < width; ++c) out[c] = convert<T>(acc[c]);
    });
}

void reduce_kernel(OpContext& ctx)
{
    const int type = int(ctx.attr(0).i);
    if (type < 0 || type > 5) ctx.fail("unknown reduction " + std::to_string(type));
    const array in = astype(ctx.in[0], ctx.out_dtype());
    OuterRun run;
    if (type >= kSum && in.dtype() != bool_ && outer_run_of(ctx, in, ctx.attr(1).v, run)) {
        array out = ctx.make_out();
        if (int64_t(out.size()) != run.outer * run.inner) ctx.fail("output size does not match the reduction");
        dispatch_real(out.dtype(), "Reduce", [&](auto tag) {
            using T = decltype(tag);
            reduce_outer_run(static_cast<const T*>(in.raw()), out.mutable_data<T>(), run, type);
        });
        ctx.out[0] = std::move(out);
        return;
    }
    int64_t rows, row;
    const array src = rows_of(ctx, in, ctx.attr(1).v, rows, row);
    array out = ctx.make_out();
    if (int64_t(out.size()) != rows) ctx.fail("output size does not match the reduction");
    dispatch_real(out.dtype(), "Reduce", [&](auto tag) {
        using T = decltype(tag);
        const T* x = static_cast<const T*>(src.raw());
        T* o = out.mutable_data<T>();
        for_rows(rows, row, [&](int64_t i) { o[i] = reduce_row(x + i * row, row, type); });
    });
    ctx.out[0] = std::move(out);
}

// The first position of a float row's largest (smallest) value, or -1 when
// the row holds a NaN (the first NaN wins: the caller's loop finds it). The
// extreme comes from four-lane max (min) steps, then a search for the first
// equal value: both zeros compare equal there, as in the caller's loop.
int64_t float_arg_extreme(const float* p, int64_t n, bool argmax)
{
#if defined(__SSE2__)
    if (n >= 16) {
        __m128 ext[2] = {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)};
        __m128 unordered = _mm_setzero_ps();
        int64_t i = 0;
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 2; ++k) {
                const __m128 v = _mm_loadu_ps(p + i + 4 * k);
                unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(v, v));
                ext[k] = argmax ? _mm_max_ps(ext[k], v) : _mm_min_ps(ext[k], v);
            }
        if (_mm_movemask_ps(unordered)) return -1;
        float lanes[8];
        _mm_storeu_ps(lanes, ext[0]);
        _mm_storeu_ps(lanes + 4, ext[1]);
        float best = lanes[0];
        for (float v : lanes) best = argmax ? std::max(best, v) : std::min(best, v);
        for (; i < n; ++i) {
            if (std::isnan(p[i])) return -1;
            best = argmax ? std::max(best, p[i]) : std::min(best, p[i]);
        }
        for (int64_t j = 0; j < n; ++j)
            if (p[j] == best) return j;
    }
#endif
    (void)p, (void)n, (void)argmax;
    return -1;
}

void arg_reduce_kernel(OpContext& ctx)
{
    const bool argmax = ctx.attr(0).i == 1;
    const array& a = ctx.in[0];
    const int axis = normalize_axis(ctx, ctx.attr(1).i, a.ndim());
    int64_t rows, row;
    const array src = rows_of(ctx, a, {axis}, rows, row);
    array out = ctx.make_out();
    if (out.dtype() != uint32) ctx.fail("output must be uint32");
    if (int64_t(out.size()) != rows) ctx.fail("output size does not match the reduction");
    uint32_t* o = out.mutable_data<uint32_t>();
    dispatch_real(a.dtype(), "ArgReduce", [&](auto tag) {
        using T = decltype(tag);
        using C = std::conditional_t<std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>, float, T>;
        const T* x = static_cast<const T*>(src.raw());
        for_rows(rows, row, [&](int64_t r) {
            const T* p = x + r * row;
            if constexpr (std::is_same_v<T, float>) {
                const int64_t found = float_arg_extreme(p, row, argmax);
                if (found >= 0) return void(o[r] = uint32_t(found));
            }
            int64_t best = 0;
            for (int64_t i = 1; i < row; ++i) {
                const C v = C(p[i]), b = C(p[best]);
                if constexpr (std::is_floating_point_v<C>) {
                    if (std::isnan(b)) break;  // the first NaN wins
                    if (std::isnan(v)) {
                        best = i;
                        break;
                    }
                }
                if (argmax ? v > b : v < b) best = i;
            }
            o[r] = uint32_t(best);
        });
    });
    ctx.out[0] = std::move(out);
}

// An exponential costs about as much as ten additions: softmax tasks are
// smaller, so the attention rows of one layer (8 heads x 250 keys) spread.
constexpr int64_t kExpTaskElements = int64_t(1) << 11;

// Softmax and log-sum-exp over the last axis, computed in float (double for float64).
template <typename T, typename C>
void softmax_rows(const array& src, array& out, int64_t rows, int64_t row, bool log_sum_exp)
{
    const T* x = static_cast<const T*>(src.raw());
    T* o = static_cast<T*>(out.mutable_raw());
    for_rows(
        rows, row,
        [&](int64_t r) {
            const T* p = x + r * row;
            C m = -std::numeric_limits<C>::infinity();
            for (int64_t i = 0; i < row; ++i) m = std::max(m, C(p[i]));
            if (log_sum_exp) {
                if (std::isinf(m)) {
                    o[r] = convert<T>(m);
                    return;
                }
                C s = 0;
                for (int64_t i = 0; i < row; ++i) s += std::exp(C(p[i]) - m);
                o[r] = convert<T>(m + std::log(s));
                return;
            }
            // The exponentials stay in C until the division, so half outputs are
            // rounded once. The output may share the input's buffer: element i is
            // read before it is written. Half types compute each exponential twice
            // rather than keep a scratch row.
            T* q = o + r * row;
            C s = 0;
            if constexpr (std::is_same_v<T, C>) {
                for (int64_t i = 0; i < row; ++i) s += q[i] = std::exp(p[i] - m);
                const C inv = C(1) / s;
                for (int64_t i = 0; i < row; ++i) q[i] *= inv;
            } else {
                for (int64_t i = 0; i < row; ++i) s += std::exp(C(p[i]) - m);
                const C inv = C(1) / s;
                for (int64_t i = 0; i < row; ++i) q[i] = convert<T>(std::exp(C(p[i]) - m) * inv);
            }
        },
        kExpTaskElements);
}

void softmax_like(OpContext& ctx, bool log_sum_exp)
{
    const array& a = ctx.in[0];
    if (a.ndim() == 0) ctx.fail("needs at least one dimension");
    const array src = a.contiguous();
    const int64_t row = a.shape().back();
    const int64_t rows = row == 0 ? 0 : int64_t(a.size()) / row;
    array out = ctx.make_out(0, log_sum_exp ? -1 : 0);
    if (int64_t(out.size()) != (log_sum_exp ? rows : int64_t(a.size())) || out.dtype() != a.dtype())
        ctx.fail("output " + shape_to_string(out.shape()) + " does not match the operand " +
                 shape_to_string(a.shape()));
    switch (a.dtype()) {
        case float32: softmax_rows<float, float>(src, out, rows, row, log_sum_exp); break;
        case float64: softmax_rows<double, double>(src, out, rows, row, log_sum_exp); break;
        case float16: softmax_rows<float16_t, float>(src, out, rows, row, log_sum_exp); break;
        case bfloat16: softmax_rows<bfloat16_t, float>(src, out, rows, row, log_sum_exp); break;
        default: ctx.fail(std::string("needs a floating-point operand, not ") + dtype_name(a.dtype()));
    }
    ctx.out[0] = std::move(out);
}

void softmax_kernel(OpContext& ctx) { softmax_like(ctx, false); }
void log_sum_exp_kernel(OpContext& ctx) { softmax_like(ctx, true); }

enum ScanType { kScanMax = 0, kScanMin = 1, kScanSum = 2, kScanProd = 3, kScanLogAddExp = 4 };

template <typename C>
C scan_step(C acc, C v, int type)
{
    // A NaN stays once it enters, as in the whole-axis reductions; comparisons
    // alone would drop one that arrives after the first element.
    if constexpr (std::is_floating_point_v<C>)
        if (std::isnan(v) && type != kScanSum && type != kScanProd) return v;
    switch (type) {
        case kScanMax: return v > acc ? v : acc;
        case kScanMin: return v < acc ? v : acc;
        case kScanSum: return add(acc, v);
        case kScanProd: return multiply(acc, v);
        default: {
            if constexpr (std::is_floating_point_v<C>) {
                const C m = std::max(acc, v);
                if (std::isinf(m) || std::isnan(m)) return m;
                return m + std::log1p(std::exp(std::min(acc, v) - m));
            } else {
                return add(acc, v);
            }
        }
    }
}

template <typename C>
C scan_identity(int type)
{
    switch (type) {
        case kScanMax:
            return std::numeric_limits<C>::has_infinity ? -std::numeric_limits<C>::infinity()
                                                        : std::numeric_limits<C>::lowest();
        case kScanMin:
            return std::numeric_limits<C>::has_infinity ? std::numeric_limits<C>::infinity()
                                                        : std::numeric_limits<C>::max();
        case kScanProd: return C(1);
        case kScanLogAddExp: return std::numeric_limits<C>::has_infinity ? -std::numeric_limits<C>::infinity() : C(0);
        default: return C(0);
    }
}

void scan_kernel(OpContext& ctx)
{
    const int type = int(ctx.attr(0).i);
    const array a = astype(ctx.in[0], ctx.out_dtype());
    const int axis = normalize_axis(ctx, ctx.attr(1).i, a.ndim());
    const bool reverse = ctx.attr(2).i != 0, inclusive = ctx.attr(3).i != 0;
    Axes inverse;
    const array src = axis_last(a, axis, &inverse).contiguous();
    const int64_t row = a.shape()[size_t(axis)];
    const int64_t rows = row == 0 ? 0 : int64_t(a.size()) / row;  // an empty axis has nothing to scan
    array res = array::empty(src.shape(), a.dtype());
    dispatch_real(a.dtype(), "Scan", [&](auto tag) {
        using T = decltype(tag);
        using C = std::conditional_t<std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>, float, T>;
        const T* x = static_cast<const T*>(src.raw());
        T* o = res.mutable_data<T>();
        for_rows(rows, row, [&](int64_t r) {
            const T* p = x + r * row;
            T* q = o + r * row;
            C acc = scan_identity<C>(type);
            for (int64_t k = 0; k < row; ++k) {
                const int64_t i = reverse ? row - 1 - k : k;
                if (inclusive) {
                    acc = k == 0 ? C(p[i]) : scan_step(acc, C(p[i]), type);
                    q[i] = convert<T>(acc);
                } else {
                    q[i] = convert<T>(acc);
                    acc = k == 0 ? C(p[i]) : scan_step(acc, C(p[i]), type);
                }
            }
        });
    });
    ctx.out[0] = permuted(res, inverse);
}

}  // namespace

void register_reduce_kernels(KernelRegistry& r)
{
    r["Reduce"] = {&reduce_kernel, 1, 1, 1, 1};
    r["ArgReduce"] = {&arg_reduce_kernel, 1, 1, 1, 1};
    r["Softmax"] = {&softmax_kernel, 1, 1, 1, 1};
    r["LogSumExp"] = {&log_sum_exp_kernel, 1, 1, 1, 1};
    r["Scan"] = {&scan_kernel, 1, 1, 1, 1};
}

}  // namespace qlmlx::detail
