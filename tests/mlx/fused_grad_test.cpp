// Attention sinks and the log-sum-exp output, every stored layout of the
// attention node, and the norm gradients, each against a double-precision
// reference written here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "graph_builder.h"
#include "qlmlx/elementwise.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::State;
using testing::values;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Repeatable values within 1.5 of zero. Callers give each operand its own phase, so that swapped
// operands would change the result.
std::vector<float> wave(size_t n, float phase)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(float(i) * 0.7f + phase) * 1.5f;
    return v;
}

// Hq must be a multiple of Hk, because the reference divides one by the other to share key heads.
// Lq and Lk differ by default so that a mix-up of the two lengths shows, and D serves keys and
// values alike.
struct Attention {
    int B = 1, Hq = 4, Hk = 2, Lq = 3, Lk = 5, D = 4;
    enum Mask { None, Additive, Boolean } mask = None;
    bool causal = false, sinks = false;
};

// out [B,Hq,Lq,D] and lse [B,Hq,Lq] of softmax(scale q k^T + mask, sink) v.
void reference(const Attention& a, const std::vector<float>& q, const std::vector<float>& k,
               const std::vector<float>& v, const std::vector<float>& mask, const std::vector<float>& sinks,
               float scale, std::vector<double>& out, std::vector<double>& lse)
{
    out.assign(size_t(a.B * a.Hq * a.Lq * a.D), 0.0);
    lse.assign(size_t(a.B * a.Hq * a.Lq), 0.0);
    for (int b = 0; b < a.B; ++b)
        for (int h = 0; h < a.Hq; ++h)
            for (int i = 0; i < a.Lq; ++i) {
                // Neighbouring query heads share a key head: with Hq 4 and Hk 2, heads 0 and 1
                // read key head 0, and heads 2 and 3 read key head 1.
                const int hk = h / (a.Hq / a.Hk);
                std::vector<double> s(size_t(a.Lk));
                // A sink is one more score in the softmax, so it takes part in the maximum as
                // well. Without it the maximum starts at -inf, which the first finite score
                // replaces.
                double m = a.sinks ? double(sinks[size_t(h)]) : -kInf;
                for (int j = 0; j < a.Lk; ++j) {
                    double dot = 0;
                    for (int d = 0; d < a.D; ++d)
                        dot += double(q[size_t(((b * a.Hq + h) * a.Lq + i) * a.D + d)]) *
                               double(k[size_t(((b * a.Hk + hk) * a.Lk + j) * a.D + d)]);
                    s[size_t(j)] = double(scale) * dot;
                    // The mask is indexed only when there is one, so callers without a mask may
                    // pass an empty vector. Batches and heads share the same rows.
                    const float mv = a.mask == Attention::None ? 0.0f : mask[size_t(i * a.Lk + j)];  // mask [Lq, Lk]
                    if (a.mask == Attention::Additive) s[size_t(j)] += double(mv);
                    // The queries line up with the last keys. With Lq 3 and Lk 5, query 0 sees
                    // keys 0 to 2, query 1 keys 0 to 3 and query 2 all five. A score of -inf
                    // becomes a weight of exactly zero.
                    if ((a.mask == Attention::Boolean && mv == 0.0f) || (a.causal && j > i + a.Lk - a.Lq))
                        s[size_t(j)] = -kInf;
                    m = std::max(m, s[size_t(j)]);
                }
                // The sink has no value vector: it enlarges the denominator and nothing else, so
                // with a sink the key weights sum to less than one.
                double total = a.sinks ? std::exp(double(sinks[size_t(h)]) - m) : 0.0;
                // This turns the scores into unnormalized weights in place and sums them in the
                // same step. Subtracting the maximum keeps the exponentials at or below 1, so
                // large scores cannot overflow.
                for (double& x : s) total += x = std::exp(x - m);
                // Adding the maximum back undoes the shift: two scores of 1000 give m = 1000 and
                // total = 2, so the result is 1000 + log 2, though exp(1000) itself would overflow
                // a double.
                lse[size_t((b * a.Hq + h) * a.Lq + i)] = m + std::log(total);
                for (int d = 0; d < a.D; ++d) {
                    double acc = 0;
                    for (int j = 0; j < a.Lk; ++j)
                        acc += s[size_t(j)] * double(v[size_t(((b * a.Hk + hk) * a.Lk + j) * a.D + d)]);
                    out[size_t(((b * a.Hq + h) * a.Lq + i) * a.D + d)] = acc / total;
                }
            }
}

