// Heap allocations per warm call of a planned graph. Counts every operator new
// of this process (its own test binary) during a call, and the blocks of array
// data the allocator's shared cache hands out: a warm call takes its blocks from
// its own recycler, without a lock. The caller keeps its argument and output
// lists from call to call, as the engine's generation loop can.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "allocation_counter.h"
#include "graph_ops.h"
#include "qlmlx/allocator.h"
#include "qlmlx/mlx.h"

namespace qlmlx {
namespace {

// Calls `fn` several times as a generation loop does: the inputs are handed
// over, and the trailing `state_count` inputs are the previous call's trailing
// outputs. Returns the allocations of each call, heap and shared blocks.
struct CallAllocations {
    long heap;
    size_t shared_blocks;
};

std::vector<CallAllocations> allocations_per_call(const CompiledFunction& fn, const Args& first_args,
                                                  size_t state_count)
{
    Args args = first_args;
    std::vector<array> out;
    std::vector<CallAllocations> counts;
    for (int i = 0; i < 6; ++i) {
        const size_t shared_before = allocator::shared_takes();
        quietlume::testing::AllocationCounter counter;
        fn.call_into(std::move(args), out);
        const long heap = counter.stop();
        counts.push_back({heap, allocator::shared_takes() - shared_before});
        // Refilled in place: the list keeps its storage.
        for (size_t k = 0; k + state_count < args.size(); ++k) args[k] = first_args[k];
        for (size_t s = 0; s < state_count; ++s)
            args[args.size() - state_count + s] = std::move(out[out.size() - state_count + s]);
    }
    return counts;
}

struct FixtureCall {
    const char* name;
    const char* prefix;
    size_t state_count;  // trailing inputs fed back from the outputs
};

class WarmFixtureCall : public ::testing::TestWithParam<FixtureCall> {};

TEST_P(WarmFixtureCall, AllocatesNothing)
{
    const FixtureCall c = GetParam();
    const std::string base = std::string(QL_TEST_DATA_DIR) + "/mlx/mlx-0.32/" + c.name;
    const ImportedFunction fn = import_function(base + ".mlxfn");
    const IoCall call = gather_call(fn.program_file(), load_safetensors(base + "_io.safetensors").first, c.prefix);
    ASSERT_TRUE(call.kwargs.empty());
    const std::vector<CallAllocations> counts = allocations_per_call(compile(fn), call.args, c.state_count);
    std::printf("%s%s: %ld allocations and %zu shared blocks in the first call, %ld and %zu in each warm call\n",
                c.prefix, c.name, counts[0].heap, counts[0].shared_blocks, counts.back().heap,
                counts.back().shared_blocks);
    for (size_t i = 2; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i].heap, 0) << "call " << i;
        EXPECT_EQ(counts[i].shared_blocks, 0u) << "call " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WarmFixtureCall,
    ::testing::Values(FixtureCall{"a_elementwise_matmul", "", 0}, FixtureCall{"c_transformer_sampling_quant", "", 0},
                      FixtureCall{"d_fused_primitives_cpu_stream", "", 0},
                      FixtureCall{"d_fused_primitives_gpu_stream", "", 0}, FixtureCall{"toy_music", "frame0_", 4},
                      FixtureCall{"toy_music", "prime4_", 0}),
    [](const auto& param_info) { return std::string(param_info.param.prefix) + param_info.param.name; });

// One attention block of a decoder with its key/value cache in the state: the
// primitives a frame spends its time in, each on its usual path.
TEST(WarmCall, AttentionBlockWithCacheAllocatesNothing)
{
    using benchmodel::Ops;
    using benchmodel::QWeight;
    using benchmodel::T;
    constexpr int32_t kWidth = 64, kHeads = 2, kHeadDim = 32, kCache = 16, kRows = 4;
    testing::GraphBuilder builder;
    Ops g(builder);
    auto filled = [](Shape shape, float step) {
        std::vector<float> v(shape_size(shape));
        for (size_t i = 0; i < v.size(); ++i) v[i] = step * float(int(i % 7) - 3);
        return array(v.data(), shape);
    };
    auto qweight = [&](int32_t out, int32_t in) {
        std::vector<uint32_t> packed(size_t(out) * size_t(in / 8));
        for (size_t i = 0; i < packed.size(); ++i) packed[i] = uint32_t(i * 2654435761u);
        return QWeight{g.constant(array(packed.data(), Shape{out, in / 8})), g.constant(filled({out, in / 64}, 0.01f)),
                       g.constant(filled({out, in / 64}, -0.02f))};
    };
    auto heads = [&](const T& t) { return g.transpose(g.reshape(t, {1, kRows, kHeads, kHeadDim}), {0, 2, 1, 3}); };

    const T x = g.input({1, kRows, kWidth}, float32);
    const T position = g.input({}, int32);
    const T slot = g.input({1}, int32);
    const T cache_k = g.input({1, kHeads, kCache, kHeadDim}, float32);
    const T cache_v = g.input({1, kHeads, kCache, kHeadDim}, float32);

    const T h = g.rms_norm(x, g.constant(filled({kWidth}, 0.3f)));
    const T q = g.rope(heads(g.qmm(h, qweight(kWidth, kWidth))), position);
    const T k = g.rope(heads(g.node("Matmul", {h, g.constant(filled({1, kWidth, kWidth}, 0.05f))}, Ops::State(),
                                    {1, kRows, kWidth}, float32)),
                       position);
    const T v = heads(g.node("Matmul", {h, g.constant(filled({1, kWidth, kWidth}, 0.04f))}, Ops::State(),
                             {1, kRows, kWidth}, float32));
    const T new_k = g.node("DynamicSliceUpdate", {cache_k, k, slot}, Ops::State().ints({2}), cache_k.shape, float32);
    const T new_v = g.node("DynamicSliceUpdate", {cache_v, v, slot}, Ops::State().ints({2}), cache_v.shape, float32);
    const T o = g.reshape(g.transpose(g.attention(q, new_k, new_v), {0, 2, 1, 3}), {1, kRows, kWidth});
    g.output(g.binary("Add", x, g.silu(o)));
    g.output(new_k);
    g.output(new_v);

    const ImportedFunction fn = builder.build("warm_attention_block");
    const Args args{filled({1, kRows, kWidth}, 0.1f), array(int32_t{3}),
                    array(std::vector<int32_t>{4}.data(), Shape{1}), filled(cache_k.shape, 0.02f),
                    filled(cache_v.shape, 0.03f)};
    const std::vector<CallAllocations> counts = allocations_per_call(compile(fn), args, 2);
    for (size_t i = 2; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i].heap, 0) << "call " << i;
        EXPECT_EQ(counts[i].shared_blocks, 0u) << "call " << i;
    }
}

}  // namespace
}  // namespace qlmlx
