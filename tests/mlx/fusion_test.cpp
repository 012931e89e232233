// Chains of element-wise nodes give the same bits as the same nodes run one by
// one (a shapeless copy of each graph runs its nodes one by one), whatever the
// operands' layout, dtype and size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include "fusion.h"
#include "graph_builder.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::State;

array random_floats(const Shape& shape, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    std::vector<float> v(shape_size(shape));
    for (float& x : v) x = dist(rng);
    // Values where rounding and special cases show.
    const float specials[] = {0.0f,
                              -0.0f,
                              1e-30f,
                              -1e30f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              65504.5f};
    for (size_t i = 0; i < std::size(specials) && i < v.size(); ++i) v[i * 7 % v.size()] = specials[i];
    return array(v.data(), shape);
}

struct ChainCase {
    const char* name;
    Shape shape;
    // Adds the chain's nodes for inputs x and y of `shape`, float32; returns the outputs.
    std::function<std::vector<uint64_t>(GraphBuilder&, uint64_t, uint64_t, const Shape&)> chain;
};

const State kNone;

const ChainCase kChains[] = {
    // x * sigmoid(x * y + 0.5): the gated activation of a transformer's MLP.
    {"gated_activation",
     {4, 33},
     [](GraphBuilder& g, uint64_t x, uint64_t y, const Shape& s) -> std::vector<uint64_t> {
         const uint64_t half = g.constant(array(0.5f));
         const uint64_t hb = g.node("Broadcast", {half}, State().ints(s), s, float32);
         const uint64_t m = g.node("Multiply", {x, y}, kNone, s, float32);
         const uint64_t a = g.node("Add", {m, hb}, kNone, s, float32);
         const uint64_t sg = g.node("Sigmoid", {a}, kNone, s, float32);
         return {g.node("Multiply", {x, sg}, kNone, s, float32)};
     }},
    // Through float16 and back, with steps that round differently in half precision.
    {"half_round_trip",
     {300, 256},
     [](GraphBuilder& g, uint64_t x, uint64_t y, const Shape& s) -> std::vector<uint64_t> {
         const uint64_t h = g.node("AsType", {x}, State().dtype(float16), s, float16);
         const uint64_t hy = g.node("AsType", {y}, State().dtype(float16), s, float16);
         const uint64_t d = g.node("Divide", {h, hy}, kNone, s, float16);
         const uint64_t e = g.node("Exp", {d}, kNone, s, float16);
         const uint64_t r = g.node("Sqrt", {e}, State().boolean(true), s, float16);
         return {g.node("AsType", {r}, State().dtype(float32), s, float32)};
     }},
    // Comparisons and logic to bool, then integer arithmetic.
    {"compare_and_count",
     {1000},
     [](GraphBuilder& g, uint64_t x, uint64_t y, const Shape& s) -> std::vector<uint64_t> {
         const uint64_t gt = g.node("Greater", {x, y}, kNone, s, bool_);
         const uint64_t eq = g.node("Equal", {x, x}, State().boolean(false), s, bool_);
         const uint64_t both = g.node("LogicalAnd", {gt, eq}, kNone, s, bool_);
         const uint64_t i = g.node("AsType", {both}, State().dtype(int32), s, int32);
         const uint64_t sh = g.node("BitwiseBinary", {i, i}, State().i32(3), s, int32);
         return {g.node("Add", {sh, i}, kNone, s, int32)};
     }},
    // A sampler's top-k mask and temperature: values under a threshold
    // replaced by -infinity, scaled, then kept only where another comparison
    // holds, the chain reaching each Select through its condition or a choice.
    {"masked_scores",
     {3, 341},
     [](GraphBuilder& g, uint64_t x, uint64_t y, const Shape& s) -> std::vector<uint64_t> {
         auto scalar = [&](float v) {
             return g.node("Broadcast", {g.constant(array(v))}, State().ints(s), s, float32);
         };
         const uint64_t low = g.node("Less", {x, scalar(0.5f)}, kNone, s, bool_);
         const uint64_t masked =
             g.node("Select", {low, scalar(-std::numeric_limits<float>::infinity()), x}, kNone, s, float32);
         const uint64_t scaled = g.node("Divide", {masked, scalar(0.7f)}, kNone, s, float32);
         const uint64_t above = g.node("Greater", {y, x}, kNone, s, bool_);
         const uint64_t kept = g.node("Select", {above, scaled, y}, kNone, s, float32);
         return {g.node("Add", {kept, y}, kNone, s, float32)};
     }},
    // An intermediate that two nodes read, and one that is also an output.
    {"shared_intermediates",
     {2, 50},
     [](GraphBuilder& g, uint64_t x, uint64_t y, const Shape& s) -> std::vector<uint64_t> {
         const uint64_t a = g.node("Subtract", {x, y}, kNone, s, float32);
         const uint64_t t = g.node("Tanh", {a}, kNone, s, float32);
         const uint64_t sq = g.node("Square", {a}, kNone, s, float32);
         const uint64_t l = g.node("Log", {sq}, State().i32(2), s, float32);
         const uint64_t p = g.node("Maximum", {t, l}, kNone, s, float32);
         return {t, g.node("Negative", {p}, kNone, s, float32)};
     }},
    // A transposed operand and a row broadcast: views the single pass does not walk.
    {"strided_operands",
     {8, 6},
     [](GraphBuilder& g, uint64_t x, uint64_t y, const Shape& s) -> std::vector<uint64_t> {
         const Shape t{s[1], s[0]};
         const uint64_t xt = g.node("Transpose", {x}, State().ints({1, 0}), t, float32);
         const uint64_t xtt = g.node("Transpose", {xt}, State().ints({1, 0}), s, float32);
         const uint64_t row =
             g.node("Slice", {y}, State().ints({0, 0}).ints({1, s[1]}).ints({1, 1}), {1, s[1]}, float32);
         const uint64_t rb = g.node("Broadcast", {row}, State().ints(s), s, float32);
         const uint64_t m = g.node("Multiply", {xtt, rb}, kNone, s, float32);
         return {g.node("Abs", {g.node("Add", {m, xtt}, kNone, s, float32)}, kNone, s, float32)};
     }},
    // An RMS norm as MLX records it on its CPU stream: the mean of squares per
    // row broadcast over the row, and the weight row broadcast over the rows.
    // Odd sizes, and large enough to split across threads.
    {"norm_broadcasts",
     {65, 1031},
     [](GraphBuilder& g, uint64_t x, uint64_t y, const Shape& s) -> std::vector<uint64_t> {
         const Shape column{s[0], 1}, row{1, s[1]};
         const uint64_t sq = g.node("Square", {x}, kNone, s, float32);
         const uint64_t mean = g.node("Reduce", {sq}, State().i32(2).ints({1}), column, float32);
         const uint64_t eps = g.node("Broadcast", {g.constant(array(1e-5f))}, State().ints(column), column, float32);
         const uint64_t inv = g.node("Sqrt", {g.node("Add", {mean, eps}, kNone, column, float32)},
                                     State().boolean(true), column, float32);
         const uint64_t w = g.node("Slice", {y}, State().ints({0, 0}).ints({1, s[1]}).ints({1, 1}), row, float32);
         const uint64_t inv_b = g.node("Broadcast", {inv}, State().ints(s), s, float32);
         const uint64_t w_b = g.node("Broadcast", {w}, State().ints(s), s, float32);
         const uint64_t xt =
             g.node("Transpose", {g.node("Transpose", {y}, State().ints({1, 0}), {s[1], s[0]}, float32)},
                    State().ints({1, 0}), s, float32);
         const uint64_t normed =
             g.node("Multiply", {g.node("Multiply", {x, inv_b}, kNone, s, float32), w_b}, kNone, s, float32);
         return {g.node("Add", {normed, xt}, kNone, s, float32)};
     }},
    // Half of each row of a rotary embedding as MLX records it: rows cut from
    // wider ones (a slice of the last axis), one table row repeated over the
    // heads, and one value per row; rows of 40 so that the blocks end inside
    // the pass's fixed blocks, large enough to split across threads.
    {"sliced_rows",
     {3, 300, 80},
     [](GraphBuilder& g, uint64_t x, uint64_t y, const Shape& s) -> std::vector<uint64_t> {
         const Shape half{s[0], s[1], s[2] / 2}, table{1, 1, s[2] / 2}, column{s[0], s[1], 1};
         const uint64_t xh = g.node("Slice", {x}, State().ints({0, 0, 0}).ints(half).ints({1, 1, 1}), half, float32);
         const uint64_t cos = g.node("Slice", {y}, State().ints({0, 0, 0}).ints(table).ints({1, 1, 1}), table, float32);
         const uint64_t scale = g.node(
             "Slice", {y}, State().ints({0, 0, s[2] - 1}).ints({s[0], s[1], s[2]}).ints({1, 1, 1}), column, float32);
         const uint64_t cos_b = g.node("Broadcast", {cos}, State().ints(half), half, float32);
         const uint64_t scale_b = g.node("Broadcast", {scale}, State().ints(half), half, float32);
         const uint64_t m = g.node("Multiply", {xh, cos_b}, kNone, half, float32);
         return {g.node("Subtract", {m, scale_b}, kNone, half, float32)};
     }},
};

