// The chains MLX's CPU stream records for RMS norm, rotary embedding,
// attention and dequantization run as the fused nodes: in real MLX files, in the benchmark model's
// breakdown form, and in a small graph whose results are checked against the
// same chain run node by node. A chain that differs in one axis, constant or
// flag from what MLX writes stays as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include "bench_model.h"
#include "program.h"
#include "qlmlx/mlx.h"

namespace qlmlx {
namespace {

using benchmodel::Form;
using benchmodel::Ops;
using benchmodel::T;

const char* const kFusedNames[] = {"RMSNorm", "RoPE", "ScaledDotProductAttention", "Quantize"};

// A fused node, counting only Quantize nodes that dequantize.
bool is_fused(const TapeEntry& e, const char* name)
{
    return e.name == name && (e.name != "Quantize" || (e.attrs.size() > 3 && e.attrs[3].i == 1));
}

// How many nodes of the first trace's plan run each fused kernel.
std::map<std::string, int> fused_counts(const MlxfnFile& file)
{
    const auto program = detail::make_program(file, "graph");
    std::map<std::string, int> counts;
    for (const detail::ExecNode& n : program->plans[0].nodes)
        for (const char* name : kFusedNames)
            if (is_fused(*n.entry, name)) ++counts[name];
    return counts;
}

// The file as read back from its bytes, so that every node carries its parameters.
MlxfnFile reread(const MlxfnFile& file)
{
    const std::vector<uint8_t> bytes = serialize_mlxfn(file);
    return parse_mlxfn(bytes.data(), bytes.size());
}

TEST(RecordedCompositions, RealMlxFilesRunTheirChainsAsFusedNodes)
{
    // The RMS norm, the rotations of q and k, attention under a boolean mask, and
    // the layer norm's scaling of the centred rows, which is an RMS norm of them.
    const std::map<std::string, int> expected{{"RMSNorm", 2}, {"RoPE", 2}, {"ScaledDotProductAttention", 1}};
    for (const char* set : {"mlx-0.31.1", "mlx-0.32"}) {
        const std::string path = std::string(QL_TEST_DATA_DIR) + "/mlx/" + set + "/c_transformer_sampling_quant.mlxfn";
        EXPECT_EQ(fused_counts(read_mlxfn(path)), expected) << set;
    }
}

TEST(RecordedCompositions, TheBenchmarkBreakdownRunsAsManyFusedNodesAsTheFusedForm)
{
    const benchmodel::Model fused = benchmodel::build(Form::Fused);
    const benchmodel::Model breakdown = benchmodel::build(Form::Breakdown);
    std::map<std::string, int> recorded;
    const MlxfnFile fused_file = reread(fused.file);
    for (const TapeEntry& e : fused_file.traces[0].tape)
        for (const char* name : kFusedNames)
            if (e.is_node && is_fused(e, name)) ++recorded[name];
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(fused_counts(reread(breakdown.file)), recorded);
}

// x [2, 8, 64] normed; q and k [1, 4, 8, 32] turned at an offset; attention
// of the turned q over the turned k and v under a boolean mask; 4-bit words
// [3, 16] dequantized in groups of 64 with their scales and biases [3, 2].
MlxfnFile small_breakdown()
{
    testing::GraphBuilder builder;
    Ops g(builder, Form::Breakdown);
    const T x = g.input({2, 8, 64}, float32);
    const T q = g.input({1, 4, 8, 32}, float32), k = g.input({1, 4, 8, 32}, float32);
    const T v = g.input({1, 4, 8, 32}, float32);
    const T offset = g.input({1}, int32);
    const T mask = g.input({1, 1, 8, 8}, bool_);
    std::vector<float> w(64);
    for (size_t i = 0; i < w.size(); ++i) w[i] = 0.5f + float(i) / 64.0f;
    g.output(g.rms_norm(x, g.constant(array(w.data(), Shape{64}))));
    const T turned = g.rope(q, offset);
    g.output(turned);
    g.output(g.attention(turned, g.rope(k, offset), v, &mask));
    const T words = g.input({3, 16}, uint32), scales = g.input({3, 2}, float32), biases = g.input({3, 2}, float32);
    g.output(g.dequantize(words, scales, biases));
    return reread(builder.file());
}

std::vector<array> small_inputs(int32_t offset)
{
    auto values = [](Shape s, uint32_t seed) {
        const std::vector<double> n = testing::noise(shape_size(s), seed);
        std::vector<float> f(n.begin(), n.end());
        for (float& e : f) e *= 3.0f;
        return array(f.data(), s);
    };
    bool visible[64];
    for (int i = 0; i < 64; ++i) visible[i] = (i % 8) <= (i / 8) || i % 8 == 7;
    std::vector<uint32_t> words(48);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint32_t(i * 2654435761u);
    return {values({2, 8, 64}, 1),
            values({1, 4, 8, 32}, 2),
            values({1, 4, 8, 32}, 3),
            values({1, 4, 8, 32}, 4),
            array(&offset, Shape{1}),
            array(visible, Shape{1, 1, 8, 8}),
            array(words.data(), Shape{3, 16}),
            values({3, 2}, 5),
            values({3, 2}, 6)};
}

TEST(RecordedCompositions, FusedNodesGiveTheChainsResults)
{
    const MlxfnFile file = small_breakdown();
    ASSERT_EQ(fused_counts(file), (std::map<std::string, int>{
                                      {"RMSNorm", 1}, {"RoPE", 2}, {"ScaledDotProductAttention", 1}, {"Quantize", 1}}));
    // A shapeless copy keeps every node: the chains run one by one.
    MlxfnFile nodes = file;
    nodes.shapeless = true;
    ASSERT_TRUE(fused_counts(nodes).empty());
    const ImportedFunction fused = import_function(file, "fused"), chains = import_function(nodes, "chains");
    // Offsets where float32 positions and angles round: the rotation must round as the chain does.
    for (int32_t offset : {3, 40000, 16777000}) {
        const std::vector<array> a = fused(small_inputs(offset)), b = chains(small_inputs(offset));
        ASSERT_EQ(a.size(), 4u);
        // The rotation and the dequantization round each step as the chains do: the same bits.
        for (size_t o : {size_t(1), size_t(3)}) {
            ASSERT_EQ(a[o].size(), b[o].size());
            EXPECT_EQ(std::memcmp(a[o].contiguous().raw(), b[o].contiguous().raw(), a[o].nbytes()), 0)
                << "output " << o << ", offset " << offset;
        }
        for (size_t o : {size_t(0), size_t(2)}) {
            const float* p = a[o].contiguous().data<float>();
            const float* r = b[o].contiguous().data<float>();
            for (size_t i = 0; i < a[o].size(); ++i)
                ASSERT_NEAR(p[i], r[i], 1e-5 + 1e-5 * std::abs(double(r[i]))) << "output " << o << " element " << i;
        }
    }
}

// Packed words of every bit pattern, and float32 noise, for quantized tables.
array packed_words(const Shape& shape)
{
    std::vector<uint32_t> w(shape_size(shape));
    for (size_t i = 0; i < w.size(); ++i) w[i] = uint32_t(i * 2654435761u + 12345u);
    return array(w.data(), shape);
}
array noise_values(const Shape& shape, uint32_t seed)
{
    const std::vector<double> n = testing::noise(shape_size(shape), seed);
    const std::vector<float> f(n.begin(), n.end());
    return array(f.data(), shape);
}

// Rows of affine weights dequantized and summed over the rows axis, as a
// quantized embedding's looked-up rows are: the sum runs where each row is
// dequantized, with the bits of the two nodes run one by one.
TEST(RecordedCompositions, SummedDequantizedRowsGiveTheNodesBits)
{
    struct Case {
        const char* name;
        Form form;
        int32_t bits, group;
        Shape rows;  // [..., rows, cols]
        bool rows_read_elsewhere = false;
    };
    const Case cases[] = {
        {"fused dequantization", Form::Fused, 4, 64, {2, 5, 128}},
        {"recorded chain: two roundings", Form::Breakdown, 4, 64, {2, 5, 128}},
        {"8 bits in groups of 32", Form::Fused, 8, 32, {3, 1, 7, 64}},
        {"3 bits in groups of 128", Form::Fused, 3, 128, {1, 4, 128}},
        {"one row", Form::Fused, 4, 64, {1, 1, 64}},
        {"rows past one block of the sum", Form::Fused, 4, 64, {1, 40, 256}},
        {"rows read elsewhere: summed apart", Form::Fused, 4, 64, {2, 5, 128}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::GraphBuilder builder;
        Ops g(builder, c.form);
        Shape word_shape = c.rows, group_shape = c.rows;
        word_shape.back() = c.rows.back() * c.bits / 32;
        group_shape.back() = c.rows.back() / c.group;
        const T words = g.input(word_shape, uint32), scales = g.input(group_shape, float32),
                biases = g.input(group_shape, float32);
        const T rows = c.form == Form::Breakdown
                           ? g.dequantize(words, scales, biases)
                           : g.node("Quantize", {words, scales, biases},
                                    testing::State().i32(c.group).i32(c.bits).i32(0).boolean(true), c.rows, float32);
        g.output(g.sum(rows, int32_t(c.rows.size()) - 2));
        if (c.rows_read_elsewhere) g.output(rows);
        const MlxfnFile file = reread(builder.file());
        const auto program = detail::make_program(file, "sums");
        bool reduces = false;
        for (const detail::ExecNode& n : program->plans[0].nodes) reduces = reduces || n.entry->name == "Reduce";
        EXPECT_EQ(reduces, c.rows_read_elsewhere);
        MlxfnFile nodes = file;
        nodes.shapeless = true;
        const Args args{packed_words(word_shape), noise_values(group_shape, 1), noise_values(group_shape, 2)};
        const array got = import_function(file, "sums")(args)[0], want = import_function(nodes, "nodes")(args)[0];
        ASSERT_EQ(got.shape(), want.shape());
        EXPECT_EQ(std::memcmp(got.contiguous().raw(), want.contiguous().raw(), got.nbytes()), 0);
    }
}

// Rows of a quantized table looked up by indices (Gather and Reshape of the
// words, the scales and the biases), dequantized and perhaps summed: the rows
// are read where they lie in the tables, with the bits of the nodes run one by
// one, and a bad index fails as Gather fails.
TEST(RecordedCompositions, LookedUpRowsDequantizeInTheTablesWithTheNodesBits)
{
    struct Case {
        const char* name;
        Form form;
        Dtype index_type;
        std::vector<int64_t> indices;
        Shape index_shape;
        bool summed;
        bool scales_by_other_indices = false;  // not one lookup: the Gathers stay
    };
    const Case cases[] = {
        {"one token", Form::Fused, int32, {7}, {1, 1}, false},
        {"recorded chain: two roundings", Form::Breakdown, int32, {7, 0, 9, 2, 2, 5}, {2, 3}, false},
        {"negative indices count from the end", Form::Fused, int64, {-1, -10, 4}, {3}, false},
        {"unsigned indices", Form::Fused, uint32, {3, 8}, {1, 2}, false},
        {"summed rows", Form::Fused, int32, {1, 2, 3, 9, 9, 0}, {2, 1, 3}, true},
        {"summed rows of a recorded chain", Form::Breakdown, int32, {4, 4, 6, 1}, {1, 4}, true},
        {"scales looked up by other indices", Form::Fused, int32, {1, 2}, {2}, false, true},
    };
    const int32_t rows = 10, cols = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::GraphBuilder builder;
        Ops g(builder, c.form);
        const Shape word_shape{rows, cols * benchmodel::kBits / 32}, group_shape{rows, cols / benchmodel::kGroupSize};
        const T words = g.input(word_shape, uint32), scales = g.input(group_shape, float32),
                biases = g.input(group_shape, float32), indices = g.input(c.index_shape, c.index_type);
        const T other = c.scales_by_other_indices ? g.input(c.index_shape, c.index_type) : indices;
        const T picked =
            g.dequantize(g.take_rows(words, indices), g.take_rows(scales, other), g.take_rows(biases, indices));
        g.output(c.summed ? g.sum(picked, int32_t(c.index_shape.size()) - 1) : picked);
        const MlxfnFile file = reread(builder.file());
        const auto program = detail::make_program(file, "lookups");
        int gathers = 0;
        for (const detail::ExecNode& n : program->plans[0].nodes) gathers += n.entry->name == "Gather";
        EXPECT_EQ(gathers, c.scales_by_other_indices ? 3 : 0);
        MlxfnFile nodes = file;
        nodes.shapeless = true;
        const ImportedFunction fused = import_function(file, "lookups"), chains = import_function(nodes, "nodes");
        const array index_values = astype(array(c.indices.data(), c.index_shape), c.index_type);
        Args args{packed_words(word_shape), noise_values(group_shape, 1), noise_values(group_shape, 2), index_values};
        if (c.scales_by_other_indices) args.push_back(index_values);
        const array got = fused(args)[0], want = chains(args)[0];
        ASSERT_EQ(got.shape(), want.shape());
        EXPECT_EQ(std::memcmp(got.contiguous().raw(), want.contiguous().raw(), got.nbytes()), 0);
        // An index past the table fails both ways, naming it.
        std::vector<int64_t> bad = c.indices;
        bad.back() = rows;
        Args bad_args = args;
        bad_args[3] = astype(array(bad.data(), c.index_shape), c.index_type);
        for (const ImportedFunction* f : {&fused, &chains}) {
            try {
                (*f)(bad_args);
                ADD_FAILURE() << "an index past the table ran";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find("index 10 is out of range"), std::string::npos) << e.what();
            }
        }
    }
}

// Reshapes and transposes that move only axes of size 1, each read only by
// the next, run as one reshape of the first one's operand, with the values of
// the views one by one; a transpose that reorders elements, or a view read
// elsewhere too, stays.
TEST(RecordedCompositions, ViewsThatKeepTheElementOrderRunAsOneReshape)
{
    using Build = std::function<T(Ops&, const T&)>;
    struct Case {
        const char* name;
        Build views;
        int views_left;  // Reshape and Transpose nodes in the plan
    };
    const Case cases[] = {
        {"heads split for one position",
         [](Ops& g, const T& x) {
             return g.transpose(g.reshape(x, {3, 1, 4, 8}), {0, 2, 1, 3});
         },
         1},
        {"heads joined for one position",
         [](Ops& g, const T& x) {
             const T heads = g.reshape(x, {3, 4, 1, 8});
             return g.reshape(g.transpose(g.unary("Exp", heads), {0, 2, 1, 3}), {3, 1, 32});
         },
         2},
        {"of a strided slice",
         [](Ops& g, const T& x) {
             const T cut = g.slice(x, {0, 0, 4}, {3, 1, 28});
             return g.transpose(g.reshape(cut, {3, 1, 3, 8}), {1, 0, 2, 3});
         },
         1},
        {"a transpose that reorders",
         [](Ops& g, const T& x) {
             return g.transpose(g.reshape(x, {3, 4, 8}), {1, 0, 2});
         },
         2},
        {"a view read elsewhere",
         [](Ops& g, const T& x) {
             const T heads = g.reshape(x, {3, 1, 4, 8});
             g.output(heads);
             return g.transpose(heads, {0, 2, 1, 3});
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::GraphBuilder builder;
        Ops g(builder, Form::Fused);
        const T x = g.input({3, 1, 32}, float32);
        g.output(g.unary("Exp", c.views(g, x)));
        const MlxfnFile file = reread(builder.file());
        const auto program = detail::make_program(file, "views");
        int views = 0;
        for (const detail::ExecNode& n : program->plans[0].nodes)
            views += n.entry->name == "Reshape" || n.entry->name == "Transpose";
        EXPECT_EQ(views, c.views_left);
        MlxfnFile nodes = file;
        nodes.shapeless = true;
        const Args args{noise_values({3, 1, 32}, 3)};
        const std::vector<array> got = import_function(file, "views")(args),
                                 want = import_function(nodes, "nodes")(args);
        ASSERT_EQ(got.size(), want.size());
        for (size_t o = 0; o < got.size(); ++o) {
            ASSERT_EQ(got[o].shape(), want[o].shape());
            EXPECT_EQ(std::memcmp(got[o].contiguous().raw(), want[o].contiguous().raw(), got[o].nbytes()), 0);
        }
    }
}

TapeEntry& first_node(
    MlxfnFile& file, const std::string& name,
    const std::function<bool(const TapeEntry&)>& which = [](const TapeEntry&) { return true; })
{
    for (TapeEntry& e : file.traces[0].tape)
        if (e.is_node && e.name == name && which(e)) return e;
    throw std::runtime_error("no " + name + " node");
}

// The scalar constant holding `value`, changed to `to`.
void change_constant(MlxfnFile& file, float value, float to)
{
    for (auto& [id, c] : file.constants)
        if (c.size() == 1 && c.dtype() == float32 && *static_cast<const float*>(c.raw()) == value) {
            c = array(to);
            return;
        }
    throw std::runtime_error("no constant " + std::to_string(value));
}

// The uint32 scalar constant holding `value`, changed to `to`.
void change_word_constant(MlxfnFile& file, uint32_t value, uint32_t to)
{
    for (auto& [id, c] : file.constants)
        if (c.size() == 1 && c.dtype() == uint32 && *static_cast<const uint32_t*>(c.raw()) == value) {
            c = array(&to, Shape{}, uint32);
            return;
        }
    throw std::runtime_error("no constant " + std::to_string(value));
}

struct NearMiss {
    const char* name;
    const char* fused;  // the fused node the change concerns
    int left;           // how many of it remain (both rotations share one angle table)
    std::function<void(MlxfnFile&)> change;
};

const NearMiss kNearMisses[] = {
    {"norm_sums_another_axis", "RMSNorm", 0, [](MlxfnFile& f) { first_node(f, "Reduce").attrs[1].v = {1}; }},
    {"norm_takes_the_maximum", "RMSNorm", 0, [](MlxfnFile& f) { first_node(f, "Reduce").attrs[0].i = 5; }},
    {"norm_divides_by_another_count", "RMSNorm", 0, [](MlxfnFile& f) { change_constant(f, 1.0f / 64, 1.0f / 63); }},
    {"norm_takes_the_square_root", "RMSNorm", 0, [](MlxfnFile& f) { first_node(f, "Sqrt").attrs[0].i = 0; }},
    {"rotation_joins_on_another_axis", "RoPE", 1, [](MlxfnFile& f) { first_node(f, "Concatenate").attrs[0].i = 2; }},
    {"rotation_splits_the_axis_elsewhere", "RoPE", 1,
     [](MlxfnFile& f) {
         TapeEntry& s = first_node(f, "Slice");
         s.attrs[1].v.back() = 15;
     }},
    {"rotation_frequencies_rise", "RoPE", 0,
     [](MlxfnFile& f) {
         TapeEntry& a = first_node(f, "Arange", [](const TapeEntry& e) { return e.attrs[2].f == -1; });
         a.attrs[1].f = 16;
         a.attrs[2].f = 1;
     }},
    {"rotation_positions_expand_on_axis_0", "RoPE", 0,
     [](MlxfnFile& f) { first_node(f, "ExpandDims").attrs[0].v = {0}; }},
    {"attention_softmax_not_precise", "ScaledDotProductAttention", 0,
     [](MlxfnFile& f) { first_node(f, "Softmax").attrs[0].i = 0; }},
    {"attention_keys_transposed_otherwise", "ScaledDotProductAttention", 0,
     [](MlxfnFile& f) {
         first_node(f, "Transpose").attrs[0].v = {0, 2, 1, 3};
     }},
    {"attention_fills_hidden_keys_with_zero", "ScaledDotProductAttention", 0,
     [](MlxfnFile& f) { change_constant(f, std::numeric_limits<float>::lowest(), 0.0f); }},
    {"dequantize_masks_three_bits", "Quantize", 0, [](MlxfnFile& f) { change_word_constant(f, 15, 7); }},
    {"dequantize_shifts_a_value_elsewhere", "Quantize", 0, [](MlxfnFile& f) { change_word_constant(f, 12, 13); }},
    {"dequantize_joins_on_another_axis", "Quantize", 0,
     [](MlxfnFile& f) {
         first_node(f, "Concatenate", [](const TapeEntry& e) { return e.inputs.size() == 8; }).attrs[0].i = 1;
     }},
    {"dequantize_adds_before_it_scales", "Quantize", 0,
     [](MlxfnFile& f) {
         TapeEntry& add = first_node(f, "Add", [](const TapeEntry& e) {
             return e.output_shapes[0] == Shape{3, 2, 64};
         });
         add.name = "Subtract";
     }},
};

void PrintTo(const NearMiss& m, std::ostream* os) { *os << m.name; }

class NearMisses : public ::testing::TestWithParam<NearMiss> {};

TEST_P(NearMisses, StayAsRecorded)
{
    MlxfnFile file = small_breakdown();
    GetParam().change(file);
    std::map<std::string, int> expected{{"RMSNorm", 1}, {"RoPE", 2}, {"ScaledDotProductAttention", 1}, {"Quantize", 1}};
    expected[GetParam().fused] = GetParam().left;
    if (GetParam().left == 0) expected.erase(GetParam().fused);
    EXPECT_EQ(fused_counts(file), expected);
}

INSTANTIATE_TEST_SUITE_P(RecordedCompositions, NearMisses, ::testing::ValuesIn(kNearMisses),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qlmlx
