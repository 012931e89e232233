// GatherMM, GatherQMM and BlockMaskedMM against plain double-precision
// products computed in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graph_builder.h"
#include "quant_reference.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::QuantCase;
using testing::State;
using testing::values;

// Appends the matrix sides to a batch shape, so {2, 3} with tail {3, 5} gives {2, 3, 3, 5}. The
// shape is taken by value, which leaves the caller's batch as it was.
Shape cat(Shape a, std::initializer_list<int32_t> tail)
{
    a.insert(a.end(), tail);
    return a;
}

// Starts from int64 so that one list type can hold -1 for the signed tests as well as the unsigned
// indices, then casts to the dtype the graph input declares.
array indices(const std::vector<int64_t>& v, const Shape& shape, Dtype dtype)
{
    return astype(array(v.data(), shape), dtype);
}

// Flat output position -> position in an index array broadcast to `out`.
std::vector<int64_t> broadcast_values(const std::vector<int64_t>& v, const Shape& shape, const Shape& out)
{
    const array b = broadcast_to(array(v.data(), shape), out);
    // values() copies size() elements straight from the data pointer and ignores strides, so a
    // broadcast view has to be made contiguous before it is read.
    return values<int64_t>(b.contiguous());
}

// One GatherMM call. An index counts matrices in the flattened batch dimensions of its operand,
// row-major: with a of {2, 2, 3, 4}, index 3 is the matrix at (1, 1). lhs and rhs hold the indices
// in the order of their own shapes, and those two shapes must broadcast to batch.
struct GatherCase {
    const char* name;
    Shape a, b;
    Shape lhs_shape;
    std::vector<int64_t> lhs;
    Shape rhs_shape;
    std::vector<int64_t> rhs;
    Shape batch;  // the broadcast index shape
    Dtype index_dtype = uint32;
    // Sets both the version written to the file and the state layout the test encodes for it.
    const char* version = "0.32.2";
};

// Runs each case through an imported graph and recomputes every output element from the flat input
// vectors, using the same index lists broadcast by the test itself.
TEST(GatheredProducts, GatherMMPicksMatricesByFlatIndex)
{
    // In "broadcast", lhs {0, 1} of shape {2, 1} and rhs {0, 1, 2} of shape {1, 3} pair up as
    // (0,0) (0,1) (0,2) (1,0) (1,1) (1,2). In "plain_lhs", a is a single matrix, so 0 is the one
    // index it can take.
    const GatherCase cases[] = {
        {"pairs", {2, 3, 4}, {3, 4, 5}, {4}, {0, 1, 1, 0}, {4}, {2, 0, 1, 2}, {4}},
        {"broadcast", {2, 3, 4}, {3, 4, 5}, {2, 1}, {0, 1}, {1, 3}, {0, 1, 2}, {2, 3}},
        {"two_batch_dims", {2, 2, 3, 4}, {3, 4, 5}, {3}, {3, 0, 2}, {1}, {1}, {3}},
        {"plain_lhs", {3, 4}, {3, 4, 5}, {2}, {0, 0}, {2}, {2, 1}, {2}},
        {"int32_indices", {2, 3, 4}, {3, 4, 5}, {3}, {1, 0, 1}, {3}, {0, 2, 2}, {3}, int32},
        {"before_sorted_flags", {2, 3, 4}, {3, 4, 5}, {4}, {0, 1, 1, 0}, {4}, {2, 0, 1, 2}, {4}, uint32, "0.24.0"},
    };
    for (const auto& c : cases) {
        const int M = c.a[c.a.size() - 2], K = c.a.back(), N = c.b.back();
        const auto av = testing::random_floats(shape_size(c.a), 1u), bv = testing::random_floats(shape_size(c.b), 2u);
        GraphBuilder g(c.version);
        const uint64_t a = g.input(c.a, float32), b = g.input(c.b, float32);
        // The order of the input() calls fixes the order of the arguments passed below: both
        // operands, then the left and right indices.
        const uint64_t li = g.input(c.lhs_shape, c.index_dtype), ri = g.input(c.rhs_shape, c.index_dtype);
        State st;
        // The two flags belong to the state from 0.25 on; the 0.24.0 case writes an empty state.
        // The versions are compared as text, which orders them correctly only while the minor
        // numbers have the same number of digits.
        if (std::string(c.version) >= "0.25") st.boolean(false).boolean(false);
        g.output(g.node("GatherMM", {a, b, li, ri}, st, cat(c.batch, {M, N}), float32));
        const auto res = g.build(std::string("gather_mm_") + c.name)(Args{array(av.data(), c.a), array(bv.data(), c.b),
                                                                          indices(c.lhs, c.lhs_shape, c.index_dtype),
                                                                          indices(c.rhs, c.rhs_shape, c.index_dtype)});
        ASSERT_EQ(res[0].shape(), cat(c.batch, {M, N})) << c.name;
        const auto got = values<float>(res[0]);
        const auto l = broadcast_values(c.lhs, c.lhs_shape, c.batch), r = broadcast_values(c.rhs, c.rhs_shape, c.batch);
        // p walks the flattened batch, and l[p] and r[p] name the matrices multiplied there. In
        // "two_batch_dims", p = 0 has l = 3 and r = 1, so its first term is av[3 * 3 * 4] * bv[1 *
        // 4 * 5], that is av[36] * bv[20].
        for (size_t p = 0; p < l.size(); ++p)
            for (int m = 0; m < M; ++m)
                for (int n = 0; n < N; ++n) {
                    double want = 0;
                    for (int k = 0; k < K; ++k)
                        want += double(av[size_t((l[p] * M + m) * K + k)]) * double(bv[size_t((r[p] * K + k) * N + n)]);
                    ASSERT_NEAR(got[(p * size_t(M) + size_t(m)) * size_t(N) + size_t(n)], want, 1e-5) << c.name;
                }
    }
}

