/*
 * Records the graph of a music model with made-up weights, node by node, and returns it with its
 * starting state and its node and parameter counts. A frame's inputs pass through a temporal
 * decoder with a rolling key/value cache, then a depth decoder that samples twelve codes one after
 * another, then a convolutional decoder that turns the codes into stereo audio. Nothing is
 * computed here: loops run while recording, so each pass adds its own nodes. The order of inputs
 * and outputs is the calling convention, because the caller feeds the state outputs back as the
 * next frame's state inputs.
 */
#include "bench_model.h"

#include <random>
#include <string>
#include <vector>

namespace qlmlx::benchmodel {
namespace {

constexpr int32_t kLevels = 12, kCodes = 1024, kConditionLength = 141;
constexpr int32_t kHeadDim = 64, kCache = 250;
constexpr int32_t kGuidanceRows = 3;  // condition, without style, without notes
// Condition tokens: 6 masked, 7 off, 7 + c style code c, a few note states.
constexpr int32_t kConditionVocabulary = 1040;
// Previous-frame tokens: 6 + 1024 * level + code.
constexpr int32_t kFirstCode = 6, kCodeTokens = kLevels * kCodes + kFirstCode;
// The decoder's strides multiply to 8 * 6 * 5 * 2 = 480, so 4 latent steps give the 1920 samples
// per channel below. Change these together.
constexpr int32_t kAudioWidth = 128, kLatentSteps = 4, kLatentChannels = 256;
constexpr int32_t kFrameSamples = 1920;

// Builds the graph of one form; the random sequence depends only on the order
// of the calls, which both forms share.
class Builder {
public:
    Builder(Form form, const Size& size) : g_(builder_, form), size_(size) {}

    Model build();

private:
    struct Attention {
        T norm;
        QWeight q, k, v, out;
    };
    struct TemporalLayer {
        Attention attn;
        T norm;
        QWeight up, down;
    };
    struct DepthLayer {
        Attention attn;
        T norm;
        QWeight gate, up, down;
    };
    struct KeysValues {
        T k, v;
    };

    array random_f32(Shape shape, float scale)
    {
        std::uniform_real_distribution<float> d(-scale, scale);
        std::vector<float> v(shape_size(shape));
        for (float& x : v) x = d(rng_);
        return array(v.data(), shape);
    }
    template <typename E>
    static array filled(Shape shape, E value)
    {
        std::vector<E> v(shape_size(shape), value);
        return array(v.data(), shape);
    }

    // Random 4-bit codes; `gain` scales the product of a row with unit inputs.
    QWeight qweight(int32_t out, int32_t in, float gain = 1.f)
    {
        // Counts the weights themselves, not the scales and biases stored with them.
        parameters_ += size_t(out) * size_t(in);
        std::vector<uint32_t> packed(size_t(out) * size_t(in / 8));
        for (uint32_t& w : packed) w = uint32_t(rng_());
        // Codes run from 0 to 15 and the bias of -7.5 scales centres them on zero. For 1024 inputs
        // and gain 1 the scale is 1 / (4.33 * 32) = 0.0072, so weights lie within about 0.054 of
        // zero and a row's product stays near unit size whatever the width.
        const float scale = gain / (4.33f * std::sqrt(float(in)));
        return {g_.constant(array(packed.data(), Shape{out, in / 8})),
                g_.constant(filled(Shape{out, in / kGroupSize}, scale)),
                g_.constant(filled(Shape{out, in / kGroupSize}, -7.5f * scale))};
    }
    T norm_weight(int32_t width)
    {
        parameters_ += size_t(width);
        return g_.constant(filled(Shape{width}, 1.f));
    }
    T conv_weight(int32_t out, int32_t k, int32_t in, float gain)
    {
        parameters_ += size_t(out) * size_t(k) * size_t(in);
        return g_.constant(random_f32(Shape{out, k, in}, gain / std::sqrt(float(k * in))));
    }
    Attention attention_weights(int32_t width)
    {
        const T norm = norm_weight(width);
        // A braced list is evaluated left to right, so the random draws for q, k, v and out come
        // in a fixed order; plain function arguments would not promise that.
        return {norm, qweight(width, width), qweight(width, width), qweight(width, width), qweight(width, width)};
    }

