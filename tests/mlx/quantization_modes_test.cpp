// Quantize, dequantize and QuantizedMatmul in every mode (affine, mxfp4,
// mxfp8, nvfp4), against values decoded independently in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "graph_builder.h"
#include "quant_reference.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::QuantCase;
using testing::State;
using testing::values;

State quant_state(const QuantCase& q) { return State().i32(q.group).i32(q.bits).i32(q.mode); }

std::vector<uint64_t> weight_inputs(GraphBuilder& g, const testing::QuantWeights& w)
{
    std::vector<uint64_t> ids{g.input(w.packed_shape(), uint32), g.input(w.group_shape(), w.scales_dtype())};
    if (w.q.affine()) ids.push_back(g.input(w.group_shape(), float32));
    return ids;
}

Args weight_args(const testing::QuantWeights& w)
{
    Args a{w.packed_array(), w.scales_array()};
    if (w.q.affine()) a.push_back(w.biases_array());
    return a;
}

TEST(QuantizationModes, DequantizeDecodesEveryMode)
{
    for (const QuantCase& q : testing::every_quant_case()) {
        const auto w = testing::random_weights(q, {1}, 3, 128, 7u + uint32_t(q.bits * 131 + q.group));
        GraphBuilder g;
        g.output(g.node("Quantize", weight_inputs(g, w), State(quant_state(q)).boolean(true), {1, 3, 128}, float32));
        const auto got = values<float>(g.build("dequantize_" + q.name())(weight_args(w))[0]);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], w.values[i], 1e-6 * (1 + std::abs(w.values[i]))) << q.name() << " at " << i;
    }
}

// Both transposes, and row counts on both sides of the switch from reading the
// packed weights directly to dequantizing them for BLAS (8 rows are enough work
// to split the direct product across threads).
TEST(QuantizationModes, QuantizedMatmulEveryModeAgainstADenseProduct)
{
    const int K = 256, N = 256;
    for (const QuantCase& q : testing::every_quant_case()) {
        for (bool transpose : {true, false}) {
            const auto w =
                testing::random_weights(q, {}, transpose ? N : K, transpose ? K : N, 99u + uint32_t(q.bits + q.group));
            for (int rows : {2, 8, 16}) {
                const auto x = testing::random_floats(size_t(rows) * K, uint32_t(rows));
                GraphBuilder g;
                std::vector<uint64_t> ins{g.input({rows, K}, float32)};
                for (uint64_t id : weight_inputs(g, w)) ins.push_back(id);
                g.output(g.node("QuantizedMatmul", ins, State(quant_state(q)).boolean(transpose), {rows, N}, float32));
                Args args{array(x.data(), {rows, K})};
                for (const array& a : weight_args(w)) args.push_back(a);
                const std::string name = "qmm_" + q.name() + (transpose ? "_t" : "_n") + std::to_string(rows);
                const auto got = values<float>(g.build(name)(args)[0]);
                for (int m = 0; m < rows; ++m)
                    for (int n = 0; n < N; ++n) {
                        double want = 0, magnitude = 0;
                        for (int k = 0; k < K; ++k) {
                            const double t =
                                double(x[size_t(m * K + k)]) * (transpose ? w.value(0, n, k) : w.value(0, k, n));
                            want += t;
                            magnitude += std::abs(t);
                        }
                        ASSERT_NEAR(got[size_t(m * N + n)], want, 1e-5 + 1e-5 * magnitude)
                            << q.name() << " transpose " << transpose << " rows " << rows << " at " << m << "," << n;
                    }
            }
        }
    }
}

