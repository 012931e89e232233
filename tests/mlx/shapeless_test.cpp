// Shapeless files called with other shapes than recorded: every primitive's
// outputs re-derived from its operands, and the kernels following them.
#include <gtest/gtest.h>

#include <optional>

#include "graph_builder.h"
#include "program.h"
#include "qlmlx/elementwise.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::State;
using testing::values;

// 64-bit fields (vec<u64>, u64) written as two little-endian 32-bit halves.
State u64s(State s, const std::vector<uint64_t>& v)
{
    // The element count is itself a 64-bit field, so it takes two halves as well: the list {1}
    // becomes 1, 0, 1, 0.
    s.i32(int32_t(v.size())).i32(0);
    // The high half is written as zero, so the values must be non-negative and fit in the low 32
    // bits.
    for (uint64_t x : v) s.i32(int32_t(x)).i32(0);
    return s;
}

// One primitive recorded with one set of operand shapes and then called with another. The entries
// of inputs, call, recorded, dtypes and want go by position: one per operand in the first two, one
// per output in the others.
struct Case {
    const char* name;
    std::vector<std::pair<Shape, Dtype>> inputs;  // as recorded
    const char* primitive;
    State state;
    std::vector<Shape> recorded;
    std::vector<Dtype> dtypes;
    // Has one shape per recorded operand, each of the same rank as the recorded one; the test
    // asserts both before it uses them.
    std::vector<Shape> call;
    std::vector<Shape> want;          // empty: the shapes cannot be inferred
    bool runs = true;                 // false: only the rule is checked (also where this build has no kernel for it)
    std::vector<float> want_first{};  // values of the first output, when given
};

