// Writes a benchmark model with the shape and the work of one frame of the
// music model: bench_model.mlxfn and bench_model_state.safetensors.
//   make_bench_model OUTPUT_FOLDER
//
// One call: an 8-layer temporal decoder (width 512, 8 heads of 64, MLP 2048,
// 4-bit affine weights in groups of 64) over the condition and the previous
// frame's codes with a 250-position KV cache in the state; 12 unrolled depth
// steps (a 2-layer width-256 transformer, guidance, top-k, temperature and
// Gumbel-max sampling with keys split from the state's key); and a
// convolution decoder to 3840 planar samples. The weights are random: the
// figures, not the sound, are the point.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "graph_ops.h"

namespace qlmlx::benchmodel {
namespace {

constexpr int32_t kBatch = 3;  // condition, without style, without notes
constexpr int32_t kWidth = 512, kHeads = 8, kHeadDim = 64, kMlp = 2048, kLayers = 8, kCache = 250;
constexpr int32_t kDepthWidth = 256, kDepthHeads = 4, kDepthMlp = 1024, kDepthLayers = 2;
constexpr int32_t kLevels = 12, kCodes = 1024, kConditionLength = 141;
constexpr int32_t kStateTokens = kLevels * kCodes + 8;  // code + 6 + 1024 * level
constexpr int32_t kFrameSamples = 1920;

std::mt19937 rng(1234);

array random_f32(Shape shape, float scale)
{
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(shape_size(shape));
    for (float& x : v) x = d(rng);
    return array(v.data(), shape);
}

array filled_f32(Shape shape, float value)
{
    std::vector<float> v(shape_size(shape), value);
    return array(v.data(), shape);
}

template <typename E>
array filled(Shape shape, E value)
{
    std::vector<E> v(shape_size(shape), value);
    return array(v.data(), shape);
}

// Random 4-bit codes with scales that give the rows unit-variance products.
QWeight qweight(Ops& g, int32_t out, int32_t in)
{
    std::vector<uint32_t> packed(size_t(out) * size_t(in / 8));
    for (uint32_t& w : packed) w = uint32_t(rng());
    const float scale = 1.0f / (4.33f * std::sqrt(float(in)));
    return {g.constant(array(packed.data(), Shape{out, in / 8})), g.constant(filled_f32(Shape{out, in / 64}, scale)),
            g.constant(filled_f32(Shape{out, in / 64}, -7.5f * scale))};
}

// A float16 embedding table, as exported models keep them.
T table(Ops& g, int32_t rows, int32_t width)
{
    const array f = random_f32(Shape{rows, width}, 0.05f);
    std::vector<uint16_t> half(f.size());
    const float* p = f.data<float>();
    for (size_t i = 0; i < half.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &p[i], 4);
        // Small normal values only: rebias the exponent, keep the top mantissa bits.
        const uint32_t sign = (bits >> 16) & 0x8000u, exp = (bits >> 23) & 0xff, mant = (bits >> 13) & 0x3ff;
        half[i] = uint16_t(exp < 113 ? sign : sign | ((exp - 112) << 10) | mant);
    }
    return g.constant(array(half.data(), Shape{rows, width}, float16));
}

T sum_of_rows(Ops& g, const T& table_, const T& idx, Shape out)
{
    const T rows = g.astype(g.take_rows(table_, idx), float32);
    return g.reshape(g.sum(rows, int32_t(idx.shape.size()) - 1), out);
}

struct Block {
    T norm1, norm2;
    QWeight qkv, out, up, down;
};

Block block(Ops& g, int32_t width, int32_t mlp)
{
    return {g.constant(filled_f32(Shape{width}, 1.f)),
            g.constant(filled_f32(Shape{width}, 1.f)),
            qweight(g, 3 * width, width),
            qweight(g, width, width),
            qweight(g, mlp, width),
            qweight(g, width, mlp)};
}

// [B, L, H*D] -> [B, H, L, D] and back.
T heads(Ops& g, const T& x, int32_t h)
{
    const Shape s = x.shape;
    return g.transpose(g.reshape(x, {s[0], s[1], h, s[2] / h}), {0, 2, 1, 3});
}
T merge_heads(Ops& g, const T& x)
{
    const Shape s = x.shape;
    return g.reshape(g.transpose(x, {0, 2, 1, 3}), {s[0], s[2], s[1] * s[3]});
}

T mlp(Ops& g, const Block& b, const T& x)
{
    return g.binary("Add", x, g.qmm(g.silu(g.qmm(g.rms_norm(x, b.norm2), b.up)), b.down));
}

struct Cache {
    T k, v;
};

// One temporal layer for the new position: its key and value go into the ring
// at `slot`, and attention sees the positions written so far.
T temporal_layer(Ops& g, const Block& b, const T& x, Cache& cache, const T& position, const T& slot, const T& mask)
{
    const auto qkv = g.split(g.qmm(g.rms_norm(x, b.norm1), b.qkv), {kWidth, 2 * kWidth}, 2);
    const T q = g.rope(heads(g, qkv[0], kHeads), position);
    const T k = g.rope(heads(g, qkv[1], kHeads), position);
    const T v = heads(g, qkv[2], kHeads);
    cache.k = g.node("DynamicSliceUpdate", {cache.k, k, slot}, Ops::State().ints({2}), cache.k.shape, float32);
    cache.v = g.node("DynamicSliceUpdate", {cache.v, v, slot}, Ops::State().ints({2}), cache.v.shape, float32);
    const T o = merge_heads(g, g.attention(q, cache.k, cache.v, &mask));
    return mlp(g, b, g.binary("Add", x, g.qmm(o, b.out)));
}

// One depth layer for the newest position; its keys and values join those of
// the earlier levels of this frame.
T depth_layer(Ops& g, const Block& b, const T& x, Cache& seen, const T& position)
{
    const auto qkv = g.split(g.qmm(g.rms_norm(x, b.norm1), b.qkv), {kDepthWidth, 2 * kDepthWidth}, 2);
    const T q = g.rope(heads(g, qkv[0], kDepthHeads), position);
    const T k = g.rope(heads(g, qkv[1], kDepthHeads), position);
    const T v = heads(g, qkv[2], kDepthHeads);
    seen.k = seen.k.id ? g.concatenate({seen.k, k}, 2) : k;
    seen.v = seen.v.id ? g.concatenate({seen.v, v}, 2) : v;
    const T o = merge_heads(g, g.attention(q, seen.k, seen.v));
    return mlp(g, b, g.binary("Add", x, g.qmm(o, b.out)));
}

// A [1, 1024] row broadcast from a [1] input.
T per_code(Ops& g, const T& scalar) { return g.broadcast(g.reshape(scalar, {1, 1}), {1, kCodes}); }

// Transposed 1-D convolution (stride `s`, kernel `k`, length times s) as MLX
// records it: input dilation, flipped kernel, padding k - 1 - (k - s) / 2.
T conv_transpose(Ops& g, const T& x, int32_t out_channels, int32_t k, int32_t s)
{
    const T w = g.constant(random_f32(Shape{out_channels, k, x.shape[2]}, 1.0f / std::sqrt(float(k * x.shape[2] / s))));
    const int32_t pad = k - 1 - (k - s) / 2;
    const Shape out{x.shape[0], x.shape[1] * s, out_channels};
    return g.unary(
        "Tanh",
        g.node("Convolution", {x, w},
               Ops::State().ints({1}).ints({pad}).ints({pad}).ints({1}).ints({s}).i32(1).boolean(true), out, float32));
}

struct Model {
    testing::GraphBuilder builder;
    SafetensorsMap state;
};

void build(Model& m)
{
    Ops g(m.builder);
    // The nine frame inputs, then the state.
    const T condition = g.input({1, 1, kConditionLength}, int32);
    const T temperature = g.input({1}, float32);
    const T top_k = g.input({1}, int32);
    const T cfg_style = g.input({1}, float32), cfg_notes = g.input({1}, float32), cfg_drums = g.input({1}, float32);
    const T no_style = g.input({1, 1, kConditionLength}, int32);
    const T no_notes = g.input({1, 1, kConditionLength}, int32);
    g.input({1, 0, kLevels}, int32);  // forced tokens: priming only
    const uint32_t key0[2] = {0, 42};
    std::vector<int32_t> first_codes(kLevels);
    for (int32_t j = 0; j < kLevels; ++j) first_codes[size_t(j)] = 6 + kCodes * j;
    m.state["state_0"] = array(key0, Shape{1, 2});
    m.state["state_1"] = array(first_codes.data(), Shape{1, 1, kLevels});
    m.state["state_2"] = filled<int32_t>(Shape{1}, 0);
    const T key = g.input({1, 2}, uint32);
    const T previous = g.input({1, 1, kLevels}, int32);
    const T counter = g.input({1}, int32);
    std::vector<Cache> caches;
    for (int32_t l = 0; l < kLayers; ++l) {
        const Shape s{kBatch, kHeads, kCache, kHeadDim};
        m.state["state_" + std::to_string(3 + 2 * l)] = filled_f32(s, 0.f);
        m.state["state_" + std::to_string(4 + 2 * l)] = filled_f32(s, 0.f);
        const T k = g.input(s, float32);
        caches.push_back({k, g.input(s, float32)});
    }

    // Keys: one to carry on, one per depth step.
    const auto keys = g.split(
        g.node("RandomBits", {g.reshape(key, {2})}, Ops::State().ints({kLevels + 1, 2}).i32(4), Shape{kLevels + 1, 2},
               uint32),
        [] {
            std::vector<int32_t> at;
            for (int32_t i = 1; i <= kLevels; ++i) at.push_back(i);
            return at;
        }(),
        0);

    // Temporal decoder input: the three conditions and the previous codes.
    const T conditions = g.concatenate({condition, no_style, no_notes}, 0);
    const T cond_emb = sum_of_rows(g, table(g, 1040, kWidth), conditions, {kBatch, 1, kWidth});
    const T prev_emb = sum_of_rows(g, table(g, kStateTokens, kWidth), previous, {1, 1, kWidth});
    T x = g.binary("Add", cond_emb, g.broadcast(prev_emb, {kBatch, 1, kWidth}));

    const T cache_len = g.constant(filled<int32_t>(Shape{1}, kCache));
    const T slot = g.binary("Remainder", counter, cache_len);
    const T seen = g.binary("Minimum", g.binary("Add", counter, g.constant(filled<int32_t>(Shape{1}, 1))), cache_len);
    const T positions = g.node("Arange", {}, Ops::State().f64(0).f64(kCache).f64(1), Shape{kCache}, int32);
    const T mask = g.reshape(g.compare("Less", positions, g.broadcast(seen, {kCache})), {1, 1, 1, kCache});
    for (int32_t l = 0; l < kLayers; ++l)
        x = temporal_layer(g, block(g, kWidth, kMlp), x, caches[size_t(l)], counter, slot, mask);
    const T context = g.rms_norm(x, g.constant(filled_f32(Shape{kWidth}, 1.f)));

    // Depth steps, one code per level.
    std::vector<Block> depth;
    for (int32_t l = 0; l < kDepthLayers; ++l) depth.push_back(block(g, kDepthWidth, kDepthMlp));
    const T depth_norm = g.constant(filled_f32(Shape{kDepthWidth}, 1.f));
    const T depth_table = table(g, kLevels * kCodes, kDepthWidth);
    const T gs = per_code(g, cfg_style), gn = per_code(g, cfg_notes);
    const T gd = g.binary("Multiply", per_code(g, cfg_drums), g.constant(filled_f32(Shape{1, kCodes}, 0.05f)));
    const T threshold_index =
        g.reshape(g.binary("Subtract", g.constant(filled<int32_t>(Shape{1}, kCodes)), top_k), {1, 1});
    const T temp = per_code(g, g.binary("Maximum", temperature, g.constant(filled_f32(Shape{1}, 1e-3f))));
    const T neg_inf = g.constant(filled_f32(Shape{1, kCodes}, -INFINITY));
    const T to_unit = g.constant(filled_f32(Shape{1, kCodes}, 0x1p-32f));
    const T tiny = g.constant(filled_f32(Shape{1, kCodes}, 1e-20f));
    const T below_one = g.constant(filled_f32(Shape{1, kCodes}, 1.f - 0x1p-24f));

    T step = g.qmm(context, qweight(g, kDepthWidth, kWidth));
    std::vector<Cache> depth_seen(depth.size());
    std::vector<T> codes;
    for (int32_t j = 0; j < kLevels; ++j) {
        const T position = g.constant(filled<int32_t>(Shape{}, j));
        for (size_t l = 0; l < depth.size(); ++l) step = depth_layer(g, depth[l], step, depth_seen[l], position);
        const T last = g.rms_norm(step, depth_norm);
        const T logits = g.reshape(g.qmm(last, qweight(g, kCodes, kDepthWidth)), {kBatch, kCodes});
        const auto l = g.split(logits, {1, 2}, 0);
        // l0 + gs (l0 - l1) + gn (l0 - l2) + 0.05 gd l0
        T guided = g.binary("Add", l[0], g.binary("Multiply", gs, g.binary("Subtract", l[0], l[1])));
        guided = g.binary("Add", guided, g.binary("Multiply", gn, g.binary("Subtract", l[0], l[2])));
        guided = g.binary("Add", guided, g.binary("Multiply", gd, l[0]));
        const T sorted = g.node("Sort", {guided}, Ops::State().i32(1), guided.shape, float32);
        const T threshold = g.broadcast(
            g.node("GatherAxis", {sorted, threshold_index}, Ops::State().i32(1), Shape{1, 1}, float32), {1, kCodes});
        const T masked = g.node("Select", {g.compare("Less", guided, threshold), neg_inf, guided}, Ops::State(),
                                guided.shape, float32);
        const T scaled = g.binary("Divide", masked, temp);
        const T bits = g.node("RandomBits", {g.reshape(keys[size_t(j) + 1], {2})},
                              Ops::State().ints({1, kCodes}).i32(4), Shape{1, kCodes}, uint32);
        T u = g.binary("Multiply", g.astype(bits, float32), to_unit);
        u = g.binary("Minimum", g.binary("Maximum", u, tiny), below_one);
        const T gumbel = g.unary(
            "Negative", g.node("Log", {g.unary("Negative", g.node("Log", {u}, Ops::State().i32(2), u.shape, float32))},
                               Ops::State().i32(2), u.shape, float32));
        const T code = g.astype(g.argmax(g.binary("Add", scaled, gumbel), 1), int32);
        codes.push_back(code);
        if (j + 1 < kLevels) {
            const T token = g.binary("Add", code, g.constant(filled<int32_t>(Shape{1, 1}, kCodes * j)));
            const T emb = g.astype(g.reshape(g.take_rows(depth_table, token), {1, 1, kDepthWidth}), float32);
            step = g.broadcast(emb, {kBatch, 1, kDepthWidth});
        }
    }
    std::vector<int32_t> level_offsets(first_codes);
    const T new_previous = g.binary("Add", g.reshape(g.concatenate(codes, 1), {1, 1, kLevels}),
                                    g.constant(array(level_offsets.data(), Shape{1, 1, kLevels})));

    // Audio: 15 latent steps of 128 channels, upsampled 128 times.
    const T latent = sum_of_rows(g, table(g, kStateTokens, 128), new_previous, {1, 128});
    T a = g.reshape(g.node("Matmul", {latent, g.constant(random_f32(Shape{128, 15 * 128}, 0.1f))}, Ops::State(),
                           Shape{1, 15 * 128}, float32),
                    {1, 15, 128});
    a = g.unary("Tanh", g.node("Convolution", {a, g.constant(random_f32(Shape{128, 3, 128}, 0.05f))},
                               Ops::State().ints({1}).ints({1}).ints({1}).ints({1}).ints({1}).i32(1).boolean(false),
                               a.shape, float32));
    a = conv_transpose(g, a, 64, 8, 4);
    a = conv_transpose(g, a, 32, 8, 4);
    a = conv_transpose(g, a, 16, 4, 2);
    a = conv_transpose(g, a, 2, 8, 4);
    const T audio = g.reshape(g.transpose(a, {0, 2, 1}), {2 * kFrameSamples});

    g.output(audio);
    g.output(keys[0]);
    g.output(new_previous);
    g.output(g.binary("Add", counter, g.constant(filled<int32_t>(Shape{1}, 1))));
    for (const Cache& c : caches) {
        g.output(c.k);
        g.output(c.v);
    }
}

}  // namespace
}  // namespace qlmlx::benchmodel

int main(int argc, char** argv)
{
    using namespace qlmlx;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_model OUTPUT_FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        benchmodel::Model m;
        benchmodel::build(m);
        write_mlxfn((dir / "bench_model.mlxfn").string(), m.builder.file());
        save_safetensors((dir / "bench_model_state.safetensors").string(), m.state);
        std::printf("wrote %s and %s\n", (dir / "bench_model.mlxfn").c_str(),
                    (dir / "bench_model_state.safetensors").c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_model: %s\n", e.what());
        return 1;
    }
    return 0;
}