// The tolerance is absolute near zero and grows with the expected value: at tol 1e-5 a wanted 0
// allows 1e-5 and a wanted 3 allows 4e-5. A failed ASSERT leaves this helper but not the test that
// called it, so later checks still run.
void expect_near(const std::vector<float>& got, const std::vector<double>& want, double tol)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tol * (1 + std::abs(want[i]))) << "element " << i;
}

TEST(FusedAttention, SinksAndLogSumExpMatchTheReference)
{
    const Attention base;
    // Three mask kinds with and without sinks give six cases; the seventh joins the causal rule
    // with sinks and has no mask array.
    std::vector<Attention> cases;
    for (auto mask : {Attention::None, Attention::Additive, Attention::Boolean})
        for (bool sinks : {false, true}) {
            Attention a = base;
            a.mask = mask;
            a.sinks = sinks;
            cases.push_back(a);
        }
    Attention causal = base;
    causal.causal = causal.sinks = true;
    cases.push_back(causal);
    const float scale = 0.5f;
    int n = 0;
    for (const Attention& a : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        const Shape qs{a.B, a.Hq, a.Lq, a.D}, ks{a.B, a.Hk, a.Lk, a.D}, ms{a.Lq, a.Lk}, ss{a.Hq};
        const auto q = wave(shape_size(qs), 0.1f), k = wave(shape_size(ks), 1.3f), v = wave(shape_size(ks), 2.9f);
        std::vector<float> mask = wave(shape_size(ms), 0.4f), sinks = wave(size_t(a.Hq), 3.3f);
        // Zeros fall at flat positions 1, 4, 7, 10 and 13 of the 3 by 5 mask, hiding keys 1 and 4,
        // then 2, then 0 and 3. Every query keeps some keys, and the rows differ, so a transposed
        // or shifted mask would show.
        if (a.mask == Attention::Boolean)
            for (size_t i = 0; i < mask.size(); ++i) mask[i] = i % 3 == 1 ? 0.0f : 1.0f;
        GraphBuilder g;
        // The node takes its inputs by position: queries, keys, values, then the mask if present,
        // then the sinks. The argument list must grow in the same order as the graph inputs.
        std::vector<uint64_t> ins{g.input(qs, float32), g.input(ks, float32), g.input(ks, float32)};
        Args args{array(q.data(), qs), array(k.data(), ks), array(v.data(), ks)};
        if (a.mask != Attention::None) {
            // The graph carries the mask broadcast to [B, Hq, Lq, Lk].
            const Dtype md = a.mask == Attention::Boolean ? bool_ : float32;
            const uint64_t m = g.input(ms, md);
            ins.push_back(
                g.node("Broadcast", {m}, State().ints({a.B, a.Hq, a.Lq, a.Lk}), Shape{a.B, a.Hq, a.Lq, a.Lk}, md));
            // The cast makes 0.0 false and 1.0 true for a boolean mask, while the reference goes
            // on reading the same floats.
            args.push_back(astype(array(mask.data(), ms), md));
        }
        if (a.sinks) {
            ins.push_back(g.input(ss, float32));
            args.push_back(array(sinks.data(), ss));
        }
        // After the scale come the causal, sinks and log-sum-exp flags, then force_fused. The
        // third flag is what gives the node its second output, one value per query with a trailing
        // axis of 1.
        const auto outs = g.node("ScaledDotProductAttention", ins,
                                 State().f32(scale).boolean(a.causal).boolean(a.sinks).boolean(true).boolean(false),
                                 {qs, Shape{a.B, a.Hq, a.Lq, 1}}, {float32, float32});
        g.output(outs[0]);
        g.output(outs[1]);
        const auto res = g.build("sdpa_lse" + std::to_string(n++))(args);
        std::vector<double> want_out, want_lse;
        reference(a, q, k, v, mask, sinks, scale, want_out, want_lse);
        expect_near(values<float>(res[0]), want_out, 1e-5);
        // The value comparison sees a flat list and would accept any shape with the right count,
        // so the trailing axis is checked here.
        EXPECT_EQ(res[1].shape(), (Shape{a.B, a.Hq, a.Lq, 1}));
        expect_near(values<float>(res[1]), want_lse, 1e-5);
    }
}

