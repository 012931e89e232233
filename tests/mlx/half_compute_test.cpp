// float16 and bfloat16 as MLX's CPU backend computes them: each kernel works
// in float32 on the half inputs and rounds its result once to the half type.
// The reference runs the same node on float32 copies of the half inputs and
// rounds its result; the two must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "graph_builder.h"
#include "program.h"
#include "qlmlx/elementwise.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::State;
using testing::values;

// One input of a family's node. Trailing fields keep their defaults in the table, so {{16}} is
// sixteen values in the compute dtype, while {{2}, false, uint32, 3} is two uint32 indices in
// 0..2.
struct Operand {
    Shape shape;
    bool follows = true;  // takes the compute dtype; otherwise stays as given
    Dtype fixed = int32;
    int below = 0;  // integer operands: values under this bound (indices); 0 for any bit pattern
};

// One row of the table: a single node, with its operands in kernel order. The primitive string
// selects the kernel; name only labels failures, which lets several rows share "Reduce" or
// "Softmax".
struct Family {
    const char* name;
    const char* primitive;
    std::vector<Operand> operands;
    // Values are appended in the order the kernel reads them, so reordering the chained calls
    // changes their meaning.
    State state;
    Shape out;
    // False for argmax, whose result is a uint32 position whatever the input dtype, so no rounding
    // to the half type applies to it.
    bool out_follows = true;
    Dtype fixed_out = uint32;
};

// Repeatable test data of both signs, within -2 to 2.4. The bound matters: the integer operands
// below are scaled on the assumption that no magnitude reaches 2.5.
std::vector<float> wave(size_t n, float phase)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(float(i) * 0.37f + phase) * 2.0f + 0.1f * float(i % 5);
    return v;
}

std::vector<Family> families()
{
    // The second and third lists pad the length axis by one on each side: 9 + 2 - 3 + 1 = 9, so a
    // kernel of 3 keeps the length at 9.
    const State conv1 = State().ints({1}).ints({1}).ints({1}).ints({1}).ints({1}).i32(1).boolean(false);
    // Shapes and states must agree by hand. In the quantized rows, 8 words of 32 bits at 4 bits
    // each unpack to 64 values per row; with a group size of 64 that leaves one scale and one bias
    // per row, hence {8, 1}.
    return {
        {"exp", "Exp", {{{16}}}, State(), {16}},
        {"add", "Add", {{{16}}, {{16}}}, State(), {16}},
        {"multiply", "Multiply", {{{16}}, {{16}}}, State(), {16}},
        {"divide", "Divide", {{{16}}, {{16}}}, State(), {16}},
        {"power", "Power", {{{16}}, {{16}}}, State(), {16}},
        {"rsqrt", "Sqrt", {{{16}}}, State().boolean(true), {16}},
        {"matmul", "Matmul", {{{3, 40}}, {{40, 5}}}, State(), {3, 5}},
        {"addmm", "AddMM", {{{3, 40}}, {{40, 5}}, {{3, 5}}}, State().f32(0.5f).f32(2.0f), {3, 5}},
        {"sum", "Reduce", {{{4, 300}}}, State().i32(2).ints({1}), {4, 1}},
        {"product", "Reduce", {{{4, 6}}}, State().i32(3).ints({1}), {4, 1}},
        {"max", "Reduce", {{{4, 30}}}, State().i32(5).ints({1}), {4, 1}},
        {"argmax", "ArgReduce", {{{4, 30}}}, State().i32(1).i32(1), {4, 1}, false, uint32},
        {"softmax", "Softmax", {{{3, 50}}}, State().boolean(false), {3, 50}},
        {"precise softmax", "Softmax", {{{3, 50}}}, State().boolean(true), {3, 50}},
        {"logsumexp", "LogSumExp", {{{3, 50}}}, State(), {3, 1}},
        {"cumsum", "Scan", {{{100}}}, State().i32(2).i32(0).boolean(false).boolean(true), {100}},
        {"sort", "Sort", {{{30}}}, State().i32(0), {30}},
        {"conv1d", "Convolution", {{{1, 9, 4}}, {{3, 3, 4}}}, conv1, {1, 9, 3}},
        {"rope",
         "RoPE",
         {{{1, 2, 4, 8}}, {{}, false, int32}},
         State().i32(8).boolean(false).f32(10000.0f).f32(1.0f).boolean(true),
         {1, 2, 4, 8}},
        {"hadamard", "Hadamard", {{{2, 8}}}, State().f32(0.35355339f), {2, 8}},
        {"sigmoid", "Sigmoid", {{{16}}}, State(), {16}},
        {"erf", "Erf", {{{16}}}, State(), {16}},
        {"logaddexp", "LogAddExp", {{{16}}, {{16}}}, State(), {16}},
        {"gather mm",
         "GatherMM",
         {{{2, 3, 40}}, {{3, 40, 5}}, {{2}, false, uint32, 2}, {{2}, false, uint32, 3}},
         State().boolean(false).boolean(false),
         {2, 3, 5}},
        {"block masked mm", "BlockMaskedMM", {{{8, 8}}, {{8, 8}}}, State().i32(4), {8, 8}},
        {"dequantize",
         "Quantize",
         {{{8, 8}, false, uint32}, {{8, 1}}, {{8, 1}}},
         State().i32(64).i32(4).i32(0).boolean(true),
         {8, 64}},
        {"quantized matmul",
         "QuantizedMatmul",
         {{{2, 64}}, {{8, 8}, false, uint32}, {{8, 1}}, {{8, 1}}},
         State().i32(64).i32(4).i32(0).boolean(true),
         {2, 8}},
    };
}