// Each entry's want is worked out by hand from its call shapes. For the irfft, the default length
// is 2 * (m - 1), so 5 coefficients recorded 8 samples and 4 give 6. For the split, the cut points
// 2 and 4 stay fixed, so a width of 5 leaves parts of 2, 2 and 1.
std::vector<Case> cases()
{
    const Dtype f = float32, c = complex64, u = uint32, i = int32;
    // Strides, low and high padding, kernel dilation, input dilation and groups are 1, without a
    // flip. With a kernel of 3 the length is therefore kept: 8 gives 8 and 5 gives 5.
    const State conv1 = State().ints({1}).ints({1}).ints({1}).ints({1}).ints({1}).i32(1).boolean(false);
    // The third flag is set here and clear in attention_block; the node recorded with it has a
    // second output whose last axis is 1.
    const State sdpa = State().f32(0.5f).boolean(false).boolean(false).boolean(true).boolean(false);
    // In the first slice, the stop 4 equals the recorded extent of axis 0, so that axis counts as
    // untouched and follows the call to 3 rows. Axis 1 was cut to [1, 3) and keeps that range, and
    // on the counting input [3, 5] this picks 1, 2, 6, 7, 11, 12. The reversed slice starts at 4,
    // so on a length of 8 it still yields five elements, 4 down to 0.
    return {
        {"slice: an axis left alone follows the operand",
         {{{4, 5}, f}},
         "Slice",
         State().ints({0, 1}).ints({4, 3}).ints({1, 1}),
         {{4, 2}},
         {f},
         {{3, 5}},
         {{3, 2}},
         true,
         {1, 2, 6, 7, 11, 12}},
        {"slice: bounds clamp to a shorter axis",
         {{{4, 5}, f}},
         "Slice",
         State().ints({0, 1}).ints({4, 3}).ints({1, 1}),
         {{4, 2}},
         {f},
         {{4, 2}},
         {{4, 1}},
         true,
         {1, 3, 5, 7}},
        {"slice: reversed, shorter",
         {{{5}, f}},
         "Slice",
         State().ints({4}).ints({-1}).ints({-1}),
         {{5}},
         {f},
         {{3}},
         {{3}},
         true,
         {2, 1, 0}},
        {"slice: reversed, longer",
         {{{5}, f}},
         "Slice",
         State().ints({4}).ints({-1}).ints({-1}),
         {{5}},
         {f},
         {{8}},
         {{5}},
         true,
         {4, 3, 2, 1, 0}},
        {"split: other rows",
         {{{2, 6}, f}},
         "Split",
         State().ints({2, 4}).i32(1),
         {{2, 2}, {2, 2}, {2, 2}},
         {f, f, f},
         {{3, 6}},
         {{3, 2}, {3, 2}, {3, 2}}},
        {"split: the last part shrinks",
         {{{2, 6}, f}},
         "Split",
         State().ints({2, 4}).i32(-1),
         {{2, 2}, {2, 2}, {2, 2}},
         {f, f, f},
         {{1, 5}},
         {{1, 2}, {1, 2}, {1, 1}},
         true,
         {0, 1}},
        {"cumulative sum",
         {{{4}, f}},
         "Scan",
         State().i32(2).i32(0).boolean(false).boolean(true),
         {{4}},
         {f},
         {{6}},
         {{6}},
         true,
         {0, 1, 3, 6, 10, 15}},
        {"pad",
         {{{2, 3}, f}, {{}, f}},
         "Pad",
         State().ints({1}).ints({1}).ints({2}),
         {{2, 6}},
         {f},
         {{2, 1}, {}},
         {{2, 4}},
         true,
         {0, 0, 0, 0, 0, 1, 0, 0}},
        {"rfft", {{{8}, f}}, "FFT", u64s(State(), {0}).boolean(false).boolean(true), {{5}}, {c}, {{6}}, {{4}}},
        {"irfft: default length",
         {{{5}, c}},
         "FFT",
         u64s(State(), {0}).boolean(true).boolean(true),
         {{8}},
         {f},
         {{4}},
         {{6}}},
        {"fft",
         {{{2, 4}, c}},
         "FFT",
         u64s(State(), {1}).boolean(false).boolean(false),
         {{2, 4}},
         {c},
         {{3, 5}},
         {{3, 5}}},
        {"conv1d, padded",
         {{{1, 8, 2}, f}, {{3, 3, 2}, f}},
         "Convolution",
         conv1,
         {{1, 8, 3}},
         {f},
         {{2, 5, 2}, {3, 3, 2}},
         {{2, 5, 3}}},
        {"reshape: same element count",
         {{{2, 6}, f}},
         "Reshape",
         State().ints({3, 4}),
         {{3, 4}},
         {f},
         {{4, 3}},
         {{3, 4}}},
        {"reshape: another element count", {{{2, 6}, f}}, "Reshape", State().ints({3, 4}), {{3, 4}}, {f}, {{3, 6}}, {}},
        {"full", {{{2, 3}, f}}, "Full", State(), {{2, 3}}, {f}, {{4, 3}}, {{4, 3}}},
        {"partition", {{{5}, f}}, "Partition", State().i32(2).i32(0), {{5}}, {f}, {{7}}, {{7}}},
        {"view as bytes", {{{2, 4}, f}}, "View", State().dtype(uint8), {{2, 16}}, {uint8}, {{3, 2}}, {{3, 8}}},
        {"dynamic slice keeps its size",
         {{{6}, f}, {{1}, i}},
         "DynamicSlice",
         State().ints({0}).ints({2}),
         {{2}},
         {f},
         {{9}, {1}},
         {{2}}},
        {"random bits: more keys, same shape",
         {{{1, 2}, u}},
         "RandomBits",
         State().ints({2, 4}).i32(4),
         {{2, 4}},
         {u},
         {{2, 2}},
         {{2, 4}}},
        {"gather mm",
         {{{2, 3, 4}, f}, {{5, 4, 6}, f}, {{2}, u}, {{2}, u}},
         "GatherMM",
         State().boolean(false).boolean(false),
         {{2, 3, 6}},
         {f},
         {{2, 7, 4}, {5, 4, 6}, {4}, {4}},
         {{4, 7, 6}}},
        {"gather qmm",
         {{{1, 2, 64}, f}, {{4, 8, 8}, u}, {{4, 8, 1}, f}, {{4, 8, 1}, f}, {{3}, u}, {{3}, u}},
         "GatherQMM",
         State().i32(64).i32(4).i32(0).boolean(true).boolean(false).boolean(false),
         {{3, 2, 8}},
         {f},
         {{1, 5, 64}, {4, 8, 8}, {4, 8, 1}, {4, 8, 1}, {6}, {6}},
         {{6, 5, 8}}},
        {"block masked mm",
         {{{4, 8}, f}, {{8, 4}, f}},
         "BlockMaskedMM",
         State().i32(4),
         {{4, 4}},
         {f},
         {{8, 8}, {8, 12}},
         {{8, 12}}},
        {"qr", {{{3, 2}, f}}, "QRF", State(), {{3, 2}, {2, 2}}, {f, f}, {{5, 4}}, {{5, 4}, {4, 4}}},
        {"svd",
         {{{3, 2}, f}},
         "SVD",
         State().boolean(true),
         {{3, 3}, {2}, {2, 2}},
         {f, f, f},
         {{2, 4}},
         {{2, 2}, {2}, {4, 4}}},
        {"eig",
         {{{1, 3, 3}, f}},
         "Eig",
         State().boolean(true),
         {{1, 3}, {1, 3, 3}},
         {c, c},
         {{2, 5, 5}},
         {{2, 5}, {2, 5, 5}}},
        {"rms norm gradient",
         {{{2, 8}, f}, {{8}, f}, {{2, 8}, f}},
         "RMSNormVJP",
         State().f32(1e-5f),
         {{2, 8}, {8}},
         {f, f},
         {{5, 8}, {8}, {5, 8}},
         {{5, 8}, {8}}},
        {"attention with log-sum-exp",
         {{{1, 2, 3, 4}, f}, {{1, 1, 5, 4}, f}, {{1, 1, 5, 4}, f}},
         "ScaledDotProductAttention",
         sdpa,
         {{1, 2, 3, 4}, {1, 2, 3, 1}},
         {f, f},
         {{1, 2, 6, 4}, {1, 1, 7, 4}, {1, 1, 7, 4}},
         {{1, 2, 6, 4}, {1, 2, 6, 1}}},
        {"quantize, a mode without biases",
         {{{2, 64}, f}},
         "Quantize",
         State().i32(32).i32(4).i32(1).boolean(false),
         {{2, 8}, {2, 2}},
         {u, uint8},
         {{5, 64}},
         {{5, 8}, {5, 2}},
         false},
        {"broadcast to a stored target",
         {{{2, 1}, f}},
         "Broadcast",
         State().ints({3, 2, 4}),
         {{3, 2, 4}},
         {f},
         {{5, 1}},
         {{3, 5, 4}}},
    };
}