// Quantize then dequantize in one graph: every value comes back within half a
// step of its group, except at the ends of the code range, where the scale is
// nudged so that the group's larger-magnitude edge comes back exactly and the
// other edge may then be clamped by up to one step.
TEST(QuantizationModes, AffineRoundTripWithinHalfAStep)
{
    const int rows = 2, cols = 256;
    auto w = testing::random_floats(size_t(rows) * cols, 5u, -2.0f, 3.0f);
    for (int i = 0; i < cols; ++i) w[size_t(cols + i)] *= 0.001f;  // a row of small values
    for (int bits : {2, 3, 4, 5, 6, 8}) {
        for (int group : {32, 64, 128}) {
            const QuantCase q{0, bits, group};
            GraphBuilder g;
            const uint64_t x = g.input({rows, cols}, float32);
            const Shape groups{rows, cols / group};
            const auto qn = g.node("Quantize", {x}, State(quant_state(q)).boolean(false),
                                   {{rows, cols * bits / 32}, groups, groups}, {uint32, float32, float32});
            g.output(
                g.node("Quantize", {qn[0], qn[1], qn[2]}, State(quant_state(q)).boolean(true), {rows, cols}, float32));
            g.output(qn[1]);
            g.output(qn[2]);
            const auto res = g.build("round_trip_" + q.name())(Args{array(w.data(), {rows, cols})});
            const auto back = values<float>(res[0]);
            const auto scales = values<float>(res[1]), biases = values<float>(res[2]);
            for (size_t i = 0; i < w.size(); ++i) {
                const float scale = scales[i / size_t(group)], bias = biases[i / size_t(group)];
                const float code = std::round((back[i] - bias) / scale);
                const bool end = code == 0 || code == float((1 << bits) - 1);
                ASSERT_LE(std::abs(back[i] - w[i]), std::abs(scale) * (end ? 1.0f : 0.5f) * (1 + 1e-4f) + 1e-7f)
                    << q.name() << " at " << i << " code " << code;
            }
        }
    }
}

// Values the format holds exactly (element values times a power of two, with
// the group's largest magnitude at the top of the element range) come back
// exactly, and the scales are those powers of two.
TEST(QuantizationModes, FloatingPointRoundTripIsExactForRepresentableValues)
{
    for (const QuantCase& q : testing::fp_cases()) {
        const int rows = 2, cols = 128, groups = rows * cols / q.group;
        const double top = q.bits == 4 ? 6.0 : 448.0;
        testing::Lcg rng(uint32_t(q.mode));
        std::vector<float> w;
        std::vector<int> exponents;
        for (int g = 0; g < groups; ++g) {
            const int e = g == 1 ? 0 : int(rng.next() % 9) - 4;
            exponents.push_back(e);
            for (int j = 0; j < q.group; ++j) {
                uint32_t code = rng.next() % (1u << q.bits);
                if (q.bits == 8 && (code & 0x7F) == 0x7F) code = 0x01;
                double v = (q.bits == 4 ? testing::e2m1(code) : testing::e4m3(code)) * std::ldexp(1.0, e);
                if (j == 3) v = -top * std::ldexp(1.0, e);
                w.push_back(g == 1 ? 0.0f : float(v));  // group 1 is all zeros
            }
        }
        GraphBuilder g;
        const uint64_t x = g.input({rows, cols}, float32);
        const Shape gs{rows, cols / q.group};
        const auto qn = g.node("Quantize", {x}, State(quant_state(q)).boolean(false), {{rows, cols * q.bits / 32}, gs},
                               {uint32, uint8});
        g.output(g.node("Quantize", {qn[0], qn[1]}, State(quant_state(q)).boolean(true), {rows, cols}, float32));
        g.output(qn[1]);
        const auto res = g.build("fp_round_trip_" + q.name())(Args{array(w.data(), {rows, cols})});
        EXPECT_EQ(values<float>(res[0]), w) << q.name();
        const auto scales = values<uint8_t>(res[1]);
        for (int gi = 0; gi < groups; ++gi) {
            if (gi == 1) continue;
            const double scale = q.mode == 3 ? testing::e4m3(scales[size_t(gi)]) : testing::e8m0(scales[size_t(gi)]);
            EXPECT_EQ(scale, std::ldexp(1.0, exponents[size_t(gi)])) << q.name() << " group " << gi;
        }
    }
}