// A sinks array that does not give one value per query head is refused rather than read past its end.
TEST(FusedAttention, SinksOfTheWrongSizeAreRefused)
{
    // Three sinks for four query heads is neither one per head nor a single shared value.
    const Shape qs{1, 4, 2, 4}, ks{1, 2, 3, 4}, ss{3};
    GraphBuilder g;
    const uint64_t q = g.input(qs, float32), k = g.input(ks, float32), v = g.input(ks, float32),
                   s = g.input(ss, float32);
    g.output(g.node("ScaledDotProductAttention", {q, k, v, s},
                    State().f32(0.5f).boolean(false).boolean(true).boolean(false).boolean(false), qs, float32));
    // Building stays outside the try block: the graph itself must be accepted, and the error is
    // expected from the call.
    const auto fn = g.build("sdpa_bad_sinks");
    try {
        fn(Args{array::empty(qs, float32), array::empty(ks, float32), array::empty(ks, float32),
                array::empty(ss, float32)});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message is matched so that a runtime_error raised for some other reason does not
        // pass for this refusal.
        EXPECT_NE(std::string(e.what()).find("sinks need one value per query head"), std::string::npos) << e.what();
    }
}

// The node's state grew over MLX versions: (scale), + causal, + sinks and
// log-sum-exp flags, + force_fused. Each layout must read as the same attention.
TEST(FusedAttention, EveryStoredLayoutReadsTheSameNode)
{
    struct Layout {
        const char* version;
        State state;
        bool causal;
    };
    // The first layout has no causal flag and must act as non-causal. The others set it, so a
    // reader that drops the flag changes what queries 0 and 1 see. The remaining flags stay false,
    // leaving a single output.
    const Layout layouts[] = {
        {"0.23.0", State().f32(0.5f), false},
        {"0.27.0", State().f32(0.5f).boolean(true), true},
        {"0.30.0", State().f32(0.5f).boolean(true).boolean(false).boolean(false), true},
        {"0.32.2", State().f32(0.5f).boolean(true).boolean(false).boolean(false).boolean(false), true},
    };
    Attention a;
    const Shape qs{a.B, a.Hq, a.Lq, a.D}, ks{a.B, a.Hk, a.Lk, a.D};
    const auto q = wave(shape_size(qs), 0.1f), k = wave(shape_size(ks), 1.3f), v = wave(shape_size(ks), 2.9f);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.version);
        // The builder gets the version that the state's layout belongs to, so the two must be
        // changed together.
        GraphBuilder g(l.version);
        const uint64_t qi = g.input(qs, float32), ki = g.input(ks, float32), vi = g.input(ks, float32);
        g.output(g.node("ScaledDotProductAttention", {qi, ki, vi}, l.state, qs, float32));
        const auto res = g.build(std::string("sdpa_layout_") +
                                 l.version)(Args{array(q.data(), qs), array(k.data(), ks), array(v.data(), ks)});
        a.causal = l.causal;
        std::vector<double> want_out, want_lse;
        // The empty vectors stand for no mask and no sinks, and the reference does not index them
        // in this setup. It fills want_lse too, but the node has no such output to compare.
        reference(a, q, k, v, {}, {}, 0.5f, want_out, want_lse);
        expect_near(values<float>(res[0]), want_out, 1e-5);
    }
}

// y = norm(x) * w + b per row of the last axis, in double.
std::vector<double> norm_forward(bool layer, const std::vector<double>& x, const std::vector<double>& w,
                                 const std::vector<double>& b, int rows, int d, double eps)
{
    std::vector<double> y(x.size());
    for (int r = 0; r < rows; ++r) {
        // For RMSNorm the mean stays 0, so the sum below is of plain squares; for LayerNorm the
        // same expression gives the variance.
        double mean = 0, ss = 0;
        if (layer) {
            for (int i = 0; i < d; ++i) mean += x[size_t(r * d + i)];
            mean /= d;
        }
        for (int i = 0; i < d; ++i) ss += (x[size_t(r * d + i)] - mean) * (x[size_t(r * d + i)] - mean);
        // With eps inside the root, a row with no spread still has a finite factor: at eps 1e-5 it
        // is about 316.
        const double inv = 1 / std::sqrt(ss / d + eps);
        for (int i = 0; i < d; ++i) {
            // A single weight or bias applies to the whole row, and an empty bias counts as 0.
            const double wi = w.size() == 1 ? w[0] : w[size_t(i)], bi = b.empty()       ? 0
                                                                        : b.size() == 1 ? b[0]
                                                                                        : b[size_t(i)];
            y[size_t(r * d + i)] = (x[size_t(r * d + i)] - mean) * inv * wi + bi;
        }
    }
    return y;
}