// One node of `family` computing in `dtype`, called on `inputs` (float32 masters).
std::vector<array> run(const Family& f, Dtype dtype, const std::vector<array>& inputs, int id)
{
    // Graph inputs and call arguments are filled in the same loop because they are matched by
    // position.
    GraphBuilder g;
    std::vector<uint64_t> ins;
    Args args;
    for (size_t k = 0; k < f.operands.size(); ++k) {
        // Indices and packed words keep their own dtype in both runs, so only the floating-point
        // side differs between the half run and its reference.
        const Dtype d = f.operands[k].follows ? dtype : f.operands[k].fixed;
        ins.push_back(g.input(f.operands[k].shape, d));
        args.push_back(astype(inputs[k], d));
    }
    // The declared output dtype is what makes the half run round: the half type for following
    // outputs, the fixed one otherwise.
    g.output(g.node(f.primitive, ins, f.state, f.out, f.out_follows ? dtype : f.fixed_out));
    return g.build(std::string("half_") + dtype_name(dtype) + std::to_string(id))(args);
}

TEST(HalfCompute, EveryFamilyRoundsOnceFromFloat32)
{
    int id = 0;
    for (const Family& f : families()) {
        if (!detail::find_kernel(f.primitive)) continue;  // a family this build does not have yet
        for (Dtype half : {float16, bfloat16}) {
            SCOPED_TRACE(std::string(f.name) + " in " + dtype_name(half));
            std::vector<array> inputs;
            // Reset for each half type, so both start from the same waves; each operand then
            // advances it by 1.1 and gets different values.
            float phase = 0.3f;
            for (const Operand& o : f.operands) {
                auto v = wave(shape_size(o.shape), phase += 1.1f);
                // With a bound of 3 the largest index is floor(2.4 * 3 / 2.5) = 2. Unbounded
                // values stop at 24000, below float16's maximum of 65504, so the rounding through
                // the half type cannot turn them into infinity.
                if (!o.follows)  // packed integer operands: any bit pattern; indices in range
                    for (float& e : v)
                        e = o.below ? std::floor(std::abs(e) * float(o.below) / 2.5f) : std::abs(e) * 1e4f;
                // Inputs already representable in the half type, so both paths see the same values.
                inputs.push_back(astype(astype(array(v.data(), o.shape), half), float32));
            }
            const std::string prim = f.primitive;
            // A negative base with a fractional exponent, or a negative number under the root,
            // gives NaN, and NaN compares unequal to itself, so the check would fail even when
            // both paths agree. The exponent may stay negative.
            if (prim == "Power" || prim == "Sqrt")  // positive operands keep the results finite
                inputs[0] = astype(astype(unary(UnaryOp::Abs, inputs[0]), half), float32);
            const array got = run(f, half, inputs, id++)[0];
            array want = run(f, float32, inputs, id++)[0];
            // This is the one rounding the kernel is allowed. A fixed output such as argmax is
            // compared as it stands.
            if (f.out_follows) want = astype(want, half);
            // Checked first because the casts to float32 below would hide a wrong output dtype.
            ASSERT_EQ(got.dtype(), want.dtype());
            // Widening either half type to float32 is exact, so no difference is lost here.
            EXPECT_EQ(values<float>(astype(got, float32)), values<float>(astype(want, float32)));
        }
    }
}