std::vector<array> run(const ChainCase& c, bool one_by_one, const Args& args, bool hand_over)
{
    GraphBuilder g;
    g.shapeless(one_by_one);
    const uint64_t x = g.input(c.shape, float32), y = g.input(c.shape, float32);
    for (uint64_t out : c.chain(g, x, y, c.shape)) g.output(out);
    const auto fn = g.build(std::string("fusion_") + c.name + (one_by_one ? "_nodes" : "_chain"));
    if (!hand_over) return fn(args);
    Args copies;
    for (const array& a : args) copies.push_back(array(a.raw(), a.shape(), a.dtype()));  // sole owner
    return fn(std::move(copies));
}

TEST(Fusion, ChainsGiveTheBitsOfTheNodesRunOneByOne)
{
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        const Args args{random_floats(c.shape, 1), random_floats(c.shape, 2)};
        const std::vector<array> expected = run(c, true, args, false);
        for (const bool hand_over : {false, true}) {
            const std::vector<array> got = run(c, false, args, hand_over);
            ASSERT_EQ(got.size(), expected.size());
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_EQ(got[k].dtype(), expected[k].dtype());
                ASSERT_EQ(got[k].shape(), expected[k].shape());
                EXPECT_EQ(std::memcmp(got[k].contiguous().raw(), expected[k].contiguous().raw(), got[k].nbytes()), 0)
                    << "output " << k << (hand_over ? ", inputs handed over" : "");
            }
        }
    }
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx::detail {
namespace {

TEST(Fusion, OperandLayoutsTheSinglePassWalks)
{
    struct Row {
        const char* name;
        Shape shape;
        Strides strides;
        std::optional<RunLayout> expected;
    };
    const Row rows[] = {
        {"contiguous", {3, 1, 256}, {256, 256, 1}, RunLayout{768, 0, 1}},
        {"one_value_repeated", {3, 256}, {0, 0}, RunLayout{768, 0, 0}},
        {"one_value_per_row", {3, 1, 256}, {1, 1, 0}, RunLayout{256, 1, 0}},
        {"one_value_per_row_of_a_nibble_table", {3, 1, 141, 8, 64}, {1128, 1, 8, 1, 0}, RunLayout{64, 1, 0}},
        {"one_row_repeated", {1, 8, 1, 32}, {0, 0, 32, 1}, RunLayout{32, 0, 1}},
        {"rows_cut_from_wider_ones", {3, 4, 1, 32}, {256, 64, 1, 1}, RunLayout{32, 64, 1}},
        {"a_single_element", {1, 1}, {7, 3}, RunLayout{1, 0, 1}},
        {"transposed", {4, 33}, {1, 4}, std::nullopt},
        {"runs_too_short_to_pay", {64, 4}, {8, 1}, std::nullopt},
        {"rows_at_uneven_strides", {2, 3, 32}, {500, 64, 1}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<RunLayout> got = run_layout(row.shape, row.strides);
        ASSERT_EQ(got.has_value(), row.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->run, row.expected->run);
        EXPECT_EQ(got->run_stride, row.expected->run_stride);
        EXPECT_EQ(got->step, row.expected->step);
    }
}

}  // namespace
}  // namespace qlmlx::detail
