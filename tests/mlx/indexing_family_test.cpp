// Gathers, scatters, slices and the primitives that build or join arrays,
// against references that index the operands one element at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "single_node.h"

namespace qlmlx {
namespace {

using namespace testing;  // NOLINT: the helpers of these tests

// 0, 1, 2, ... in `dtype`.
array ramp(Shape shape, Dtype dtype, double first = 0)
{
    // Each element equals first plus its flat position, so a value found in an output tells which
    // source element it came from.
    std::vector<double> v(shape_size(shape));
    for (size_t i = 0; i < v.size(); ++i) v[i] = first + double(i);
    return make(v, std::move(shape), dtype);
}

// The shape must describe exactly as many elements as v holds, since only the data pointer is
// passed on.
array int_array(std::vector<int32_t> v, Shape shape) { return array(v.data(), std::move(shape)); }

// A 64-bit value in a state, written as MLX writes it: two 32-bit halves.
State& i64(State& s, int64_t v) { return s.i32(int32_t(v & 0xffffffff)).i32(int32_t(v >> 32)); }

// Expected values come from each case's source function, which names the source element by
// hand-resolved indices. The kernel's own wrapping of negatives and broadcasting is thus checked
// against independent numbers.
TEST(IndexingFamily, GatherTakesSlicesAtBroadcastIndices)
{
    struct Case {
        const char* name;
        // The k-th entry is the source axis that the k-th index array addresses.
        std::vector<int32_t> axes;
        // Index values with their shape; the shapes broadcast against each other.
        std::vector<std::pair<std::vector<int32_t>, Shape>> indices;
        // One extent per source axis, indexed axes included.
        std::vector<int32_t> slice;
        // The broadcast index shape followed by the slice shape, so {2, 3} and {1, 1, 2} give {2,
        // 3, 1, 1, 2}.
        Shape out;
        // Source position of output element (index position p, offset within the slice).
        std::function<std::vector<int>(size_t p, const std::vector<int>& within)> source;
    };
    const Shape src_shape{4, 3, 2};
    const Case cases[] = {
        {"two axes",
         {0, 2},
         {{{3, -4}, {2}}, {{1, 0}, {2}}},
         {1, 3, 1},
         {2, 1, 3, 1},
         [](size_t p, const std::vector<int>& w) {
             // The index -4 on an axis of length 4 wraps to 0, which is why the list reads 3, 0.
             const int i0[] = {3, 0}, i2[] = {1, 0};
             return std::vector<int>{i0[p] + w[0], w[1], i2[p] + w[2]};
         }},
        {"wide slice",
         {1},
         {{{0, 1, 0}, {3}}},
         {4, 2, 2},
         {3, 4, 2, 2},
         [](size_t p, const std::vector<int>& w) {
             // With an extent of 2 on an axis of length 3, index 1 is the last start that fits: it
             // covers elements 1 and 2.
             const int i1[] = {0, 1, 0};
             return std::vector<int>{w[0], i1[p] + w[1], w[2]};
         }},
        {"broadcast indices",
         {0, 1},
         {{{1, 3}, {2, 1}}, {{0, 2, -1}, {1, 3}}},
         {1, 1, 2},
         {2, 3, 1, 1, 2},
         [](size_t p, const std::vector<int>& w) {
             // Index shapes {2, 1} and {1, 3} broadcast to six positions. Position 5 takes i0[1] =
             // 3 and i1[2] = 2, the latter being -1 wrapped on length 3.
             const int i0[] = {1, 3}, i1[] = {0, 2, 2};
             return std::vector<int>{i0[p / 3] + w[0], i1[p % 3] + w[1], w[2]};
         }},
        // Slices that are one run of the source: whole rows of a table, and a
        // partial axis followed by whole ones.
        {"table rows",
         {0},
         {{{2, -1, 0}, {3}}},
         {1, 3, 2},
         {3, 1, 3, 2},
         [](size_t p, const std::vector<int>& w) {
             const int i0[] = {2, 3, 0};
             return std::vector<int>{i0[p] + w[0], w[1], w[2]};
         }},
        {"partial middle axis",
         {1},
         {{{1, 0}, {2}}},
         {1, 2, 2},
         {2, 1, 2, 2},
         [](size_t p, const std::vector<int>& w) {
             const int i1[] = {1, 0};
             return std::vector<int>{w[0], i1[p] + w[1], w[2]};
         }},
    };
    // The values run from 0 to 23, which float16 holds exactly, so both dtypes share one exact
    // comparison.
    for (Dtype d : {int32, float16}) {
        const array src = ramp(src_shape, d);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + dtype_name(d));
            std::vector<array> operands{src};
            // The source comes first, then the index arrays in the order of the axes list.
            for (const auto& [v, s] : c.indices) operands.push_back(int_array(v, s));
            const auto got = doubles(run_node("Gather", operands, State().ints(c.axes).ints(c.slice), c.out, d));
            // Elements per slice: i / per is the index position and i % per the offset inside its
            // slice.
            const size_t per = shape_size(Shape(c.slice.begin(), c.slice.end()));
            for (size_t i = 0; i < got.size(); ++i) {
                std::vector<int> within(3);
                size_t r = i % per;
                // Peels coordinates off from the last axis. For slice {4, 2, 2}, offset 13 gives
                // 1, then 0, then 3. Testing before decrementing ends the unsigned loop after axis
                // 0.
                for (size_t k = 3; k-- > 0;) {
                    within[k] = int(r % size_t(c.slice[k]));
                    r /= size_t(c.slice[k]);
                }
                const auto at = c.source(i / per, within);
                // A ramp value is its own flat position: source element {3, 2, 1} must read (3 * 3
                // + 2) * 2 + 1 = 23.
                EXPECT_EQ(got[i], double((at[0] * 3 + at[1]) * 2 + at[2])) << i;
            }
        }
    }
}