// Records the case as a graph holding a single node, writes it to disk and returns it parsed. The
// path is handed back too, because the test checks the shape rules on the parsed file and then
// imports the same file to run it.
MlxfnFile one_node_file(const Case& c, const std::string& name, std::string* path)
{
    GraphBuilder g;
    // Marks the graph as callable with other shapes than those recorded, which is the behaviour
    // under test.
    g.shapeless(true);
    std::vector<uint64_t> ins;
    for (const auto& [shape, dtype] : c.inputs) ins.push_back(g.input(shape, dtype));
    // The outputs of the node become the graph's outputs in the same order, so want can be
    // compared by position.
    for (uint64_t id : g.node(c.primitive, ins, c.state, c.recorded, c.dtypes)) g.output(id);
    const auto dir = std::filesystem::path(QL_BINARY_DIR) / "test-tmp" / "shapeless";
    std::filesystem::create_directories(dir);
    *path = (dir / (name + ".mlxfn")).string();
    write_mlxfn(*path, g.file());
    return read_mlxfn(*path);
}

// The shapes the rules give for the node, without binding kernels.
std::vector<Shape> rule_shapes(const MlxfnFile& file, const std::vector<Shape>& call)
{
    detail::Program program;
    // The trace and tape entries are held by pointer below and point into this copy, so it must
    // outlive the plan and stay unchanged.
    program.file = file;
    const Trace& t = program.file.traces.at(0);
    detail::TracePlan plan;
    plan.trace = &t;
    // Maps an array id of the trace to its slot number. Inputs take the first slots and node
    // outputs the next ones: for the SVD case the operand is slot 0 and its three outputs are 1, 2
    // and 3.
    std::map<uint64_t, int> slot;
    for (uint64_t id : t.input_ids) plan.input_slots.push_back(slot[id] = plan.slot_count++);
    for (const TapeEntry& e : t.tape) {
        if (!e.is_node) continue;
        detail::ExecNode node;
        node.entry = &e;
        // An operand must already have a slot as an input or an earlier output; at() throws for
        // other ids. The graphs of one_node_file satisfy this because they hold inputs and one
        // node.
        for (uint64_t id : e.inputs) node.in.push_back(slot.at(id));
        for (uint64_t id : e.output_ids) node.out.push_back(slot[id] = plan.slot_count++);
        // Pushed together with the node so that both lists share one index.
        plan.recorded_shapes.push_back(e.output_shapes);
        plan.nodes.push_back(std::move(node));
    }
    // The result is indexed by node first, and the graph has just one, so entry 0 holds the shapes
    // of its outputs.
    return detail::infer_shapes(program, plan, call).at(0);
}