// The stacks hold two and three matrices, so 2 on the left and 3 on the right are the first
// indices past the end, and -1 needs a signed dtype. The other index is 0 in each case, which
// leaves one possible cause for the error.
TEST(GatheredProducts, IndicesOutsideTheStackAreErrors)
{
    struct Case {
        std::vector<int64_t> lhs, rhs;
        Dtype dtype;
    };
    for (const Case& c : {Case{{2}, {0}, uint32}, Case{{0}, {3}, uint32}, Case{{-1}, {0}, int32}}) {
        GraphBuilder g;
        const uint64_t a = g.input({2, 3, 4}, float32), b = g.input({3, 4, 5}, float32);
        const uint64_t li = g.input({1}, c.dtype), ri = g.input({1}, c.dtype);
        g.output(g.node("GatherMM", {a, b, li, ri}, State().boolean(false).boolean(false), {1, 3, 5}, float32));
        const auto fn = g.build("gather_mm_range");
        try {
            // The operands are left unfilled because the call is expected to throw and no product
            // is compared.
            fn(Args{array::empty({2, 3, 4}, float32), array::empty({3, 4, 5}, float32), indices(c.lhs, {1}, c.dtype),
                    indices(c.rhs, {1}, c.dtype)});
            // Reached only when the call returns. It records a failure without ending the test, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.lhs[0] << ", " << c.rhs[0];
        } catch (const std::exception& e) {
            // The message is checked too, so that an exception with another cause does not pass
            // for the range check.
            EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
        }
    }
}