// Between element values the nearest wins, ties go to the even code, and
// magnitudes above the largest element saturate (mxfp4, a scale of 1).
TEST(QuantizationModes, FloatingPointRoundsToNearestEvenAndSaturates)
{
    std::vector<float> w(32, 0.0f), want(32, 0.0f);
    const std::vector<std::pair<float, float>> cases{{7.0f, 6.0f},  {2.5f, 2.0f},  {3.5f, 4.0f},    {5.0f, 4.0f},
                                                     {0.25f, 0.0f}, {0.75f, 1.0f}, {-1.25f, -1.0f}, {2.9f, 3.0f}};
    for (size_t i = 0; i < cases.size(); ++i) {
        w[i] = cases[i].first;
        want[i] = cases[i].second;
    }
    const QuantCase q{1, 4, 32};
    GraphBuilder g;
    const uint64_t x = g.input({1, 32}, float32);
    const auto qn = g.node("Quantize", {x}, State(quant_state(q)).boolean(false), {{1, 4}, {1, 1}}, {uint32, uint8});
    g.output(g.node("Quantize", {qn[0], qn[1]}, State(quant_state(q)).boolean(true), {1, 32}, float32));
    EXPECT_EQ(values<float>(g.build("fp_rounding")(Args{array(w.data(), {1, 32})})[0]), want);
}

// A NaN makes its whole group NaN, as a NaN shared scale does in the MX
// formats, and leaves the other groups alone.
TEST(QuantizationModes, FloatingPointNaNStaysInItsGroup)
{
    for (const QuantCase& q : testing::fp_cases()) {
        std::vector<float> w(size_t(2 * q.group), 1.5f);
        w[3] = std::numeric_limits<float>::quiet_NaN();
        GraphBuilder g;
        const uint64_t x = g.input({1, 2 * q.group}, float32);
        const auto qn = g.node("Quantize", {x}, State(quant_state(q)).boolean(false),
                               {{1, 2 * q.group * q.bits / 32}, {1, 2}}, {uint32, uint8});
        g.output(g.node("Quantize", {qn[0], qn[1]}, State(quant_state(q)).boolean(true), {1, 2 * q.group}, float32));
        const auto back = values<float>(g.build("fp_nan_" + q.name())(Args{array(w.data(), {1, 2 * q.group})})[0]);
        for (int i = 0; i < 2 * q.group; ++i) {
            if (i < q.group)
                EXPECT_TRUE(std::isnan(back[size_t(i)])) << q.name() << " at " << i;
            else
                EXPECT_EQ(back[size_t(i)], 1.5f) << q.name() << " at " << i;
        }
    }
}

TEST(QuantizationModes, CombinationsOutsideTheModesFailClearly)
{
    const QuantCase bad[] = {{0, 7, 64}, {0, 4, 16}, {0, 1, 64}, {1, 8, 32},
                             {1, 4, 16}, {2, 4, 32}, {3, 4, 32}, {4, 4, 32}};
    for (const QuantCase& q : bad) {
        GraphBuilder g;
        const uint64_t x = g.input({2, 128}, float32);
        const uint64_t w = g.input({8, 128 * q.bits / 32}, uint32), s = g.input({8, 128 / q.group}, float32);
        std::vector<uint64_t> ins{x, w, s};
        if (q.mode == 0) ins.push_back(g.input({8, 128 / q.group}, float32));
        g.output(g.node("QuantizedMatmul", ins, State(quant_state(q)).boolean(true), {2, 8}, float32));
        Args args{array::empty({2, 128}, float32), array::empty({8, 128 * q.bits / 32}, uint32),
                  array::empty({8, 128 / q.group}, float32)};
        if (q.mode == 0) args.push_back(array::empty({8, 128 / q.group}, float32));
        const std::string name =
            "bad_mode" + std::to_string(q.mode) + "_" + std::to_string(q.bits) + "_" + std::to_string(q.group);
        try {
            g.build(name)(args);
            ADD_FAILURE() << "accepted mode " << q.mode << " bits " << q.bits << " group " << q.group;
        } catch (const std::exception& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("[QuantizedMatmul]"), std::string::npos) << what;
            EXPECT_TRUE(what.find("quantization takes") != std::string::npos ||
                        what.find("unknown quantization mode") != std::string::npos)
                << what;
        }
    }
}