TEST(IndexingFamily, GatherAxisTakesAlongAnAxisWithNegativeIndices)
{
    // src[i][j] is 4 i + j. In the first check row 1 has indices -1 and 1, which pick columns 3
    // and 1 and so read 7 and 5.
    const array src = ramp({3, 4}, float32);
    // axis 1: out[i][j] = src[i][idx[i][j]]
    EXPECT_EQ(values<float>(run_node("GatherAxis", {src, int_array({3, 0, -1, 1, 2, -4}, {3, 2})}, State().i32(1),
                                     {3, 2}, float32)),
              (std::vector<float>{3, 0, 7, 5, 10, 8}));
    // axis 0: out[i][j] = src[idx[i][j]][j]
    EXPECT_EQ(values<float>(run_node("GatherAxis", {src, int_array({2, 0, 1, -1, 0, 0, 0, 0}, {2, 4})}, State().i32(0),
                                     {2, 4}, float32)),
              (std::vector<float>{8, 1, 6, 11, 0, 1, 2, 3}));
    // A source row shared by every index row.
    EXPECT_EQ(values<float>(run_node("GatherAxis", {ramp({1, 4}, float32), int_array({3, 1, 0, 0}, {2, 2})},
                                     State().i32(1), {2, 2}, float32)),
              (std::vector<float>{3, 1, 0, 0}));
    // Index 4 is one past the end of an axis of length 4 and must be refused, not wrapped or read.
    EXPECT_THROW(run_node("GatherAxis", {src, int_array({4, 0, 0, 0, 0, 0}, {3, 2})}, State().i32(1), {3, 2}, float32),
                 std::runtime_error);
    // Indices come in any integer dtype.
    for (Dtype d : {uint8, int16, uint32, int64, uint64}) {
        // The values are all non-negative here, since the unsigned dtypes cannot hold an index
        // such as -1.
        const array idx = astype(int_array({3, 0, 2, 1, 0, 3}, {3, 2}), d);
        EXPECT_EQ(values<float>(run_node("GatherAxis", {src, idx}, State().i32(1), {3, 2}, float32)),
                  (std::vector<float>{3, 0, 6, 5, 8, 11}))
            << dtype_name(d);
        EXPECT_EQ(values<float>(run_node("Gather", {src, astype(int_array({2, 0}, {2}), d)},
                                         State().ints({0}).ints({1, 4}), {2, 1, 4}, float32)),
                  (std::vector<float>{8, 9, 10, 11, 0, 1, 2, 3}))
            << dtype_name(d);
    }
}