// Counting values; integer operands (indices, keys, packed weights) are zero so they stay in range.
array ramp(const Shape& shape, Dtype dtype)
{
    // Starts out as zeros, and a scalar shape has one element. The pad value of the Pad case is
    // therefore 0, as its expected values assume.
    std::vector<float> v(shape_size(shape));
    // Complex operands go on to the counting loop, since they hold data and not indices.
    if (!is_floating(dtype) && dtype != complex64) return astype(array(v.data(), shape), dtype);
    for (size_t k = 0; k < v.size(); ++k) v[k] = float(k);
    return astype(array(v.data(), shape), dtype);
}

// Each case goes through up to three stages: the rule must reproduce the recorded shapes, then
// give the wanted shapes for the call, and finally the imported function must produce outputs of
// those shapes.
TEST(Shapeless, EveryFamilyFollowsTheOperands)
{
    int n = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::string path;
        // The running number gives each case its own file name, so one case does not overwrite
        // another's file.
        const MlxfnFile file = one_node_file(c, "case" + std::to_string(n++), &path);
        std::vector<Shape> recorded_call;
        for (const auto& in : c.inputs) recorded_call.push_back(in.first);
        ASSERT_EQ(c.call.size(), c.inputs.size());
        for (size_t k = 0; k < c.call.size(); ++k)
            ASSERT_EQ(c.call[k].size(), c.inputs[k].first.size()) << "a call keeps the ranks";
        // A rule that fails here is wrong even without a change of shape, which separates a bad
        // rule from a bad reaction to new operands.
        EXPECT_EQ(rule_shapes(file, recorded_call), c.recorded) << "the recorded operands give the recorded shapes";
        // No wanted shapes means the call must be refused: a reshape to [3, 4] needs 12 elements,
        // but [3, 6] brings 18.
        if (c.want.empty()) {
            try {
                rule_shapes(file, c.call);
                ADD_FAILURE() << "no error";
            } catch (const std::invalid_argument& e) {
                // The whole message is compared, so it must name the primitive, as in "[Reshape]
                // cannot infer output shapes".
                EXPECT_EQ(std::string(e.what()), "[" + std::string(c.primitive) + "] cannot infer output shapes");
            }
            continue;
        }
        EXPECT_EQ(rule_shapes(file, c.call), c.want);
        // Without a kernel in this build the node cannot run, and the shape rule has been checked
        // by now.
        if (!c.runs || !detail::find_kernel(c.primitive)) continue;
        const ImportedFunction fn = import_function(path);
        Args args;
        for (size_t k = 0; k < c.call.size(); ++k) args.push_back(ramp(c.call[k], c.inputs[k].second));
        const auto out = fn(args);
        ASSERT_EQ(out.size(), c.want.size());
        for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k].shape(), c.want[k]) << "output " << k;
        if (!c.want_first.empty()) {
            // The conversion lets the expected values be written as floats whatever dtype the
            // output has.
            EXPECT_EQ(values<float>(astype(out[0], float32)), c.want_first);
        }
    }
}