// Central differences of sum(g * y) with respect to each element of `p`.
std::vector<double> numeric_gradient(std::vector<double>& p, const std::function<double()>& loss)
{
    // The loss must read the very vector passed as `p`, since elements are nudged in place and the
    // loss takes no arguments. The nudge goes both ways so that the error shrinks with the square
    // of h.
    std::vector<double> grad(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        const double keep = p[i], h = 1e-5;
        p[i] = keep + h;
        const double up = loss();
        p[i] = keep - h;
        grad[i] = (up - loss()) / (2 * h);
        // The saved value is put back rather than h added again, so rounding cannot drift and the
        // next element starts from the original point.
        p[i] = keep;
    }
    return grad;
}

// Each batch turns by its own offset plus the position along axis -2, in
// both pair layouts, and features past `dims` pass through.
TEST(FusedRope, PerBatchOffsetsMatchTheReference)
{
    // Ten features with dims of 8 leave the last two unrotated, and B, H and L all differ so that
    // a confused axis shows.
    const int B = 2, H = 3, L = 4, D = 10, dims = 8;
    const float base = 10000.0f, scale = 0.5f;
    const std::vector<float> x = wave(size_t(B * H * L * D), 0.3f);
    // The offsets are far apart, so using one batch's offset for both would miss the reference.
    const std::vector<int32_t> offsets{7, 250};
    for (bool traditional : {false, true}) {
        GraphBuilder g;
        const uint64_t xi = g.input({B, H, L, D}, float32), oi = g.input({B}, int32);
        g.output(g.node("RoPE", {xi, oi}, State().i32(dims).boolean(traditional).f32(base).f32(scale).boolean(true),
                        {B, H, L, D}, float32));
        const auto got = values<float>(g.build(traditional ? "rope-traditional" : "rope")(
            Args{array(x.data(), {B, H, L, D}), array(offsets.data(), {B})})[0]);
        for (int b = 0; b < B; ++b)
            for (int h = 0; h < H; ++h)
                for (int l = 0; l < L; ++l) {
                    const size_t row = size_t(((b * H + h) * L + l) * D);
                    for (int i = 0; i < dims / 2; ++i) {
                        // For batch 1, position 2 and pair 1 the angle is (250 + 2) * 0.5 *
                        // 10000^(-1/4) = 126 * 0.1 = 12.6 radians. The scale multiplies the offset
                        // and the position together.
                        const double theta = double(offsets[size_t(b)] + l) * double(scale) *
                                             std::pow(double(base), -double(i) / (dims / 2));
                        // Traditional pairs are neighbours and the others lie half of dims apart:
                        // pair 1 is features 2 and 3, or features 1 and 5.
                        const size_t i1 = row + size_t(traditional ? 2 * i : i),
                                     i2 = row + size_t(traditional ? 2 * i + 1 : i + dims / 2);
                        const double a = double(x[i1]), c = double(x[i2]);
                        EXPECT_NEAR(got[i1], a * std::cos(theta) - c * std::sin(theta), 1e-5) << b << h << l << i;
                        EXPECT_NEAR(got[i2], a * std::sin(theta) + c * std::cos(theta), 1e-5) << b << h << l << i;
                    }
                    // Features that are not rotated must come through exactly, hence no tolerance.
                    for (int i = dims; i < D; ++i) EXPECT_EQ(got[row + size_t(i)], x[row + size_t(i)]);
                }
    }
}