// Every reduce mode; repeated indices combine in order.
TEST(IndexingFamily, ScatterCombinesUpdatesWithEachReduction)
{
    // The position in this table is the reduce code given to the node: 0 max, 1 min, 2 sum, 3
    // product, 4 assignment. The order must stay in step with the loop below.
    const std::function<double(double, double)> combine[] = {
        [](double a, double b) { return std::max(a, b); }, [](double a, double b) { return std::min(a, b); },
        [](double a, double b) { return a + b; }, [](double a, double b) { return a * b; },
        [](double, double b) { return b; }};
    const std::vector<double> upd{5, -1, 2, 0.5, 3, 9, -2, 4, 1};
    for (Dtype d : {float32, int32})
        for (int reduce = 0; reduce <= 4; ++reduce) {
            SCOPED_TRACE(std::string(dtype_name(d)) + " reduce " + std::to_string(reduce));
            // The combining modes hit row 2 twice. Assignment gets three distinct rows, -1 meaning
            // row 3, so its result does not depend on which update lands last.
            const std::vector<int32_t> idx =
                reduce == 4 ? std::vector<int32_t>{2, 0, -1} : std::vector<int32_t>{2, 0, 2};
            // For int32 the fraction is rounded away up front: 0.5 becomes round(0.75) = 1, while
            // whole numbers such as -2 stay as they are.
            std::vector<double> u = upd;
            if (d == int32)
                for (double& v : u) v = std::round(v + 0.25);
            // Starting at 1 keeps zero out of the destination, where a product would stay 0
            // whatever the update.
            const array dst = ramp({4, 3}, d, 1);
            std::vector<double> want = doubles(dst);
            // Read back through the dtype, so the reference combines the very values the kernel
            // receives.
            const auto us = doubles(make(u, {3, 1, 3}, d));
            for (size_t p = 0; p < 3; ++p)
                for (size_t j = 0; j < 3; ++j) {
                    // Adding 4 before the remainder wraps -1 to row 3. Each update slice is one
                    // whole row of three elements.
                    double& w = want[size_t((idx[p] + 4) % 4) * 3 + j];
                    w = combine[reduce](w, us[p * 3 + j]);
                }
            const auto got = doubles(run_node("Scatter", {dst, int_array(idx, {3}), make(u, {3, 1, 3}, d)},
                                              State().i32(reduce).ints({0}), {4, 3}, d));
            EXPECT_EQ(got, want);
        }
    // Two indexed axes, one element per index position.
    const auto got = values<float>(run_node("Scatter",
                                            {ramp({3, 4}, float32), int_array({0, 2, -1}, {3}),
                                             int_array({1, 3, 0}, {3}), make({10, 20, 30}, {3, 1, 1}, float32)},
                                            State().i32(2).ints({0, 1}), {3, 4}, float32));
    // The pairs address (0, 1), (2, 3) and (2, 0): 1 + 10 = 11, 11 + 20 = 31 and 8 + 30 = 38.
    EXPECT_EQ(got, (std::vector<float>{0, 11, 2, 3, 4, 5, 6, 7, 38, 9, 10, 31}));
    // The axis has rows 0 to 2, so index 3 must throw rather than write past the destination.
    EXPECT_THROW(
        run_node("Scatter", {ramp({3, 4}, float32), int_array({3}, {1}), make({1, 1, 1, 1}, {1, 1, 4}, float32)},
                 State().i32(4).ints({0}), {3, 4}, float32),
        std::runtime_error);
}