// A block of norm, heads, causal attention, cumulative sum, padding and a
// split, recorded for sequence length `L`.
ImportedFunction attention_block(int L, bool shapeless, const std::string& name)
{
    // The input has width 8, which is split into 2 heads of 4 and joined again. Recorded shapes
    // contain L or L + 1, so a shapeless run at another length has to derive new ones at nearly
    // each step.
    GraphBuilder g;
    g.shapeless(shapeless);
    const Dtype f = float32;
    const uint64_t x = g.input({1, L, 8}, f), w = g.input({8}, f);
    const uint64_t n = g.node("RMSNorm", {x, w}, State().f32(1e-5f), {1, L, 8}, f);
    const uint64_t u = g.node("Unflatten", {n}, State().i32(2).ints({2, 4}), {1, L, 2, 4}, f);
    const uint64_t t = g.node("Transpose", {u}, State().ints({0, 2, 1, 3}), {1, 2, L, 4}, f);
    // The same array serves as queries, keys and values. The scale 0.5 is 1 / sqrt(4) for heads of
    // width 4.
    const uint64_t a =
        g.node("ScaledDotProductAttention", {t, t, t},
               State().f32(0.5f).boolean(true).boolean(false).boolean(false).boolean(false), {1, 2, L, 4}, f);
    // Puts the length back in front of the heads, so that flattening axes 2 and 3 joins 2 * 4 into
    // the width of 8.
    const uint64_t b = g.node("Transpose", {a}, State().ints({0, 2, 1, 3}), {1, L, 2, 4}, f);
    const uint64_t fl = g.node("Flatten", {b}, State().i32(2).i32(3), {1, L, 8}, f);
    // Runs along axis 1, the length, so each position depends on the ones before it and a wrong
    // extent would change values as well as shapes.
    const uint64_t c = g.node("Scan", {fl}, State().i32(2).i32(1).boolean(false).boolean(true), {1, L, 8}, f);
    const float zero = 0.0f;
    // One zero position is added in front of the sequence and none behind it, which turns L into L
    // + 1.
    const uint64_t p =
        g.node("Pad", {c, g.constant(array(&zero, Shape{}))}, State().ints({1}).ints({1}).ints({0}), {1, L + 1, 8}, f);
    // A single cut at 1 along the last axis gives widths 1 and 7.
    const auto parts = g.node("Split", {p}, State().ints({1}).i32(2), {{1, L + 1, 1}, {1, L + 1, 7}}, {f, f});
    g.output(parts[1]);
    // Folds the L + 1 positions of the narrow part into one, so this output keeps its shape at
    // each length while its value depends on the length.
    g.output(g.node("Reduce", {parts[0]}, State().i32(2).ints({1}), {1, 1, 1}, f));
    return g.build(name);
}

// The same weights and input go through one shapeless recording made at length 4 and through a
// fixed recording made at the tested length; the fixed one is the reference.
TEST(Shapeless, ABlockRecordedAtOneLengthRunsAtOthers)
{
    const ImportedFunction shapeless = attention_block(4, true, "block_shapeless");
    const std::vector<float> w = {1.0f, 0.5f, 2.0f, 1.5f, 0.25f, 1.0f, 0.75f, 1.25f};
    // Covers a length below the recorded one, the recorded one itself and one above it.
    for (int L : {1, 4, 9}) {
        SCOPED_TRACE("length " + std::to_string(L));
        std::vector<float> x(size_t(8 * L));
        for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(float(i) * 0.9f);
        const Args args{array(x.data(), {1, L, 8}), array(w.data(), {8})};
        const auto got = shapeless(args);
        const auto want = attention_block(L, false, "block_at_" + std::to_string(L))(args);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].shape(), want[k].shape()) << "output " << k;
            // Exact equality is asked for, with no tolerance, because changing the length must not
            // alter the arithmetic.
            EXPECT_EQ(values<float>(got[k]), values<float>(want[k])) << "output " << k;
        }
    }
}

}  // namespace
}  // namespace qlmlx
