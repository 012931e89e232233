// Reductions, arg-reductions, scans and the sort family against naive
// references that walk the operand with explicit indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <limits>
#include <numeric>

#include "single_node.h"

namespace qlmlx {
namespace {

using namespace testing;  // NOLINT: the helpers of these tests

// Row-major position of a multi-index.
size_t flat(const std::vector<int>& idx, const Shape& shape)
{
    // Folds the index one dimension at a time, so the last one varies fastest: {1, 2, 3} in shape
    // {2, 3, 4} gives (1 * 3 + 2) * 4 + 3 = 23. Each index must already be non-negative and below
    // its dimension; nothing here checks it.
    size_t f = 0;
    for (size_t d = 0; d < shape.size(); ++d) f = f * size_t(shape[d]) + size_t(idx[d]);
    return f;
}

// Visits every multi-index of `shape` in row-major order.
template <typename F>
void for_each_index(const Shape& shape, F&& f)
{
    // The loop below calls f before it tests for the end, so without this return a shape such as
    // {2, 0, 3} would be visited once at an element it does not have.
    if (shape_size(shape) == 0) return;
    std::vector<int> idx(shape.size(), 0);
    while (true) {
        f(idx);
        // Counts like an odometer: the last index goes up, and each one that reaches its dimension
        // returns to 0 and carries to the left. In shape {2, 3}, {0, 2} becomes {1, 0}.
        size_t d = shape.size();
        while (d > 0 && ++idx[d - 1] == shape[d - 1]) idx[--d] = 0;
        // A carry out of the first dimension means the last index has been visited: after {1, 2}
        // in shape {2, 3} both indices wrap and d reaches 0.
        if (d == 0) return;
    }
}

// These values are written into the node's state and also compared by order: up to kOr the result
// is bool_, and from kMin on the float inputs get a NaN. Reordering them would change both.
enum { kAnd, kOr, kSum, kProd, kMin, kMax };
// A separate numbering from the reductions: sum and product are 2 and 3 in both, but max is 0 here
// and 5 there, so the two sets must not be mixed.
enum { kScanMax, kScanMin, kScanSum, kScanProd, kScanLogAddExp };

// Folds one group of operand values in double, starting from the identity of the operation, so an
// empty group returns that identity.
double reduce_reference(const std::vector<double>& v, int type)
{
    double acc = type == kSum || type == kOr ? 0 : type == kMin ? kInf : type == kMax ? -kInf : 1;
    for (double x : v) {
        switch (type) {
            case kAnd: acc = acc != 0 && x != 0; break;
            case kOr: acc = acc != 0 || x != 0; break;
            case kSum: acc += x; break;
            case kProd: acc *= x; break;
            // The NaN tests are explicit because std::min(acc, x) returns acc when x is NaN, which
            // would lose it. Once acc is NaN it stays NaN for the rest of the group.
            case kMin: acc = std::isnan(x) || std::isnan(acc) ? kNaN : std::min(acc, x); break;
            default: acc = std::isnan(x) || std::isnan(acc) ? kNaN : std::max(acc, x); break;
        }
    }
    return acc;
}

// Every reduction over several axis sets (the output keeps reduced dims as 1),
// in several dtypes, including a NaN for min/max and an empty axis.
TEST(ReductionFamily, ReduceMatchesANaiveLoopOverEveryAxisSet)
{
    const Shape shape{2, 3, 4};
    std::vector<double> base(24);
    // Gives whole numbers from -4 to 6: i = 0 gives -4, i = 3 gives 21 % 11 - 4 = 6, and i = 10
    // gives 70 % 11 - 4 = 0.
    for (size_t i = 0; i < base.size(); ++i) base[i] = double((int(i) * 7) % 11) - 4;  // includes zeros and negatives
    base[5] = 0.5;
    // The empty set reduces nothing, so each element is a group of its own; {-1} must give the
    // same as {2}.
    const std::vector<std::vector<int32_t>> axis_sets{{}, {0}, {1}, {2}, {-1}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (Dtype d : {float32, float16, bfloat16, int32, int64, uint8, bool_})
        for (int type = kAnd; type <= kMax; ++type)
            for (const auto& axes : axis_sets) {
                std::vector<double> in = base;
                // Integer inputs are made whole and non-negative so that uint8 can hold them: -4
                // becomes 4 and 0.5 rounds to 1. For bool_, only positive values become true.
                if (!is_floating(d))
                    for (double& v : in) v = d == bool_ ? double(v > 0) : std::fabs(std::round(v));
                // Position 13 is index {1, 0, 1}. Only groups that contain it turn into NaN, so
                // the other outputs still check ordinary minima and maxima.
                if (is_floating(d) && type >= kMin) in[13] = kNaN;
                // And and or give bool_ whatever the operand is; the other reductions of a bool_
                // operand give int32, and the remaining cases keep the operand's dtype.
                const Dtype out_dtype = type <= kOr ? bool_ : d == bool_ ? int32 : d;
                SCOPED_TRACE(std::string(dtype_name(d)) + " type " + std::to_string(type) + " axes " +
                             std::to_string(axes.size()));
                std::vector<bool> reduced(3, false);
                for (int a : axes) reduced[size_t((a + 3) % 3)] = true;
                Shape out_shape = shape;
                for (size_t k = 0; k < 3; ++k)
                    if (reduced[k]) out_shape[k] = 1;
                const array x = make(in, shape, d);
                // The reference works on the values read back from the array, so any rounding done
                // when storing them in d is not counted as an error of the reduction.
                const auto xs = doubles(x);
                const auto got = doubles(run_node("Reduce", {x}, State().i32(type).ints(axes), out_shape, out_dtype));
                // One list for each output element. An operand index finds its list by setting the
                // reduced dimensions to 0: with axis 1 reduced, {1, 2, 3} goes to {1, 0, 3}, which
                // is list 7 of shape {2, 1, 4}.
                std::vector<std::vector<double>> groups(shape_size(out_shape));
                for_each_index(shape, [&](const std::vector<int>& idx) {
                    std::vector<int> o = idx;
                    for (size_t k = 0; k < 3; ++k)
                        if (reduced[k]) o[k] = 0;
                    groups[flat(o, out_shape)].push_back(xs[flat(idx, shape)]);
                });
                for (size_t i = 0; i < groups.size(); ++i) {
                    double want = reduce_reference(groups[i], type);
                    // The cast needs a finite value. It has one because every group here holds at
                    // least one element, so the infinite starting values of min and max never
                    // remain.
                    if (!is_floating(out_dtype) && out_dtype != bool_) want = double(static_cast<int64_t>(want));
                    // Keeps the value modulo 256, so a product of 300 is expected as 44.
                    if (out_dtype == uint8) want = double(uint8_t(int64_t(want)));  // products wrap around
                    // Sums accumulate in float for the half types and round once at the end.
                    EXPECT_TRUE(close_to(got[i], want, roundoff(out_dtype), 8))
                        << i << ": got " << got[i] << " want " << want;
                }
            }
}

// Sums over leading or middle axes add the values in axis order, one float
// addition at a time, as sums over the last axis do: the layout of the
// operand never changes a bit. 300 columns cross a block of accumulators.
TEST(ReductionFamily, SumsOverOuterAxesAddInAxisOrder)
{
    const Shape shape{3, 5, 300};
    std::vector<float> v(shape_size(shape));
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& f : v) f = d(rng);
    const array x(v.data(), shape);
    // Describes the reduction as three nested extents whose product is the operand's 4500 values.
    // Axes 0 and 1 are adjacent in row-major order, so they act as a single axis of 3 * 5 = 15
    // steps.
    struct Case {
        const char* name;
        std::vector<int32_t> axes;
        Shape out;
        int64_t outer, reduced, inner;
    };
    for (const Case& c :
         {Case{"axis 1", {1}, {3, 1, 300}, 3, 5, 300}, Case{"axes 0 and 1", {0, 1}, {1, 1, 300}, 1, 15, 300}}) {
        const auto got = values<float>(run_node("Reduce", {x}, State().i32(kSum).ints(c.axes), c.out, float32));
        for (int64_t a = 0; a < c.outer; ++a)
            for (int64_t i = 0; i < c.inner; ++i) {
                // This must be a float: a double would skip the rounding after each addition, and
                // the exact comparison below would then fail on correct results.
                float want = 0;
                for (int64_t r = 0; r < c.reduced; ++r) want += v[size_t((a * c.reduced + r) * c.inner + i)];
                ASSERT_EQ(got[size_t(a * c.inner + i)], want) << c.name << " at " << a << ", " << i;
            }
    }
}

// Integer sums and products wrap around in two's complement, in whole-axis
// reductions and running ones alike.
TEST(ReductionFamily, IntegerSumsAndProductsWrapAround)
{
    // The sum passes the int32 maximum at its second value. The product holds 65536 * 65536 =
    // 2^32, which is 0 modulo 2^32, so the whole product is 0.
    const std::vector<int32_t> x{std::numeric_limits<int32_t>::max(), 1, 65536, 65536};
    const array a(x.data(), {4});
    EXPECT_EQ(values<int32_t>(run_node("Reduce", {a}, State().i32(kSum).ints({0}), {1}, int32)),
              (std::vector<int32_t>{int32_t(0x80000000u + 131072u)}));
    EXPECT_EQ(values<int32_t>(run_node("Reduce", {a}, State().i32(kProd).ints({0}), {1}, int32)),
              (std::vector<int32_t>{0}));
    // The state holds type, axis, reverse and inclusive, in that order. The running sum wraps from
    // the maximum to the minimum at the second element and counts up from there.
    EXPECT_EQ(
        values<int32_t>(run_node("Scan", {a}, State().i32(kScanSum).i32(0).boolean(false).boolean(true), {4}, int32)),
        (std::vector<int32_t>{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::min() + 65536,
                              std::numeric_limits<int32_t>::min() + 131072}));
    // The minimum times -1 is 2^63, which wraps back to the minimum; times 3 it is an odd multiple
    // of 2^63, which again leaves the minimum.
    const std::vector<int64_t> y{std::numeric_limits<int64_t>::min(), -1, 3};
    EXPECT_EQ(values<int64_t>(run_node("Scan", {array(y.data(), {3})},
                                       State().i32(kScanProd).i32(0).boolean(false).boolean(true), {3}, int64)),
              (std::vector<int64_t>{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::min()}));
}

TEST(ReductionFamily, ReducingAnEmptyAxisGivesTheIdentity)
{
    const array x = array::empty({2, 0, 3}, float32);
    // Indexed by the reduction type, so the loop must end at kProd: there is no entry for min or
    // max.
    const double want[] = {1, 0, 0, 1};  // and, or, sum, prod
    for (int type = kAnd; type <= kProd; ++type) {
        const Dtype out = type <= kOr ? bool_ : float32;
        const array r = run_node("Reduce", {x}, State().i32(type).ints({1}), {2, 1, 3}, out);
        EXPECT_EQ(doubles(r), std::vector<double>(6, want[type])) << type;
    }
    // Reducing only the other axes leaves an empty result.
    EXPECT_EQ(run_node("Reduce", {x}, State().i32(kSum).ints({0, 2}), {1, 0, 1}, float32).size(), 0u);
}

TEST(ReductionFamily, ArgReduceTakesTheFirstOfTiesAndTheFirstNaN)
{
    struct Case {
        Dtype dtype;
        Shape shape;
        std::vector<double> in;
        int type, axis;
        std::vector<uint32_t> want;
    };
    // Type 0 takes the minimum and 1 the maximum, and the answers are positions along the axis,
    // not in the whole array. In the uint8 case, 200 must compare as unsigned: read as a signed
    // byte it would be -56, and the second column would answer 0 instead of 1.
    const Case cases[] = {
        {float32, {6}, {1, 3, 3, 0, 0, 2}, 1, 0, {1}},
        {float32, {6}, {1, 3, 3, 0, 0, 2}, 0, 0, {3}},
        {float32, {6}, {1, kNaN, 5, kNaN, 0, 2}, 1, 0, {1}},
        {float32, {6}, {1, kNaN, 5, kNaN, 0, 2}, 0, -1, {1}},
        {float16, {2, 3}, {4, 4, 1, -1, 7, 7}, 1, 1, {0, 1}},
        {bfloat16, {2, 3}, {4, 4, 1, -1, 7, 7}, 0, 0, {1, 0, 0}},
        {int32, {2, 3}, {4, 4, 1, -1, 7, 7}, 0, -2, {1, 0, 0}},
        {uint8, {3, 2}, {9, 9, 9, 200, 3, 200}, 1, 0, {0, 1}},
        {int64, {2, 2, 2}, {5, 1, 5, 9, 2, 2, 8, 9}, 1, 1, {0, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        Shape out = c.shape;
        // Negative axes count from the end: -2 with two dimensions becomes (-2 + 2) % 2 = 0. The
        // reduced axis stays in the shape with length 1.
        out[size_t((c.axis + int(out.size())) % int(out.size()))] = 1;
        const array r =
            run_node("ArgReduce", {make(c.in, c.shape, c.dtype)}, State().i32(c.type).i32(c.axis), out, uint32);
        EXPECT_EQ(values<uint32_t>(r), c.want) << dtype_name(c.dtype) << " type " << c.type << " axis " << c.axis;
    }
}

// Combines the running value with the next one. std::max and std::min can drop a NaN in v, so a
// caller with NaN inputs has to track them itself.
double scan_step(double acc, double v, int type)
{
    switch (type) {
        case kScanMax: return std::max(acc, v);
        case kScanMin: return std::min(acc, v);
        case kScanSum: return acc + v;
        case kScanProd: return acc * v;
        default: {
            // Computes log(exp(acc) + exp(v)) with the larger term taken out, so the remaining
            // exponential is at most 1 and cannot overflow. Two zeros give log1p(1), about 0.693.
            const double m = std::max(acc, v);
            // An infinite maximum is returned as it is: with both values at -infinity, the
            // subtraction would give NaN instead of -infinity.
            return std::isinf(m) ? m : m + std::log1p(std::exp(std::min(acc, v) - m));
        }
    }
}

// The value expected at the first position of an exclusive scan, before any element has been
// combined. Integers have no infinity, so max and min use the int32 limits, which a double holds
// exactly.
double scan_identity(int type, bool integer)
{
    switch (type) {
        case kScanMax: return integer ? double(std::numeric_limits<int32_t>::min()) : -kInf;
        case kScanMin: return integer ? double(std::numeric_limits<int32_t>::max()) : kInf;
        case kScanProd: return 1;
        case kScanLogAddExp: return -kInf;
        default: return 0;
    }
}

// Every scan type, both directions, inclusive and exclusive, along each axis.
TEST(ReductionFamily, ScanMatchesARunningReference)
{
    const Shape shape{3, 4};
    const std::vector<double> base{1, -2, 3, 0.5, 2, 2, -1, 4, -3, 1.5, 0, 2};
    for (Dtype d : {float32, float16, int32})
        for (int type = kScanMax; type <= kScanLogAddExp; ++type) {
            if (type == kScanLogAddExp && d == int32) continue;
            std::vector<double> in = base;
            if (d == int32)
                for (double& v : in) v = std::round(v);
            const array x = make(in, shape, d);
            const auto xs = doubles(x);
            for (int axis : {0, 1, -1})
                for (bool reverse : {false, true})
                    for (bool inclusive : {true, false}) {
                        SCOPED_TRACE(std::string(dtype_name(d)) + " type " + std::to_string(type) + " axis " +
                                     std::to_string(axis) + (reverse ? " reverse" : "") +
                                     (inclusive ? " inclusive" : " exclusive"));
                        const auto got = doubles(run_node(
                            "Scan", {x}, State().i32(type).i32(axis).boolean(reverse).boolean(inclusive), shape, d));
                        const int ax = (axis + 2) % 2, n = shape[size_t(ax)];
                        for_each_index(shape, [&](const std::vector<int>& idx) {
                            // Each line along the axis is handled once, from its index 0; the
                            // other indices are reached by the inner loop.
                            if (idx[size_t(ax)] != 0) return;
                            double acc = scan_identity(type, d == int32);
                            for (int k = 0; k < n; ++k) {
                                std::vector<int> at = idx;
                                // A reverse scan walks the line from its end, and each result
                                // belongs at the position of the element just read, not at step k.
                                at[size_t(ax)] = reverse ? n - 1 - k : k;
                                const double v = xs[flat(at, shape)];
                                const double before = acc;
                                // The first element is taken as it is, so the identity shows only
                                // in exclusive results. For the row 1, -2, 3, 0.5, inclusive sums
                                // are 1, -1, 2, 2.5 and exclusive ones 0, 1, -1, 2; in reverse,
                                // the exclusive sums are 1.5, 3.5, 0.5, 0.
                                acc = k == 0 ? v : scan_step(acc, v, type);
                                const double want = inclusive ? acc : before;
                                const double g = got[flat(at, shape)];
                                EXPECT_TRUE(close_to(g, want, roundoff(d), 8))
                                    << "position " << at[0] << "," << at[1] << ": got " << g << " want " << want;
                            }
                        });
                    }
        }
}

// Sorted copies, stable argsorts and partitions, on either axis, in several
// dtypes; axes may be negative in files of older versions.
TEST(ReductionFamily, SortFamilyOrdersEveryRowLikeAStableSort)
{
    const Shape shape{3, 5};
    // The repeated values matter: they are what separates a stable argsort from one that merely
    // orders the values.
    const std::vector<double> base{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9};
    for (Dtype d : {float32, float16, bfloat16, int32, uint8, int64, uint32})
        for (int axis : {0, 1, -1, -2}) {
            SCOPED_TRACE(std::string(dtype_name(d)) + " axis " + std::to_string(axis));
            const char* version = axis < 0 ? "0.31.1" : "0.32.2";
            const array x = make(base, shape, d);
            const auto xs = doubles(x);
            const int ax = (axis + 2) % 2, n = shape[size_t(ax)];
            const auto sorted = doubles(run_node("Sort", {x}, State().i32(axis), shape, d, version));
            const auto order = values<uint32_t>(run_node("ArgSort", {x}, State().i32(axis), shape, uint32, version));
            // Covers the first, middle and last place, and -1, which counts from the end and must
            // act like n - 1.
            for (int stored_kth : {0, n / 2, n - 1, -1}) {
                const int kth = stored_kth < 0 ? stored_kth + n : stored_kth;
                const auto part =
                    doubles(run_node("Partition", {x}, State().i32(stored_kth).i32(axis), shape, d, version));
                const auto apart = values<uint32_t>(
                    run_node("ArgPartition", {x}, State().i32(stored_kth).i32(axis), shape, uint32, version));
                for_each_index(shape, [&](const std::vector<int>& idx) {
                    if (idx[size_t(ax)] != 0) return;
                    std::vector<double> row;
                    std::vector<size_t> pos;
                    for (int k = 0; k < n; ++k) {
                        std::vector<int> at = idx;
                        at[size_t(ax)] = k;
                        // Remembers where element k of this line lies in the flat arrays, so the
                        // four results can be read in line order on either axis.
                        pos.push_back(flat(at, shape));
                        row.push_back(xs[pos.back()]);
                    }
                    // Sorting positions by value keeps tied positions ascending: the row 3, 1, 4,
                    // 1, 5 gives 1, 3, 0, 2, 4.
                    std::vector<uint32_t> stable(static_cast<size_t>(n));
                    std::iota(stable.begin(), stable.end(), 0u);
                    std::stable_sort(stable.begin(), stable.end(),
                                     [&](uint32_t u, uint32_t v) { return row[u] < row[v]; });
                    std::vector<double> want = row;
                    std::sort(want.begin(), want.end());
                    std::vector<double> p_vals, a_vals;
                    std::vector<uint32_t> a_idx;
                    for (int k = 0; k < n; ++k) {
                        EXPECT_EQ(sorted[pos[size_t(k)]], want[size_t(k)]);
                        EXPECT_EQ(order[pos[size_t(k)]], stable[size_t(k)]);
                        p_vals.push_back(part[pos[size_t(k)]]);
                        a_idx.push_back(apart[pos[size_t(k)]]);
                        // An index outside the row becomes NaN, which fails the comparisons below,
                        // instead of reading past the end of the row.
                        a_vals.push_back(a_idx.back() < uint32_t(n) ? row[a_idx.back()] : kNaN);
                    }
                    // The kth element is in its sorted place, smaller ones before, larger after.
                    for (const auto* v : {&p_vals, &a_vals}) {
                        EXPECT_EQ((*v)[size_t(kth)], want[size_t(kth)]) << "kth " << kth;
                        for (int k = 0; k < n; ++k)
                            EXPECT_TRUE(k < kth ? (*v)[size_t(k)] <= want[size_t(kth)]
                                                : (*v)[size_t(k)] >= want[size_t(kth)])
                                << k;
                    }
                    // Sorting destroys the partitioned order, so this has to follow the checks
                    // around kth.
                    std::sort(p_vals.begin(), p_vals.end());
                    EXPECT_EQ(p_vals, want);  // a permutation of the row
                    // Every position must occur exactly once. Comparing values alone could miss a
                    // position returned twice when the row has ties.
                    std::sort(a_idx.begin(), a_idx.end());
                    for (int k = 0; k < n; ++k) EXPECT_EQ(a_idx[size_t(k)], uint32_t(k));
                });
            }
        }
}

// Once a NaN enters a running max, min or log-add-exp it stays, wherever it
// appears, as it does in the whole-axis reductions.
TEST(ReductionFamily, ScanCarriesNaNForward)
{
    const std::vector<std::vector<double>> rows{{kNaN, 1, 2, 3}, {1, kNaN, 5, 0}, {4, 2, 7, kNaN}};
    for (int type : {kScanMax, kScanMin, kScanSum, kScanLogAddExp})
        for (const auto& row : rows) {
            const auto got = doubles(run_node("Scan", {make(row, {4}, float32)},
                                              State().i32(type).i32(0).boolean(false).boolean(true), {4}, float32));
            bool seen = false;
            double acc = 0;
            for (size_t k = 0; k < row.size(); ++k) {
                // This flag decides what is expected, because acc may lose the NaN: std::max(1,
                // NaN) returns 1. After the first NaN, acc is no longer compared.
                seen = seen || std::isnan(row[k]);
                acc = k == 0 ? row[k] : scan_step(acc, row[k], type);
                if (seen)
                    EXPECT_TRUE(std::isnan(got[k])) << "type " << type << " position " << k << " got " << got[k];
                else
                    EXPECT_NEAR(got[k], acc, 1e-5) << "type " << type << " position " << k;
            }
        }
}

// Big enough that the rows are shared out among threads.
TEST(ReductionFamily, LargeOperandsGiveTheSameResultsAsTheNaiveLoop)
{
    const Shape shape{257, 129};
    std::vector<double> v(shape_size(shape));
    uint32_t seed = 12345;
    for (double& x : v) {
        // The unsigned arithmetic wraps modulo 2^32, and the shift keeps the top 12 bits. The
        // largest possible sum is 257 * 4095 = 1052415, well below 2^24, so partial sums are exact
        // in any order and can be compared for equality.
        seed = seed * 1664525u + 1013904223u;
        x = double(seed >> 20);  // whole numbers below 4096: every float32 sum is exact
    }
    const array x = make(v, shape, float32);
    for (int axis : {0, 1}) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        const int n = shape[size_t(axis)], m = shape[size_t(1 - axis)];
        // Reads the operand by its place along the tested axis and across it. The row width is 129
        // in both cases: it is n when axis is 1 and m when axis is 0.
        auto at = [&](int along, int across) {
            return v[axis == 1 ? size_t(across * n + along) : size_t(along * m + across)];
        };
        Shape reduced = shape;
        reduced[size_t(axis)] = 1;
        const auto sums = doubles(run_node("Reduce", {x}, State().i32(kSum).ints({axis}), reduced, float32));
        const auto argmax = values<uint32_t>(run_node("ArgReduce", {x}, State().i32(1).i32(axis), reduced, uint32));
        const auto running = doubles(
            run_node("Scan", {x}, State().i32(kScanSum).i32(axis).boolean(false).boolean(true), shape, float32));
        const auto sorted = doubles(run_node("Sort", {x}, State().i32(axis), shape, float32));
        for (int j = 0; j < m; ++j) {
            double sum = 0;
            uint32_t best = 0;
            std::vector<double> line;
            for (int i = 0; i < n; ++i) {
                sum += at(i, j);
                // The strict comparison keeps the earliest of equal maxima, the same rule that the
                // arg-reduction follows for ties.
                if (at(i, j) > at(int(best), j)) best = uint32_t(i);
                line.push_back(at(i, j));
                const size_t pos = axis == 1 ? size_t(j * n + i) : size_t(i * m + j);
                // At this point sum includes element i, which is what an inclusive scan holds
                // there; after the loop it is the expected total for the whole line.
                ASSERT_EQ(running[pos], sum) << i << "," << j;
            }
            std::sort(line.begin(), line.end());
            ASSERT_EQ(sums[size_t(j)], sum) << j;
            ASSERT_EQ(argmax[size_t(j)], best) << j;
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(sorted[axis == 1 ? size_t(j * n + i) : size_t(i * m + j)], line[size_t(i)]);
        }
    }
}

TEST(ReductionFamily, ZeroSizeOperandsGiveZeroSizeResults)
{
    struct Case {
        const char* name;
        State state;
        Shape in, out;
        Dtype dtype;
    };
    // Some cases have an empty axis to work along, others only an empty axis beside it. The
    // Partition case asks for place 0 of an axis with no elements and must still give an empty
    // result. Reduce takes a maximum along 4 values, but there are no rows to take it for.
    const Case cases[] = {
        {"Sort", State().i32(1), {0, 5}, {0, 5}, float32},
        {"ArgSort", State().i32(1), {3, 0}, {3, 0}, uint32},
        {"Partition", State().i32(0).i32(1), {3, 0}, {3, 0}, float32},
        {"ArgPartition", State().i32(2).i32(1), {0, 5}, {0, 5}, uint32},
        {"ArgReduce", State().i32(1).i32(1), {0, 4}, {0, 1}, uint32},
        {"Scan", State().i32(2).i32(0).boolean(true).boolean(false), {3, 0}, {3, 0}, float32},
        {"Reduce", State().i32(5).ints({1}), {0, 4}, {0, 1}, float32},
    };
    for (const auto& c : cases) {
        // The operand is float32 in every case; c.dtype is the dtype of the result. With no
        // elements to compare, the shape is what gets checked.
        const array r = run_node(c.name, {array::empty(c.in, float32)}, c.state, c.out, c.dtype);
        EXPECT_EQ(r.shape(), c.out) << c.name;
    }
}

}  // namespace
}  // namespace qlmlx