// Files from before the mode field (QuantizedMatmul and Quantize, which was
// then called AffineQuantize) give the same results as today's layout.
TEST(QuantizationModes, LayoutsWithoutTheModeFieldStillLoad)
{
    const QuantCase q{0, 4, 64};
    const auto w = testing::random_weights(q, {}, 16, 128, 3u);
    const auto x = testing::random_floats(2 * 128, 4u);
    std::vector<std::vector<float>> results;
    for (const char* version : {"0.28.0", "0.32.2"}) {
        const bool old = std::string(version) == "0.28.0";
        GraphBuilder g(version);
        const uint64_t xi = g.input({2, 128}, float32);
        const uint64_t wi = g.input({16, 16}, uint32), si = g.input({16, 2}, float32), bi = g.input({16, 2}, float32);
        State qmm = State().i32(64).i32(4);
        if (!old) qmm.i32(0);
        qmm.boolean(true);
        g.output(g.node("QuantizedMatmul", {xi, wi, si, bi}, qmm, {2, 16}, float32));
        State deq = State().i32(64).i32(4);
        if (!old) deq.i32(0);
        deq.boolean(true);
        g.output(g.node(old ? "AffineQuantize" : "Quantize", {wi, si, bi}, deq, {16, 128}, float32));
        const auto res = g.build(std::string("pre_mode_") + version)(
            Args{array(x.data(), {2, 128}), w.packed_array(), w.scales_array(), w.biases_array()});
        for (const auto& r : res) results.push_back(values<float>(r));
    }
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(results[1], results[3]);
    for (size_t i = 0; i < results[1].size(); ++i) ASSERT_NEAR(results[1][i], w.values[i], 1e-6) << i;
}

// Products of one value by constant weights run from weights checked once, when
// the file is imported, on their own or with siblings in one loop; weights
// passed in take the kernel's path on every call. Both give the same bits, on
// the first call and the next, whatever the scales' type, past the direct
// loops' rows, and for siblings that cannot share one loop.
TEST(QuantizationModes, ConstantWeightsGiveTheBitsOfWeightsPassedIn)
{
    struct Product {
        int rows, group;
    };
    struct Case {
        const char* name;
        int x_rows;
        std::vector<Product> products;
        Dtype scales;
    };
    const int K = 256;
    const std::vector<Case> cases{
        {"one product of one row", 1, {{96, 64}}, float32},
        {"three siblings of three rows", 3, {{64, 64}, {64, 64}, {128, 64}}, float32},
        {"bfloat16 scales and biases", 2, {{64, 32}, {32, 32}}, bfloat16},
        {"rows past the direct loops", 40, {{64, 64}, {64, 64}}, float32},
        {"siblings with different groups", 3, {{64, 64}, {64, 128}}, float32},
    };
    for (const Case& c : cases) {
        std::vector<testing::QuantWeights> weights;
        for (size_t p = 0; p < c.products.size(); ++p)
            weights.push_back(
                testing::random_weights({0, 4, c.products[p].group}, {}, c.products[p].rows, K, 17u + uint32_t(p)));
        const auto x = testing::random_floats(size_t(c.x_rows) * K, 5u);
        auto graph = [&](bool constant) {
            GraphBuilder g;
            const uint64_t in = g.input({c.x_rows, K}, float32);
            Args args{array(x.data(), {c.x_rows, K})};
            for (const testing::QuantWeights& w : weights) {
                std::vector<uint64_t> ins{in};
                for (const array& a :
                     {w.packed_array(), astype(w.scales_array(), c.scales), astype(w.biases_array(), c.scales)}) {
                    ins.push_back(constant ? g.constant(a) : g.input(a.shape(), a.dtype()));
                    if (!constant) args.push_back(a);
                }
                g.output(g.node("QuantizedMatmul", ins, State().i32(w.q.group).i32(4).i32(0).boolean(true),
                                {c.x_rows, w.rows}, float32));
            }
            auto f = g.build(std::string("constant_products_") + (constant ? "c" : "i"));
            std::vector<std::vector<float>> outs;
            for (int call = 0; call < 2; ++call)
                for (const array& out : f(args)) outs.push_back(values<float>(out));
            return outs;
        };
        const auto prepared = graph(true), passed = graph(false);
        ASSERT_EQ(prepared.size(), passed.size()) << c.name;
        for (size_t k = 0; k < prepared.size(); ++k)
            EXPECT_EQ(0, std::memcmp(prepared[k].data(), passed[k].data(), passed[k].size() * sizeof(float)))
                << c.name << ", output " << k;
    }
}

}  // namespace
}  // namespace qlmlx