TEST(IndexingFamily, ScatterAxisAddsOrAssignsAlongAnAxis)
{
    const array dst = ramp({3, 4}, float32);
    const array idx = int_array({1, 1, 0, -1, 3, 2}, {3, 2});
    const array upd = make({10, 20, 30, 40, 50, 60}, {3, 2}, float32);
    // Code 0 adds. Row 0 names column 1 twice, so both updates accumulate: 1 + 10 + 20 = 31. In
    // row 1, -1 is column 3: 7 + 40 = 47.
    EXPECT_EQ(values<float>(run_node("ScatterAxis", {dst, idx, upd}, State().i32(0).i32(1), {3, 4}, float32)),
              (std::vector<float>{0, 31, 2, 3, 34, 5, 6, 47, 8, 9, 70, 61}));
    // Code 1 assigns. No row repeats an index here, so the outcome does not depend on write order.
    EXPECT_EQ(values<float>(run_node("ScatterAxis", {dst, int_array({1, 2, 0, 3, 3, 2}, {3, 2}), upd},
                                     State().i32(1).i32(1), {3, 4}, float32)),
              (std::vector<float>{0, 10, 20, 3, 30, 5, 6, 40, 8, 9, 60, 50}));
    // Sums of 64-bit integers stay exact beyond 2^53.
    const int64_t big = (int64_t(1) << 53) + 1;
    // Double cannot represent 2^53 + 1, nor the expected sum 2^53 + 3, so any detour through
    // floating point would show in the result.
    const std::vector<int64_t> d64{big, 5}, u64{2};
    EXPECT_EQ(values<int64_t>(run_node("ScatterAxis",
                                       {array(d64.data(), {1, 2}), int_array({0}, {1, 1}), array(u64.data(), {1, 1})},
                                       State().i32(0).i32(1), {1, 2}, int64)),
              (std::vector<int64_t>{big + 2, 5}));
}