// The fused nodes against the composition MLX's CPU backend records for them,
// run node by node in the half type.
class Composition {
public:
    // The half type applies to input() only. Other steps name their dtype, because the norms
    // compute partly in float32 and partly in the half type.
    explicit Composition(Dtype half) : half_(half) {}
    uint64_t input(const Shape& s) { return g_.input(s, half_); }
    uint64_t op(const char* name, std::vector<uint64_t> in, State st, Shape s, Dtype d)
    {
        return g_.node(name, std::move(in), st, std::move(s), d);
    }
    // The value is rounded to d before it enters the graph, so a half-type constant carries its
    // half-type rounding into the reference.
    uint64_t scalar(float v, Dtype d) { return g_.constant(astype(array(v), d)); }
    uint64_t bcast(uint64_t id, const Shape& s, Dtype d)
    {
        return g_.node("Broadcast", {id}, State().ints(std::vector<int32_t>(s.begin(), s.end())), s, d);
    }
    // rsqrt(mean(v^2) + eps) over the last axis of float32 `v` [R, D], broadcast back to [R, D].
    uint64_t inverse_rms(uint64_t v, int R, int D, float eps)
    {
        // The reduced axis stays as length 1 so the result can be broadcast back over the row.
        const Shape row{R, 1};
        const uint64_t sq = op("Square", {v}, State(), {R, D}, float32);
        const uint64_t sum = op("Reduce", {sq}, State().i32(2).ints({1}), row, float32);
        // The mean is the sum times 1/D, not a division. For D = 16 the factor 0.0625 is exact.
        const uint64_t mean =
            op("Multiply", {sum, bcast(scalar(1.0f / float(D), float32), row, float32)}, State(), row, float32);
        // Added before the root, so an all-zero row gives 1 / sqrt(eps) and not infinity.
        const uint64_t var = op("Add", {mean, bcast(scalar(eps, float32), row, float32)}, State(), row, float32);
        // The true flag asks for the reciprocal root, as in the "rsqrt" row of the table above.
        return bcast(op("Sqrt", {var}, State().boolean(true), row, float32), {R, D}, float32);
    }
    GraphBuilder& graph() { return g_; }

private:
    Dtype half_;
    GraphBuilder g_;
};