    // [B, L, H*D] -> [B, H, L, D] and back.
    T heads(const T& x, int32_t h)
    {
        // The last dimension must divide evenly by the number of heads.
        const Shape s = x.shape;
        return g_.transpose(g_.reshape(x, {s[0], s[1], h, s[2] / h}), {0, 2, 1, 3});
    }
    T merge_heads(const T& x)
    {
        const Shape s = x.shape;
        return g_.reshape(g_.transpose(x, {0, 2, 1, 3}), {s[0], s[2], s[1] * s[3]});
    }
    // Embeds `tokens` [..., n] and sums the n embeddings: [..., width].
    T embed_sum(const QWeight& table, const T& tokens)
    {
        const T rows = g_.take_dequantized(table, tokens);
        Shape out = tokens.shape;
        // Each packed 32-bit word holds 32 / kBits weights, which gives the table's width back
        // from its packed shape. Tokens of [3, 1, 141] gather rows of [3, 1, 141, width], and
        // summing axis 2 leaves [3, 1, width].
        out.back() = table.packed.shape[1] * 32 / kBits;
        return g_.reshape(g_.sum(rows, int32_t(tokens.shape.size()) - 1), out);
    }
    T temporal_layer(const TemporalLayer& w, const T& x, KeysValues& cache, const T& counter, const T& slot,
                     const T& mask);
    T depth_layer(const DepthLayer& w, const T& x, KeysValues& seen, const T& position);
    // Samples one code from the three guidance rows of `logits` [3, 1024].
    T sample(const T& logits, const T& key);
    T conv1d(const T& x, const T& w, int32_t pad);
    T conv_transpose1d(const T& x, int32_t out_channels, int32_t k, int32_t s);
    T audio_decoder(const T& tokens);