TEST(IndexingFamily, SliceWithNegativeAndLargeStrides)
{
    // Stops are exclusive. With a negative stride, a stop of -1 means just before element 0, not
    // the last element: in the first case rows 4, 2, 0 and columns 3, 2, 1 are taken. Equal start
    // and stop give an empty axis.
    struct Case {
        std::vector<int32_t> start, stop, strides;
        Shape out;
        std::vector<float> want;
    };
    // src[i][j] = 4 i + j, shape [5, 4]
    const Case cases[] = {
        {{4, 3}, {-1, 0}, {-2, -1}, {3, 3}, {19, 18, 17, 11, 10, 9, 3, 2, 1}},
        {{0, 1}, {5, 4}, {2, 2}, {3, 2}, {1, 3, 9, 11, 17, 19}},
        {{3, 3}, {0, -1}, {-1, -3}, {3, 2}, {15, 12, 11, 8, 7, 4}},
        {{2, 0}, {2, 4}, {1, 1}, {0, 4}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(values<float>(run_node("Slice", {ramp({5, 4}, float32)},
                                         State().ints(c.start).ints(c.stop).ints(c.strides), c.out, float32)),
                  c.want);
}

// The three lists are the axes, the amounts before and the amounts after, matched by position. In
// the first check axis 0 gets one row before and none after, axis 1 none before and two after.
TEST(IndexingFamily, PadFillsAroundTheOperand)
{
    // [[0 1 2] [3 4 5]] padded one row above, two columns after, with -1
    EXPECT_EQ(values<int32_t>(run_node("Pad", {ramp({2, 3}, int32), array(int32_t(-1))},
                                       State().ints({0, 1}).ints({1, 0}).ints({0, 2}), {3, 5}, int32)),
              (std::vector<int32_t>{-1, -1, -1, -1, -1, 0, 1, 2, -1, -1, 3, 4, 5, -1, -1}));
    EXPECT_EQ(doubles(run_node("Pad", {ramp({2, 2}, float16), array(0.5f)}, State().ints({-1}).ints({2}).ints({1}),
                               {2, 5}, float16)),
              (std::vector<double>{0.5, 0.5, 0, 1, 0.5, 0.5, 0.5, 2, 3, 0.5}));
    // With no rows to copy, the output is made of the fill value alone.
    EXPECT_EQ(values<float>(run_node("Pad", {array::empty({0, 2}, float32), array(7.0f)},
                                     State().ints({0}).ints({1}).ints({0}), {1, 2}, float32)),
              (std::vector<float>{7, 7}));
}

TEST(IndexingFamily, ConcatenateAndSplitAlongAnyAxis)
{
    // The operand with zero columns sits between the other two and must neither add elements nor
    // shift what follows it.
    const array a = ramp({2, 1}, int32), e = array::empty({2, 0}, int32), b = ramp({2, 3}, int32, 10);
    EXPECT_EQ(values<int32_t>(run_node("Concatenate", {a, e, b}, State().i32(-1), {2, 4}, int32)),
              (std::vector<int32_t>{0, 10, 11, 12, 1, 13, 14, 15}));
    EXPECT_EQ(values<int32_t>(run_node("Concatenate", {ramp({1, 3}, int32), b}, State().i32(0), {3, 3}, int32)),
              (std::vector<int32_t>{0, 1, 2, 10, 11, 12, 13, 14, 15}));
    // A transposed operand is copied through its strides.
    const array transposed = array::view(ramp({3, 2}, int32).buffer(), {2, 3}, {1, 2}, 0, int32);
    // Strides of 1 between rows and 2 between columns read the buffer 0..5 as rows 0, 2, 4 and 1,
    // 3, 5. A plain copy of the buffer would give 0, 1, 2 first.
    EXPECT_EQ(values<int32_t>(run_node("Concatenate", {transposed, b}, State().i32(1), {2, 6}, int32)),
              (std::vector<int32_t>{0, 2, 4, 10, 11, 12, 1, 3, 5, 13, 14, 15}));
    // Eight planes interleaved along a new last axis, large enough to split across threads.
    std::vector<array> planes;
    // A plane has 96 * 512 = 49152 elements, fewer than the step of 1000000, so a value identifies
    // both its plane and its position there.
    for (int32_t p = 0; p < 8; ++p) planes.push_back(ramp({96, 512, 1}, int32, p * 1000000));
    const std::vector<int32_t> interleaved =
        values<int32_t>(run_node("Concatenate", planes, State().i32(2), {96, 512, 8}, int32));
    ASSERT_EQ(interleaved.size(), size_t(96 * 512 * 8));
    // Samples 96 of the 393216 elements. The step 4099 is odd, so successive samples visit all
    // eight planes rather than the same one.
    for (size_t i = 0; i < interleaved.size(); i += 4099)
        EXPECT_EQ(interleaved[i], int32_t(i % 8) * 1000000 + int32_t(i / 8)) << i;
    // Operands that fall short of the output would leave part of it unwritten.
    EXPECT_THROW(run_node("Concatenate", {a, b}, State().i32(1), {2, 5}, int32), std::runtime_error);

    const array x = ramp({2, 6}, int32);
    // The list holds cut points, so there is one more part than cuts: 1 and 3 divide six columns
    // into 0, 1 to 2, and 3 to 5.
    auto parts = run_node("Split", {x}, State().ints({1, 3}).i32(1), {{2, 1}, {2, 2}, {2, 3}}, {int32, int32, int32});
    EXPECT_EQ(values<int32_t>(parts[0]), (std::vector<int32_t>{0, 6}));
    EXPECT_EQ(values<int32_t>(parts[1]), (std::vector<int32_t>{1, 2, 7, 8}));
    EXPECT_EQ(values<int32_t>(parts[2]), (std::vector<int32_t>{3, 4, 5, 9, 10, 11}));
    // Two equal cuts leave an empty middle part, which must still be returned so that the parts
    // after it keep their places.
    parts = run_node("Split", {x}, State().ints({2, 2}).i32(-1), {{2, 2}, {2, 0}, {2, 4}}, {int32, int32, int32});
    EXPECT_EQ(parts[1].size(), 0u);
    EXPECT_EQ(values<int32_t>(parts[2]), (std::vector<int32_t>{2, 3, 4, 5, 8, 9, 10, 11}));
    parts = run_node("Split", {x}, State().ints({1}).i32(0), {{1, 6}, {1, 6}}, {int32, int32});
    EXPECT_EQ(values<int32_t>(parts[1]), (std::vector<int32_t>{6, 7, 8, 9, 10, 11}));
}

TEST(IndexingFamily, AsStridedReadsTheOperandInItsLogicalOrder)
{
    // The state holds the output shape, the strides as a 64-bit count followed by the values, then
    // the offset. Element [i][j] here reads position 1 + i + j.
    State windows;
    i64(i64(i64(windows.ints({3, 3}), 2), 1), 1);  // strides vector: count 2, then 1, 1
    i64(windows, 1);                               // offset
    EXPECT_EQ(values<float>(run_node("AsStrided", {ramp({6}, float32)}, windows, {3, 3}, float32)),
              (std::vector<float>{1, 2, 3, 2, 3, 4, 3, 4, 5}));

    // A transposed operand is read as the transposed values, not its buffer.
    GraphBuilder g;
    // The transpose is a node of the same graph, so AsStrided receives its result directly.
    // Reading the underlying buffer would give 0, 1, 2, 3, 4, 5 instead.
    const uint64_t x = g.input({2, 3}, float32);
    const uint64_t t = g.node("Transpose", {x}, State().ints({1, 0}), {3, 2}, float32);
    State flat;
    i64(i64(i64(flat.ints({6}), 1), 1), 0);
    g.output(g.node("AsStrided", {t}, flat, {6}, float32));
    EXPECT_EQ(values<float>(g.build("as_strided_transposed")(Args{ramp({2, 3}, float32)})[0]),
              (std::vector<float>{0, 3, 1, 4, 2, 5}));

    State outside;
    // Four elements at stride 2 reach positions 0, 2, 4 and 6, and the operand ends at 5.
    i64(i64(i64(outside.ints({4}), 1), 2), 0);
    EXPECT_THROW(run_node("AsStrided", {ramp({6}, float32)}, outside, {4}, float32), std::runtime_error);
}

TEST(IndexingFamily, ArangeWithFractionalAndNegativeSteps)
{
    struct Case {
        double start, stop, step;
        Dtype dtype;
        std::vector<double> want;
    };
    // For int32 from 0.5 in steps of 2.5, the start truncates to 0 and the increment is int(3.0) -
    // int(0.5) = 3, giving 0, 3, 6. In the last float16 case, 0.3 rounded directly would be
    // 0.300048828125, so that row tells multiplying the rounded step from rounding the exact
    // value.
    const Case cases[] = {
        {-1, 1.2, 0.5, float32, {-1, -0.5, 0, 0.5, 1}},
        {5, 0, -1.5, float32, {5, 3.5, 2, 0.5}},
        {0, 10, 3, int32, {0, 3, 6, 9}},
        {-3, 3, 2, int64, {-3, -1, 1}},
        {0, 5, 1, bfloat16, {0, 1, 2, 3, 4}},
        {0, 1, 0.125, float16, {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}},
        {2, 2, 1, float32, {}},
        // The increment is dtype(start + step) - dtype(start).
        {0, 5, 1.5, int32, {0, 1, 2, 3}},
        {0.5, 7, 2.5, int32, {0, 3, 6}},
        {3, -3, -1.5, int64, {3, 1, -1, -3}},
        {0, 0.4, 0.1, float16, {0, 0.0999755859375, 0.199951171875, 0.2998046875}},  // 3 x 0.09998 rounded to float16
    };
    for (const auto& c : cases) {
        // The node takes no operands; its length comes from the declared shape, here the number of
        // expected values.
        const array r =
            run_node("Arange", {}, State().f64(c.start).f64(c.stop).f64(c.step), {int32_t(c.want.size())}, c.dtype);
        EXPECT_EQ(doubles(r), c.want) << c.start << ":" << c.stop << ":" << c.step << " " << dtype_name(c.dtype);
    }
}

TEST(IndexingFamily, NumberOfElementsAndBroadcastAxes)
{
    // Only the shape matters to the count, so the contents are left unset.
    const array x = array::empty({2, 3, 4}, float32);
    struct Case {
        std::vector<int32_t> axes;
        bool inverted;
        Dtype dtype;
        double want;
    };
    // Axes 0 and 2 count 2 * 4 = 8, or 1/8 when inverted, and an empty axis list counts 1. The
    // tolerance is there for 1/24, which float16 cannot hold exactly.
    for (const auto& c :
         {Case{{0, 2}, false, int32, 8}, Case{{0, 2}, true, float32, 0.125}, Case{{-1}, false, int64, 4},
          Case{{}, false, float32, 1}, Case{{0, 1, 2}, true, float16, 1.0 / 24}})
        EXPECT_NEAR(doubles(run_node("NumberOfElements", {x}, State().ints(c.axes).boolean(c.inverted).dtype(c.dtype),
                                     {}, c.dtype))[0],
                    c.want, 1e-4)
            << c.axes.size() << " " << c.inverted;

    // The second operand lends only its shape: {3, 1} against {1, 4} gives {3, 4}, filled from the
    // first operand.
    const auto b = values<float>(run_node("BroadcastAxes", {ramp({3, 1}, float32), array::empty({1, 4}, float32)},
                                          State().ints({}), {3, 4}, float32));
    EXPECT_EQ(b, (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(IndexingFamily, ZeroSizeIndicesAndOperands)
{
    const array src = ramp({4, 3}, float32);
    const array none = array::empty({0}, int32);
    // An empty result has no values to compare, so the shape is what gets checked: zero index
    // positions lead, followed by the slice shape.
    EXPECT_EQ(run_node("Gather", {src, none}, State().ints({0}).ints({1, 3}), {0, 1, 3}, float32).shape(),
              (Shape{0, 1, 3}));
    EXPECT_EQ(run_node("GatherAxis", {src, array::empty({4, 0}, int32)}, State().i32(1), {4, 0}, float32).shape(),
              (Shape{4, 0}));
    // With no updates the destination must come through unchanged, not cleared.
    EXPECT_EQ(values<float>(run_node("Scatter", {src, none, array::empty({0, 1, 3}, float32)}, State().i32(2).ints({0}),
                                     {4, 3}, float32)),
              values<float>(src));
    EXPECT_EQ(values<float>(run_node("ScatterAxis", {src, array::empty({4, 0}, int32), array::empty({4, 0}, float32)},
                                     State().i32(0).i32(1), {4, 3}, float32)),
              values<float>(src));
    EXPECT_EQ(run_node("Concatenate", {array::empty({0, 2}, float32), array::empty({0, 3}, float32)}, State().i32(1),
                       {0, 5}, float32)
                  .shape(),
              (Shape{0, 5}));
    EXPECT_EQ(run_node("Add", {array::empty({0, 3}, float32), array::empty({0, 3}, float32)}, State(), {0, 3}, float32)
                  .shape(),
              (Shape{0, 3}));
}

// Operands that are views (here a transpose) must give exactly what their
// values given as a fresh contiguous array give.
TEST(IndexingFamily, StridedOperandsActLikeTheirContiguousValues)
{
    struct Case {
        const char* name;
        // Written for the transposed shape [2, 4, 3], not for the shape of x.
        State state;
        std::vector<std::optional<array>> operands;  // nullopt: the transposed operand
        Shape out;
        Dtype dtype;
    };
    // All the output shapes follow from [2, 4, 3]. Pad gives 4 + 1 + 2 = 7 on axis 1, and Slice
    // takes 1, 0 on axis 0 and 3, 1 on axis 1. Concatenate passes the transposed operand twice.
    const Case cases[] = {
        {"Reduce", State().i32(2).ints({1}), {std::nullopt}, {2, 1, 3}, float32},
        {"Scan", State().i32(2).i32(1).boolean(false).boolean(true), {std::nullopt}, {2, 4, 3}, float32},
        {"Sort", State().i32(1), {std::nullopt}, {2, 4, 3}, float32},
        {"ArgReduce", State().i32(1).i32(1), {std::nullopt}, {2, 1, 3}, uint32},
        {"Gather", State().ints({1}).ints({2, 2, 1}), {std::nullopt, int_array({2, 0}, {2})}, {2, 2, 2, 1}, float32},
        {"GatherAxis",
         State().i32(1),
         {std::nullopt, int_array({3, 0, 1, 2, 2, 2, 0, 1, 3, 1, 1, 0}, {2, 2, 3})},
         {2, 2, 3},
         float32},
        {"Scatter",
         State().i32(2).ints({1}),
         {std::nullopt, int_array({0, 2}, {2}), ramp({2, 2, 1, 3}, float32)},
         {2, 4, 3},
         float32},
        {"ScatterAxis",
         State().i32(1).i32(1),
         {std::nullopt, int_array({0, 3, 1, 2, 2, 0}, {2, 1, 3}), ramp({2, 1, 3}, float32, 50)},
         {2, 4, 3},
         float32},
        {"Pad", State().ints({1}).ints({1}).ints({2}), {std::nullopt, array(0.5f)}, {2, 7, 3}, float32},
        {"Concatenate", State().i32(2), {std::nullopt, std::nullopt}, {2, 4, 6}, float32},
        {"Slice", State().ints({1, 3, 0}).ints({-1, -1, 3}).ints({-1, -2, 1}), {std::nullopt}, {2, 2, 3}, float32},
        {"Exp", State(), {std::nullopt}, {2, 4, 3}, float32},
        {"AsType", State().dtype(int32), {std::nullopt}, {2, 4, 3}, int32},
        {"Convolution",
         State().ints({1}).ints({0}).ints({0}).ints({1}).ints({1}).i32(1).boolean(false),
         {std::nullopt, ramp({2, 2, 3}, float32)},
         {2, 3, 2},
         float32},
    };
    std::vector<double> xv(24);
    // Multiples of 0.5 from -4 to 5, exact in float32 and out of order. Any seven consecutive
    // entries differ, so the lines of four that Sort and ArgReduce work along have no ties.
    for (size_t i = 0; i < xv.size(); ++i) xv[i] = double((i * 5) % 7) * 1.5 - 4;
    const array x = make(xv, {2, 3, 4}, float32);
    std::vector<double> tv;  // x transposed to [2, 4, 3], written out
    // The loops follow the row-major order of [2, 4, 3], while the subscript is the position in
    // [2, 3, 4]: a = 1, c = 2, b = 0 reads xv[14].
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 4; ++c)
            for (int b = 0; b < 3; ++b) tv.push_back(xv[size_t((a * 3 + b) * 4 + c)]);
    const array t = make(tv, {2, 4, 3}, float32);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<array> direct;
        GraphBuilder g;
        const uint64_t in = g.input(x.shape(), float32);
        const uint64_t transposed = g.node("Transpose", {in}, State().ints({0, 2, 1}), {2, 4, 3}, float32);
        std::vector<uint64_t> ids;
        // Arguments must follow the order of the g.input calls: x first, then each concrete
        // operand as it is met. The ids list instead follows the kernel's operand order.
        Args args{x};
        for (const auto& o : c.operands) {
            direct.push_back(o ? *o : t);
            if (o) {
                ids.push_back(g.input(o->shape(), o->dtype()));
                args.push_back(*o);
            } else {
                // Reuses the single transpose node, however many operands ask for it.
                ids.push_back(transposed);
            }
        }
        g.output(g.node(c.name, ids, c.state, c.out, c.dtype));
        const auto strided = g.build("strided" + std::to_string(n++))(args)[0];
        // The same kernel runs on both sides, so this shows only that the memory layout does not
        // change the result. Whether the values are right rests on the tests that have
        // hand-written references.
        EXPECT_EQ(doubles(strided), doubles(run_node(c.name, direct, c.state, c.out, c.dtype)));
    }
}

}  // namespace
}  // namespace qlmlx