// Each fused node is built as a one-node graph and its composition as a second graph on the same
// arrays. Where the reference rounds to the half type is the point of the test, so its dtypes and
// step order must not be simplified.
TEST(HalfCompute, FusedNodesRoundLikeTheirComposition)
{
    const int R = 3, D = 16;
    const float eps = 1e-5f;
    const Shape xs{R, D}, ws{D};
    // Two heads of width 8 with three queries and five keys, giving 3 x 5 scores per head. Values
    // share the keys' shape.
    const Shape qs{1, 2, 3, 8}, ks{1, 2, 5, 8}, ss{1, 2, 3, 5};
    int id = 0;
    for (Dtype half : {float16, bfloat16}) {
        SCOPED_TRACE(dtype_name(half));
        auto as_half = [&](const Shape& s, float phase) {
            auto v = wave(shape_size(s), phase);
            return astype(array(v.data(), s), half);
        };
        const array x = as_half(xs, 0.2f), w = as_half(ws, 1.7f), b = as_half(ws, 2.4f);
        for (bool layer : {false, true}) {
            SCOPED_TRACE(layer ? "LayerNorm" : "RMSNorm");
            GraphBuilder fused;
            std::vector<uint64_t> ins{fused.input(xs, half), fused.input(ws, half)};
            if (layer) ins.push_back(fused.input(ws, half));
            fused.output(fused.node(layer ? "LayerNorm" : "RMSNorm", ins, State().f32(eps), xs, half));
            Args args{x, w};
            if (layer) args.push_back(b);
            const array got = fused.build("half_norm" + std::to_string(id++))(args)[0];

            Composition c(half);
            const uint64_t xi = c.input(xs), wi = c.input(ws);
            // Widened before any arithmetic, so the sums and the variance are never rounded to the
            // half type.
            uint64_t v = c.op("AsType", {xi}, State().dtype(float32), xs, float32);
            // Subtracting the mean first turns the root mean square taken below into a standard
            // deviation; RMSNorm skips this step.
            if (layer) {
                const uint64_t sum = c.op("Reduce", {v}, State().i32(2).ints({1}), {R, 1}, float32);
                const uint64_t mean = c.op("Multiply", {sum, c.bcast(c.scalar(1.0f / D, float32), {R, 1}, float32)},
                                           State(), {R, 1}, float32);
                v = c.op("Subtract", {v, c.bcast(mean, xs, float32)}, State(), xs, float32);
            }
            const uint64_t n = c.op("Multiply", {v, c.inverse_rms(v, R, D, eps)}, State(), xs, float32);
            // The normalized value is rounded to the half type before the weight multiplies it,
            // and the product is rounded again. With the bias, LayerNorm therefore rounds three
            // times.
            uint64_t y = c.op("Multiply", {c.op("AsType", {n}, State().dtype(half), xs, half), c.bcast(wi, xs, half)},
                              State(), xs, half);
            Args cargs{x, w};
            if (layer) {
                // Created after x and w so that its position matches the third entry of cargs.
                const uint64_t bi = c.input(ws);
                y = c.op("Add", {y, c.bcast(bi, xs, half)}, State(), xs, half);
                cargs.push_back(b);
            }
            c.graph().output(y);
            const array want = c.graph().build("half_norm_ref" + std::to_string(id++))(cargs)[0];
            EXPECT_EQ(values<float>(astype(got, float32)), values<float>(astype(want, float32)));
        }

        // softmax(scale q k^T + mask) v with an additive mask.
        const float scale = 0.35355339f;
        const array q = as_half(qs, 0.5f), k = as_half(ks, 1.5f), v = as_half(ks, 2.5f), mask = as_half(ss, 3.5f);
        GraphBuilder fused;
        const uint64_t qi = fused.input(qs, half), ki = fused.input(ks, half), vi = fused.input(ks, half),
                       mi = fused.input(ss, half);
        fused.output(fused.node("ScaledDotProductAttention", {qi, ki, vi, mi},
                                State().f32(scale).boolean(false).boolean(false).boolean(false).boolean(false), qs,
                                half));
        const array got = fused.build("half_sdpa" + std::to_string(id++))(Args{q, k, v, mask})[0];

        Composition c(half);
        const uint64_t cq = c.input(qs), ck = c.input(ks), cv = c.input(ks), cm = c.input(ss);
        // The scale, 1 / sqrt(8) for width 8, multiplies the queries before the product with the
        // keys. Scaling the scores afterwards would round at different places.
        const uint64_t scaled = c.op("Multiply", {cq, c.bcast(c.scalar(scale, half), qs, half)}, State(), qs, half);
        // Swapping the last two axes gives [1, 2, 8, 5], so the product with [1, 2, 3, 8] has the
        // mask's shape.
        const uint64_t kt = c.op("Transpose", {ck}, State().ints({0, 1, 3, 2}), {1, 2, 8, 5}, half);
        const uint64_t scores = c.op("Matmul", {scaled, kt}, State(), ss, half);
        const uint64_t masked = c.op("Add", {scores, cm}, State(), ss, half);
        // The true flag picks the variant the table above calls "precise softmax".
        const uint64_t p = c.op("Softmax", {masked}, State().boolean(true), ss, half);
        c.graph().output(c.op("Matmul", {p, cv}, State(), qs, half));
        const array want = c.graph().build("half_sdpa_ref" + std::to_string(id++))(Args{q, k, v, mask})[0];
        EXPECT_EQ(values<float>(astype(got, float32)), values<float>(astype(want, float32))) << "attention";
    }
}

}  // namespace
}  // namespace qlmlx