TEST(FusedNormGradients, MatchNumericGradients)
{
    struct Case {
        const char* primitive;
        bool layer;
        Shape w_shape, b_shape;  // b_shape empty for RMSNorm; a {} shape is a scalar placeholder
        bool has_bias;
    };
    const int rows = 3, d = 6;
    // Each norm runs with a full weight vector and with a scalar one. In the scalar case the
    // expected gradient is one number, gathered over all rows and features.
    const Case cases[] = {
        {"RMSNormVJP", false, {d}, {}, false},
        {"RMSNormVJP", false, {}, {}, false},
        {"LayerNormVJP", true, {d}, {d}, true},
        {"LayerNormVJP", true, {}, {}, true},
    };
    const double eps = 1e-5;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.primitive) + " case " + std::to_string(n));
        const Shape xs{rows, d};
        const auto xf = wave(rows * d, 0.3f), gf = wave(rows * d, 2.2f);
        auto wf = wave(shape_size(c.w_shape), 1.1f), bf = wave(shape_size(c.b_shape), 0.7f);
        GraphBuilder g;
        // The inputs are x, the weight, the bias if there is one, and last the gradient of the
        // output. The results follow the same order without that last one, each shaped like the
        // input it belongs to.
        std::vector<uint64_t> ins{g.input(xs, float32), g.input(c.w_shape, float32)};
        Args args{array(xf.data(), xs), array(wf.data(), c.w_shape)};
        std::vector<Shape> outs{xs, c.w_shape};
        if (c.has_bias) {
            ins.push_back(g.input(c.b_shape, float32));
            args.push_back(array(bf.data(), c.b_shape));
            outs.push_back(c.b_shape);
        }
        ins.push_back(g.input(xs, float32));
        args.push_back(array(gf.data(), xs));
        for (uint64_t id :
             g.node(c.primitive, ins, State().f32(float(eps)), outs, std::vector<Dtype>(outs.size(), float32)))
            g.output(id);
        const auto res = g.build("norm_vjp" + std::to_string(n++))(args);

        // The reference works in double because a step of 1e-5 on floats would drown the
        // difference in rounding error.
        std::vector<double> x(xf.begin(), xf.end()), w(wf.begin(), wf.end()), b(bf.begin(), bf.end()),
            gv(gf.begin(), gf.end());
        // An empty shape still holds one element, so bf has a value even for RMSNorm; clearing it
        // makes norm_forward use a bias of 0.
        if (!c.has_bias) b.clear();
        // The capture is by reference, so numeric_gradient's changes to x, w or b reach the loss.
        // As it restores each element, the three gradients are taken at the same point.
        auto loss = [&] {
            const auto y = norm_forward(c.layer, x, w, b, rows, d, eps);
            double s = 0;
            for (size_t i = 0; i < y.size(); ++i) s += gv[i] * y[i];
            return s;
        };
        expect_near(values<float>(res[0]), numeric_gradient(x, loss), 1e-4);
        EXPECT_EQ(res[1].shape(), c.w_shape);
        expect_near(values<float>(res[1]), numeric_gradient(w, loss), 1e-4);
        if (c.has_bias) expect_near(values<float>(res[2]), numeric_gradient(b, loss), 1e-4);
    }
}

// Zero-size operands give empty results, and no keys leave zero outputs with
// a log-sum-exp of -inf.
TEST(FusedAttention, EmptyOperands)
{
    struct Case {
        int Lq, Lk;
    };
    // With no queries both outputs have no elements, so the shape check carries that case. With no
    // keys there are 24 output values and 6 log-sum-exps. The expected values are written out
    // because the reference would divide 0 by 0.
    for (const Case& c : {Case{0, 5}, Case{3, 0}}) {
        SCOPED_TRACE(std::to_string(c.Lq) + " queries, " + std::to_string(c.Lk) + " keys");
        const Shape qs{1, 2, c.Lq, 4}, ks{1, 2, c.Lk, 4};
        GraphBuilder g;
        const uint64_t q = g.input(qs, float32), k = g.input(ks, float32), v = g.input(ks, float32);
        const auto outs = g.node("ScaledDotProductAttention", {q, k, v},
                                 State().f32(0.5f).boolean(false).boolean(false).boolean(true).boolean(false),
                                 {qs, Shape{1, 2, c.Lq, 1}}, {float32, float32});
        g.output(outs[0]);
        g.output(outs[1]);
        const auto res = g.build("sdpa_empty" + std::to_string(c.Lq))(
            Args{array::empty(qs, float32), array::empty(ks, float32), array::empty(ks, float32)});
        EXPECT_EQ(res[0].shape(), qs);
        for (float x : values<float>(res[0])) EXPECT_EQ(x, 0.0f);
        for (float x : values<float>(res[1])) EXPECT_EQ(x, -std::numeric_limits<float>::infinity());
    }
    // With zero rows the gradient of x is empty, but the weight still has 8 elements. Their
    // gradient is a sum over no rows, so it must be written as zeros.
    GraphBuilder g;
    const uint64_t x = g.input({0, 8}, float32), w = g.input({8}, float32), gr = g.input({0, 8}, float32);
    for (uint64_t id : g.node("RMSNormVJP", {x, w, gr}, State().f32(1e-5f), {{0, 8}, {8}}, {float32, float32}))
        g.output(id);
    const std::vector<float> ones(8, 1.0f);
    const auto res = g.build("norm_vjp_empty")(
        Args{array::empty({0, 8}, float32), array(ones.data(), {8}), array::empty({0, 8}, float32)});
    EXPECT_EQ(res[0].shape(), (Shape{0, 8}));
    EXPECT_EQ(values<float>(res[1]), std::vector<float>(8, 0.0f));
}

}  // namespace
}  // namespace qlmlx