// Experts picked per token; both transposes, a single row and enough rows for
// the dequantize-and-BLAS path.
TEST(GatheredProducts, GatherQMMEveryModeAgainstADenseProduct)
{
    // Both sides are 64, a multiple of the group sizes 64, 32 and 16 used below, so the quantized
    // rows divide into whole groups whichever way the weights lie.
    const int K = 64, N = 64, experts = 4;
    const QuantCase modes[] = {{0, 4, 64}, {0, 3, 32}, {0, 8, 64}, {1, 4, 32}, {2, 8, 32}, {3, 4, 16}};
    // Broadcast to {3, 2}, lhs becomes 2, 2, 0, 0, 1, 1, so the (row stack, expert) pairs are
    // (2,3) (2,0) (0,1) (0,1) (1,2) (1,3): experts repeat and are not in order.
    const std::vector<int64_t> lhs{2, 0, 1}, rhs{3, 0, 1, 1, 2, 3};
    const Shape lhs_shape{3, 1}, rhs_shape{3, 2}, batch{3, 2};
    for (const QuantCase& q : modes) {
        for (bool transpose : {true, false}) {
            // Transposed weights are stored as N rows of K values, the others as K rows of N. The
            // reference below swaps the arguments of value() to match.
            const auto w =
                testing::random_weights(q, {experts}, transpose ? N : K, transpose ? K : N, 11u + uint32_t(q.mode));
            for (int M : {1, 12}) {
                const auto x = testing::random_floats(size_t(3 * M * K), uint32_t(M));
                GraphBuilder g;
                std::vector<uint64_t> ins{g.input({3, M, K}, float32), g.input(w.packed_shape(), uint32),
                                          g.input(w.group_shape(), w.scales_dtype())};
                // Only affine modes have biases. Without them the index inputs move up one place,
                // so the arguments further down are pushed under the same condition.
                if (q.affine()) ins.push_back(g.input(w.group_shape(), float32));
                ins.push_back(g.input(lhs_shape, uint32));
                ins.push_back(g.input(rhs_shape, uint32));
                const State st =
                    State().i32(q.group).i32(q.bits).i32(q.mode).boolean(transpose).boolean(false).boolean(false);
                g.output(g.node("GatherQMM", ins, st, cat(batch, {M, N}), float32));
                Args args{array(x.data(), {3, M, K}), w.packed_array(), w.scales_array()};
                if (q.affine()) args.push_back(w.biases_array());
                args.push_back(indices(lhs, lhs_shape, uint32));
                args.push_back(indices(rhs, rhs_shape, uint32));
                // build() puts this name in the file it writes, so the mode, the transpose and the
                // row count keep the graphs of this loop apart.
                const std::string name = "gather_qmm_" + q.name() + (transpose ? "_t" : "_n") + std::to_string(M);
                const auto got = values<float>(g.build(name)(args)[0]);
                const auto l = broadcast_values(lhs, lhs_shape, batch), r = broadcast_values(rhs, rhs_shape, batch);
                for (size_t p = 0; p < l.size(); ++p)
                    for (int m = 0; m < M; ++m)
                        for (int n = 0; n < N; ++n) {
                            double want = 0, magnitude = 0;
                            for (int k = 0; k < K; ++k) {
                                const double t = double(x[size_t((l[p] * M + m) * K + k)]) *
                                                 (transpose ? w.value(int(r[p]), n, k) : w.value(int(r[p]), k, n));
                                want += t;
                                // Float rounding error grows with the size of the terms, not of
                                // their sum, which can nearly cancel. The tolerance therefore
                                // scales with the sum of absolute terms.
                                magnitude += std::abs(t);
                            }
                            ASSERT_NEAR(got[(p * size_t(M) + size_t(m)) * size_t(N) + size_t(n)], want,
                                        1e-5 + 1e-5 * magnitude)
                                << name << " at " << p << "," << m << "," << n;
                        }
            }
        }
    }
}

// The three state layouts GatherQMM has had give the same product.
TEST(GatheredProducts, GatherQMMLayoutsOfEveryVersion)
{
    // One affine case, encoded three ways, with the inputs kept identical so that only the state
    // bytes and the file version differ.
    const QuantCase q{0, 4, 64};
    const auto w = testing::random_weights(q, {2}, 8, 64, 5u);
    const auto x = testing::random_floats(2 * 64, 6u);
    std::vector<std::vector<float>> results;
    for (const char* version : {"0.24.0", "0.28.0", "0.32.2"}) {
        const std::string v = version;
        GraphBuilder g(version);
        const std::vector<uint64_t> ins{g.input({2, 1, 64}, float32),
                                        g.input(w.packed_shape(), uint32),
                                        g.input(w.group_shape(), float32),
                                        g.input(w.group_shape(), float32),
                                        g.input({2}, uint32),
                                        g.input({2}, uint32)};
        State st = State().i32(64).i32(4);
        // The layouts come out as group, bits, transpose for 0.24.0; the same plus two flags for
        // 0.28.0; and group, bits, mode, transpose, two flags for 0.32.2. A field written for the
        // wrong version would shift the ones after it.
        if (v >= "0.29") st.i32(0);
        st.boolean(true);
        // The flags agree with the indices below: the left ones, {1, 0}, are not in ascending
        // order, while the right ones, {1, 1}, are.
        if (v >= "0.25") st.boolean(false).boolean(true);
        g.output(g.node("GatherQMM", ins, st, {2, 1, 8}, float32));
        const std::vector<int64_t> li{1, 0}, ri{1, 1};
        results.push_back(values<float>(g.build("gather_qmm_layout_" + v)(
            Args{array(x.data(), {2, 1, 64}), w.packed_array(), w.scales_array(), w.biases_array(),
                 indices(li, {2}, uint32), indices(ri, {2}, uint32)})[0]));
    }
    // Exact equality is meant here, since the same product is computed from the same values.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // Agreement alone would miss an error common to all three, so one element is checked
    // independently. Output 0 pairs left index 1, whose row starts at x[64], with row 0 of weight
    // matrix 1.
    double want = 0;
    for (int k = 0; k < 64; ++k) want += double(x[size_t(64 + k)]) * w.value(1, 0, k);
    EXPECT_NEAR(results[0][0], want, 1e-4);
}