    // Must be declared before g_, whose constructor receives it, since members are initialised in
    // declaration order.
    testing::GraphBuilder builder_;
    Ops g_;
    Size size_;
    std::mt19937 rng_{1234};
    size_t parameters_ = 0;
    // Sampling inputs, broadcast once for all levels.
    T style_weight_, notes_weight_, drums_weight_, threshold_index_, temperature_;
};

// Normalises before attention and before the MLP, adding each result back to its input. The new
// key and value are written into the cache first, so the frame attends to itself as well as to
// earlier ones. `cache` is left pointing at the updated arrays, which build() later outputs as
// state.
T Builder::temporal_layer(const TemporalLayer& w, const T& x, KeysValues& cache, const T& counter, const T& slot,
                          const T& mask)
{
    const T h = g_.rms_norm(x, w.attn.norm);
    // Rotation uses the ever-growing counter, not the slot, so distances between frames stay right
    // after the cache wraps.
    const T q = g_.rope(heads(g_.qmm(h, w.attn.q), size_.heads), counter);
    const T k = g_.rope(heads(g_.qmm(h, w.attn.k), size_.heads), counter);
    const T v = heads(g_.qmm(h, w.attn.v), size_.heads);
    cache.k = g_.node("DynamicSliceUpdate", {cache.k, k, slot}, Ops::State().ints({2}), cache.k.shape, float32);
    cache.v = g_.node("DynamicSliceUpdate", {cache.v, v, slot}, Ops::State().ints({2}), cache.v.shape, float32);
    const T a = g_.add(x, g_.qmm(merge_heads(g_.attention(q, cache.k, cache.v, &mask)), w.attn.out));
    return g_.add(a, g_.qmm(g_.gelu(g_.qmm(g_.rms_norm(a, w.norm), w.up)), w.down));
}

// Like the temporal layer, but its keys and values grow by one position per level and start empty
// each frame. At level j they hold j + 1 positions, all of them earlier or current, so no mask is
// needed. The MLP is gated: silu(gate) times up.
T Builder::depth_layer(const DepthLayer& w, const T& x, KeysValues& seen, const T& position)
{
    const T h = g_.rms_norm(x, w.attn.norm);
    const T q = g_.rope(heads(g_.qmm(h, w.attn.q), size_.depth_heads), position);
    const T k = g_.rope(heads(g_.qmm(h, w.attn.k), size_.depth_heads), position);
    const T v = heads(g_.qmm(h, w.attn.v), size_.depth_heads);
    // An id that tests false marks the first level, where there is nothing to join to.
    seen.k = seen.k.id ? g_.concatenate({seen.k, k}, 2) : k;
    seen.v = seen.v.id ? g_.concatenate({seen.v, v}, 2) : v;
    const T a = g_.add(x, g_.qmm(merge_heads(g_.attention(q, seen.k, seen.v)), w.attn.out));
    const T m = g_.rms_norm(a, w.norm);
    return g_.add(a, g_.qmm(g_.mul(g_.silu(g_.qmm(m, w.gate)), g_.qmm(m, w.up)), w.down));
}

// Mixes the three rows into one guided row, cuts it to the top k and draws one code from it. With
// style weight 2, l0 = 1.0 and l1 = 0.5, the style term adds 2 * 0.5 and gives 2.0; a weight of
// zero drops its term.
T Builder::sample(const T& logits, const T& key)
{
    // l0 + style (l0 - l1) + notes (l0 - l2) + drums l0
    const auto l = g_.split(logits, {1, 2}, 0);
    T guided = g_.add(l[0], g_.mul(style_weight_, g_.sub(l[0], l[1])));
    guided = g_.add(guided, g_.mul(notes_weight_, g_.sub(l[0], l[2])));
    guided = g_.add(guided, g_.mul(drums_weight_, l[0]));
    // Top-k: everything below the k-th largest value is cut.
    const T sorted = g_.node("Sort", {guided}, Ops::State().i32(1), guided.shape, float32);
    // The sort is ascending, so index 1024 - k holds the k-th largest value: k = 40 reads index
    // 984. The comparison below is strict, so values tied with the threshold stay and more than k
    // may survive.
    const T threshold = g_.node("GatherAxis", {sorted, threshold_index_}, Ops::State().i32(1), Shape{1, 1}, float32);
    const T kept = g_.select(g_.compare("Less", guided, threshold), g_.f32(-INFINITY), guided);
    const T scaled = g_.binary("Divide", kept, temperature_);
    // Gumbel-max: argmax(logits - log(-log(u))).
    const T bits =
        g_.node("RandomBits", {g_.reshape(key, {2})}, Ops::State().ints({1, kCodes}).i32(4), Shape{1, kCodes}, uint32);
    T u = g_.mul(g_.astype(bits, float32), g_.f32(0x1p-32f));
    // Keeps both logarithms finite. Bits of 0 would give log(0), and the largest bits round up to
    // 1.0 in float32, whose log is 0. With these bounds the noise lies between about -3.8 and
    // 16.6, so it can't lift a code cut to -infinity.
    u = g_.binary("Minimum", g_.binary("Maximum", u, g_.f32(1e-20f)), g_.f32(1.f - 0x1p-24f));
    auto log = [&](const T& t) { return g_.node("Log", {t}, Ops::State().i32(2), t.shape, float32); };
    const T gumbel = g_.unary("Negative", log(g_.unary("Negative", log(u))));
    return g_.astype(g_.argmax(g_.add(scaled, gumbel), 1), int32);
}

T Builder::conv1d(const T& x, const T& w, int32_t pad)
{
    // Length is kept when pad is (k - 1) / 2: 1920 + 2 * 3 - 7 + 1 = 1920 for the last
    // convolution.
    const Shape out{x.shape[0], x.shape[1] + 2 * pad - w.shape[1] + 1, w.shape[0]};
    return g_.node("Convolution", {x, w},
                   Ops::State().ints({1}).ints({pad}).ints({pad}).ints({1}).ints({1}).i32(1).boolean(false), out,
                   float32);
}

// A transposed convolution to length times `s`, as MLX records it: input
// dilation `s`, the kernel flipped, padding k - 1 - (k - s) / 2 on each side.
T Builder::conv_transpose1d(const T& x, int32_t out_channels, int32_t k, int32_t s)
{
    // Dilation leaves about one input in `s` nonzero, so the gain of sqrt(s) makes up for the lost
    // energy.
    const T w = conv_weight(out_channels, k, x.shape[2], std::sqrt(float(s)));
    // Needs k - s even and not negative for the length to be exactly s times the input's. For
    // length 4, k = 16 and s = 8, pad is 11 and the output is 25 + 22 - 16 + 1 = 32.
    const int32_t pad = k - 1 - (k - s) / 2;
    const Shape out{x.shape[0], x.shape[1] * s, out_channels};
    return g_.node("Convolution", {x, w},
                   Ops::State().ints({1}).ints({pad}).ints({pad}).ints({1}).ints({s}).i32(1).boolean(true), out,
                   float32);
}

T Builder::audio_decoder(const T& tokens)
{
    const QWeight table = qweight(kLevels * kCodes, kAudioWidth, 2.f);
    // Taking off the 6 leaves 1024 * level + code, a row in that level's own block of the table.
    const T codes = g_.sub(tokens, g_.scalar(kFirstCode, int32));
    const T latent = embed_sum(table, g_.reshape(codes, {1, kLevels}));  // [1, 128]
    T a = g_.reshape(g_.qmm(latent, qweight(kLatentSteps * kLatentChannels, kAudioWidth)),
                     {1, kLatentSteps, kLatentChannels});
    const struct {
        int32_t channels, kernel, stride;
    } ups[] = {{128, 16, 8}, {64, 12, 6}, {32, 5, 5}, {16, 4, 2}};
    // The length goes 4, 32, 192, 960, 1920.
    for (const auto& u : ups) a = g_.silu(conv_transpose1d(a, u.channels, u.kernel, u.stride));
    for (int r = 0; r < 2; ++r) a = g_.add(a, conv1d(g_.silu(a), conv_weight(16, 3, 16, 0.5f), 1));
    a = g_.unary("Tanh", conv1d(a, conv_weight(2, 7, 16, 40.f), 3));
    // Transposing first puts the channels one after the other: 1920 samples of the first, then
    // 1920 of the second, not interleaved.
    return g_.reshape(g_.transpose(a, {0, 2, 1}), {2 * kFrameSamples});
}

Model Builder::build()
{
    Model m;
    // The nine frame inputs, then the state.
    const T condition = g_.input({1, 1, kConditionLength}, int32);
    const T temperature = g_.input({1}, float32);
    const T top_k = g_.input({1}, int32);
    const T cfg_style = g_.input({1}, float32), cfg_notes = g_.input({1}, float32), cfg_drums = g_.input({1}, float32);
    const T no_style = g_.input({1, 1, kConditionLength}, int32);
    const T no_notes = g_.input({1, 1, kConditionLength}, int32);
    // The result isn't used, but the input must be recorded to keep the state starting at argument
    // 9.
    g_.input({1, 0, kLevels}, int32);  // forced tokens: priming only
    const uint32_t key0[2] = {0, 42};
    std::vector<int32_t> first_tokens(kLevels);
    // Code 0 of each level: 6, 1030, 2054 and so on. The same row serves below as the offsets that
    // turn sampled codes into tokens.
    for (int32_t j = 0; j < kLevels; ++j) first_tokens[size_t(j)] = kFirstCode + kCodes * j;
    m.state["state_0"] = array(key0, Shape{1, 2});
    m.state["state_1"] = array(first_tokens.data(), Shape{1, 1, kLevels});
    m.state["state_2"] = filled<int32_t>(Shape{1}, 0);
    const T key = g_.input({1, 2}, uint32);
    const T previous = g_.input({1, 1, kLevels}, int32);
    const T counter = g_.input({1}, int32);
    std::vector<KeysValues> caches;
    for (int32_t l = 0; l < size_.layers; ++l) {
        // The cached heads are kHeadDim wide, so size_.width has to be 64 times size_.heads.
        const Shape s{1, size_.heads, kCache, kHeadDim};
        m.state["state_" + std::to_string(3 + 2 * l)] = filled<float>(s, 0.f);
        m.state["state_" + std::to_string(4 + 2 * l)] = filled<float>(s, 0.f);
        const T k = g_.input(s, float32);
        caches.push_back({k, g_.input(s, float32)});
    }

    // Keys: one to carry on, one per level.
    std::vector<int32_t> key_rows;
    // Splitting at 1 to 12 gives 13 one-row pieces. Row 0 becomes the next frame's key and row j +
    // 1 serves level j, so no key is used twice.
    for (int32_t i = 1; i <= kLevels; ++i) key_rows.push_back(i);
    const auto keys = g_.split(g_.node("RandomBits", {g_.reshape(key, {2})}, Ops::State().ints({kLevels + 1, 2}).i32(4),
                                       Shape{kLevels + 1, 2}, uint32),
                               key_rows, 0);

    // The three guidance conditions, embedded once for both decoders.
    const T conditions = g_.concatenate({condition, no_style, no_notes}, 0);
    const T conditioning = embed_sum(qweight(kConditionVocabulary, size_.width, 0.5f), conditions);  // [3, 1, width]

    // Temporal decoder, one position per frame.
    T x = g_.add(embed_sum(qweight(kCodeTokens, size_.width, 0.5f), previous),
                 g_.slice(conditioning, {0, 0, 0}, {1, 1, size_.width}));
    const T slot = g_.binary("Remainder", counter, g_.scalar(kCache, int32));
    // The 1 added counts the current frame, which is written before attention reads the cache. At
    // counter 3 the slot is 3 and positions 0 to 3 are visible; at counter 300 the slot is 50 and
    // all 250 are, so the zeros of the starting cache are never attended to.
    const T written = g_.binary("Minimum", g_.add(counter, g_.scalar(1, int32)), g_.scalar(kCache, int32));
    const T positions = g_.node("Arange", {}, Ops::State().f64(0).f64(kCache).f64(1), Shape{kCache}, int32);
    const T mask = g_.reshape(g_.compare("Less", positions, written), {1, 1, 1, kCache});
    for (int32_t l = 0; l < size_.layers; ++l) {
        TemporalLayer w;
        w.attn = attention_weights(size_.width);
        w.norm = norm_weight(size_.width);
        w.up = qweight(size_.mlp, size_.width);
        w.down = qweight(size_.width, size_.mlp);
        x = temporal_layer(w, x, caches[size_t(l)], counter, slot, mask);
    }
    const T context = g_.rms_norm(x, norm_weight(size_.width));

    // Depth decoder: one code per level, each level seeing the earlier ones.
    std::vector<DepthLayer> depth(size_.depth_layers);
    // Drawn once, before the level loop, so all levels share these layers, while each level draws
    // its own output head inside the loop.
    for (DepthLayer& w : depth) {
        w.attn = attention_weights(size_.depth_width);
        w.norm = norm_weight(size_.depth_width);
        w.gate = qweight(size_.depth_mlp, size_.depth_width);
        w.up = qweight(size_.depth_mlp, size_.depth_width);
        w.down = qweight(size_.depth_width, size_.depth_mlp);
    }
    const T depth_norm = norm_weight(size_.depth_width);
    const QWeight depth_table = qweight(kLevels * kCodes, size_.depth_width, 0.5f);
    const T guidance = g_.qmm(conditioning, qweight(size_.depth_width, size_.width));  // [3, 1, depth width]
    const T start = g_.qmm(context, qweight(size_.depth_width, size_.width));          // [1, 1, depth width]
    style_weight_ = g_.broadcast(g_.reshape(cfg_style, {1, 1}), {1, kCodes});
    notes_weight_ = g_.broadcast(g_.reshape(cfg_notes, {1, 1}), {1, kCodes});
    drums_weight_ = g_.mul(g_.broadcast(g_.reshape(cfg_drums, {1, 1}), {1, kCodes}), g_.f32(0.05f));
    // top_k has to be from 1 to 1024, since 0 would point one past the last sorted value.
    threshold_index_ = g_.reshape(g_.sub(g_.scalar(kCodes, int32), top_k), {1, 1});
    // The floor avoids dividing by zero. At 0.001 a gap of 0.03 between logits becomes 30, wider
    // than the noise's range, so the largest logit wins.
    temperature_ = g_.broadcast(g_.reshape(g_.binary("Maximum", temperature, g_.f32(1e-3f)), {1, 1}), {1, kCodes});

    std::vector<KeysValues> seen(depth.size());
    std::vector<T> codes;
    T level_input = start;
    for (int32_t j = 0; j < kLevels; ++j) {
        // The one sampled code is shared by all three rows; they differ only by the guidance added
        // here and by what their layers have kept.
        T step = g_.add(g_.broadcast(level_input, {kGuidanceRows, 1, size_.depth_width}), guidance);
        const T position = g_.scalar(j, int32);
        for (size_t l = 0; l < depth.size(); ++l) step = depth_layer(depth[l], step, seen[l], position);
        const QWeight head = qweight(kCodes, size_.depth_width, 4.f);
        const T logits = g_.reshape(g_.qmm(g_.rms_norm(step, depth_norm), head), {kGuidanceRows, kCodes});
        const T code = sample(logits, keys[size_t(j) + 1]);  // [1, 1]
        codes.push_back(code);
        if (j + 1 < kLevels) {
            // No 6 is added, as depth_table has no rows for special tokens: level 2, code 5 is row
            // 2053 here but token 2059 in new_previous.
            const T token = g_.add(code, g_.scalar(kCodes * j, int32));
            level_input = g_.add(g_.take_dequantized(depth_table, token), start);  // [1, 1, depth width]
        }
    }
    const T new_previous = g_.add(g_.reshape(g_.concatenate(codes, 1), {1, 1, kLevels}),
                                  g_.constant(array(first_tokens.data(), Shape{1, 1, kLevels})));

    // Audio comes first, then the state in the order of its inputs: key, tokens, counter, then
    // each layer's keys and values. Swapping any two would feed the wrong state into the next
    // frame.
    g_.output(audio_decoder(new_previous));
    g_.output(g_.reshape(keys[0], {1, 2}));
    g_.output(new_previous);
    g_.output(g_.add(counter, g_.scalar(1, int32)));
    for (const KeysValues& c : caches) {
        g_.output(c.k);
        g_.output(c.v);
    }

    // The streams are set on the returned file, after all recording is done, and its nodes are
    // counted in the same pass.
    m.file = builder_.file();
    // The stream each node was recorded on: MLX's GPU stream or its CPU stream.
    for (TapeEntry& e : m.file.traces[0].tape)
        if (e.is_node) {
            e.stream = {0, g_.form() == Form::Fused ? 1 : 0, 0};
            ++m.nodes;
        }
    m.parameters = parameters_;
    return m;
}

}  // namespace

// A fresh Builder for each call restarts the random sequence from its fixed seed.
Model build(Form form, const Size& size) { return Builder(form, size).build(); }

}  // namespace qlmlx::benchmodel