// Sizes that do not divide into blocks, every operand combination, boolean and
// float masks; a NaN inside a block a boolean mask drops must not leak.
TEST(GatheredProducts, BlockMaskedMMEveryMaskCombination)
{
    // With blocks of 32, M = 40 splits into 32 + 8, K = 50 into 32 + 18 and N = 36 into 32 + 4.
    // That makes two blocks per side, the last one partial, and tm, tk and tn are those block
    // counts.
    const int B = 2, M = 40, K = 50, N = 36, block = 32, tm = 2, tk = 2, tn = 2;
    const auto av = testing::random_floats(size_t(B * M * K), 1u), bv = testing::random_floats(size_t(B * K * N), 2u);
    // Masks: lhs is shared by both batches (broadcast), the others are per batch.
    const std::vector<float> lhs_f{1.0f, 0.0f, 0.5f, -2.0f}, rhs_f{0.25f, 1.0f, 0.0f, 3.0f, 1.0f, 1.0f, 2.0f, 0.0f},
        out_f{1.0f, 0.5f, 0.0f, 1.0f, 0.0f, 2.0f, 1.0f, -1.0f};
    // The two operand masks are present or absent together; the output mask is independent of
    // them.
    struct Combo {
        bool out, operands;
    };
    for (bool boolean : {true, false}) {
        for (const Combo combo : {Combo{false, false}, Combo{true, false}, Combo{false, true}, Combo{true, true}}) {
            auto mask_value = [&](const std::vector<float>& m, size_t i) {
                // A boolean mask keeps or drops, so -2 and 0.5 both count as 1, just as the cast
                // to bool makes them. A float mask scales by the value itself.
                return boolean ? (m[i] != 0.0f ? 1.0 : 0.0) : double(m[i]);
            };
            // A fresh copy for each combination, so that the NaN planted for one does not reach
            // the next.
            std::vector<float> a = av;
            if (boolean && combo.operands)
                a[size_t(3 * K + 40)] = std::numeric_limits<float>::quiet_NaN();  // block (0, 1)
            GraphBuilder g;
            const Dtype md = boolean ? bool_ : float32;
            std::vector<uint64_t> ins{g.input({B, M, K}, float32), g.input({B, K, N}, float32)};
            Args args{array(a.data(), {B, M, K}), array(bv.data(), {B, K, N})};
            // Declares the graph input and appends its argument in one step, which keeps the two
            // lists in the same order.
            auto add_mask = [&](const std::vector<float>& m, Shape shape) {
                ins.push_back(g.input(shape, md));
                args.push_back(astype(array(m.data(), shape), md));
            };
            // The output mask comes before the operand masks in the input list, so the node has
            // two, three, four or five inputs depending on the combination.
            if (combo.out) add_mask(out_f, {B, tm, tn});
            if (combo.operands) {
                add_mask(lhs_f, {1, tm, tk});
                add_mask(rhs_f, {B, tk, tn});
            }
            g.output(g.node("BlockMaskedMM", ins, State().i32(block), {B, M, N}, float32));
            const std::string name = std::string("block_masked_") + (boolean ? "bool" : "float") +
                                     std::to_string(combo.out) + std::to_string(combo.operands);
            const auto got = values<float>(g.build(name)(args)[0]);
            for (int bt = 0; bt < B; ++bt)
                for (int m = 0; m < M; ++m)
                    for (int n = 0; n < N; ++n) {
                        double want = 0;
                        for (int k = 0; k < K; ++k) {
                            double l = 1, r = 1;
                            if (combo.operands) {
                                // The left mask has no batch term because both batches share it.
                                // For m = 35 and k = 40 the position is 1 * 2 + 1 = 3, which holds
                                // -2.
                                l = mask_value(lhs_f, size_t((m / block) * tk + k / block));
                                // The right mask has one grid per batch. For bt = 1, k = 40 and n
                                // = 10 the position is (1 * 2 + 1) * 2 + 0 = 6, which holds 2.
                                r = mask_value(rhs_f, size_t((bt * tk + k / block) * tn + n / block));
                            }
                            const float x = a[size_t((bt * M + m) * K + k)];
                            if (l == 0 || r == 0) continue;  // a dropped block adds nothing, NaN or not
                            want += double(x) * l * double(bv[size_t((bt * K + k) * N + n)]) * r;
                        }
                        // The output mask applies once to the finished sum, not to each term. For
                        // bt = 0, m = 35 and n = 0 it reads position 2, a zero, so the expected
                        // element is 0.
                        if (combo.out) want *= mask_value(out_f, size_t((bt * tm + m / block) * tn + n / block));
                        ASSERT_NEAR(got[size_t((bt * M + m) * N + n)], want, 1e-4)
                            << name << " at " << bt << "," << m << "," << n;
                    }
        }
    }
}

// Masks with a batch the operands lack give one product per mask.
TEST(GatheredProducts, BlockMasksMayAddBatchDims)
{
    // b is the identity, so the unmasked product is a itself. A 2 x 2 result fits in one block of
    // 32, hence masks of shape {1, 1} per batch: false gives four zeros and true gives 1, 2, 3, 4.
    const std::vector<float> a{1, 2, 3, 4}, b{1, 0, 0, 1};
    GraphBuilder g;
    const uint64_t ai = g.input({2, 2}, float32), bi = g.input({2, 2}, float32), mi = g.input({2, 1, 1}, bool_);
    g.output(g.node("BlockMaskedMM", {ai, bi, mi}, State().i32(32), {2, 2, 2}, float32));
    const bool mask[] = {false, true};
    const auto res =
        g.build("block_masked_batch")(Args{array(a.data(), {2, 2}), array(b.data(), {2, 2}), array(mask, {2, 1, 1})});
    EXPECT_EQ(values<float>(res[0]), (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

// An empty inner dimension sums nothing: zeros, even in a buffer that last
// held NaNs.
TEST(GatheredProducts, EmptyInnerDimensionGivesZeros)
{
    GraphBuilder g;
    const uint64_t x = g.input({2, 3}, float32), a = g.input({2, 0}, float32), b = g.input({0, 3}, float32);
    // Exp of NaN is NaN, so this intermediate fills six floats with NaN, the same size as each
    // product below. The Reduce output makes the graph need it; its own value is not checked.
    const uint64_t e = g.node("Exp", {x}, State(), {2, 3}, float32);
    g.output(g.node("Reduce", {e}, State().i32(2).ints({0, 1}), {1, 1}, float32));
    g.output(g.node("Matmul", {a, b}, State(), {2, 3}, float32));
    // The same index input serves both sides, picking matrix 0 of each one-matrix stack.
    const uint64_t ga = g.input({1, 2, 0}, float32), gb = g.input({1, 0, 3}, float32), i = g.input({1}, uint32);
    g.output(g.node("GatherMM", {ga, gb, i, i}, State().boolean(false).boolean(false), {1, 2, 3}, float32));
    const std::vector<float> nan(6, std::numeric_limits<float>::quiet_NaN());
    const auto fn = g.build("empty_inner");
    // The results of the first call are released before the second, which lets the products also
    // meet memory left over from an earlier run.
    for (int run = 0; run < 2; ++run) {
        const auto res = fn(Args{array(nan.data(), {2, 3}), array::empty({2, 0}, float32),
                                 array::empty({0, 3}, float32), array::empty({1, 2, 0}, float32),
                                 array::empty({1, 0, 3}, float32), astype(array({0}, {1}), uint32)});
        EXPECT_EQ(values<float>(res[1]), std::vector<float>(6, 0.0f));
        EXPECT_EQ(values<float>(res[2]), std::vector<float>(6, 0.0f));
    }
}

}  // namespace
}  // namespace qlmlx
