#include "composition_match.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "kernels.h"

namespace qlmlx::detail {
namespace {

// What the matcher knows of each value slot before any node is replaced.
class GraphView {
public:
    explicit GraphView(const TracePlan& plan) : plan_(plan), values_(size_t(plan.slot_count))
    {
        const Trace& trace = *plan.trace;
        for (size_t i = 0; i < plan.input_slots.size(); ++i)
            values_[size_t(plan.input_slots[i])] = {trace.input_sigs[i].shape, trace.input_sigs[i].dtype};
        for (const auto& [s, c] : plan.constants) values_[size_t(s)] = {c.shape(), c.dtype(), -1, &c};
        for (size_t n = 0; n < plan.nodes.size(); ++n) {
            const TapeEntry& e = *plan.nodes[n].entry;
            for (size_t k = 0; k < plan.nodes[n].out.size(); ++k)
                values_[size_t(plan.nodes[n].out[k])] = {e.output_shapes[k], e.output_dtypes[k], int(n)};
        }
        for (const ExecNode& node : plan.nodes)
            for (int s : node.in) ++values_[size_t(s)].readers;
        for (int s : plan.output_slots) ++values_[size_t(s)].readers;
    }

    const Shape& shape(int slot) const { return values_[size_t(slot)].shape; }
    Dtype dtype(int slot) const { return values_[size_t(slot)].dtype; }
    bool is_f32(int slot, const Shape& s) const { return dtype(slot) == float32 && shape(slot) == s; }

    // The single-output node named `name` that computes `slot`, with `inputs` operands.
    const ExecNode* node(int slot, const char* name, size_t inputs) const
    {
        const int n = values_[size_t(slot)].producer;
        if (n < 0) return nullptr;
        const ExecNode& node = plan_.nodes[size_t(n)];
        if (node.fused || node.entry->name != name || node.in.size() != inputs || node.out.size() != 1) return nullptr;
        return &node;
    }
    int producer(int slot) const { return values_[size_t(slot)].producer; }
    // The single-output node that computes `slot`, whatever it is.
    const ExecNode* producer_node(int slot) const
    {
        const int n = values_[size_t(slot)].producer;
        if (n < 0) return nullptr;
        const ExecNode& node = plan_.nodes[size_t(n)];
        return node.fused || node.out.size() != 1 ? nullptr : &node;
    }
    // Operand lists that name `slot`, the trace's outputs counted as one more.
    int readers(int slot) const { return values_[size_t(slot)].readers; }

    // The value `slot` broadcasts to `to`: its Broadcast node's operand, or the
    // slot itself when it already has that shape.
    std::optional<int> unbroadcast(int slot, const Shape& to) const
    {
        if (shape(slot) != to) return std::nullopt;
        const ExecNode* b = node(slot, "Broadcast", 1);
        return b ? b->in[0] : slot;
    }

    // The one value of a scalar constant of type E (float32 or uint32) broadcast to `to`.
    template <typename E = float>
    std::optional<E> scalar(int slot, const Shape& to) const
    {
        static_assert(std::is_same_v<E, float> || std::is_same_v<E, uint32_t>);
        const std::optional<int> source = unbroadcast(slot, to);
        if (!source) return std::nullopt;
        const array* c = values_[size_t(*source)].constant;
        if (!c || c->size() != 1 || c->dtype() != (std::is_same_v<E, float> ? float32 : uint32)) return std::nullopt;
        return *static_cast<const E*>(c->raw());
    }

    // Whether `slot` is Arange(start, stop, step) of float32 values, `count` long.
    bool is_arange(int slot, double start, double stop, double step, int32_t count) const
    {
        const ExecNode* a = node(slot, "Arange", 0);
        if (!a || !is_f32(slot, Shape{count})) return false;
        const auto& at = a->entry->attrs;
        return at.size() == 3 && at[0].f == start && at[1].f == stop && at[2].f == step;
    }

private:
    struct Value {
        Shape shape;
        Dtype dtype = Dtype::Float32;
        int producer = -1;
        const array* constant = nullptr;
        int readers = 0;
    };
    const TracePlan& plan_;
    std::vector<Value> values_;
};

// A recognised chain: the fused node's operands and parameters.
struct Match {
    const char* name = nullptr;
    std::vector<int> operands;
    std::vector<Attr> attrs;
    // The kernel, where it is not the one registered under `name`.
    Kernel kernel = nullptr;
};

Attr number(double f)
{
    Attr a;
    a.f = f;
    return a;
}
Attr flag(int64_t i)
{
    Attr a;
    a.i = i;
    return a;
}

// Calls `f(a, b)` with a node's two operands in both orders, for commutative
// operations; the first order that matches wins.
template <typename F>
auto either_order(const ExecNode& n, F&& f) -> decltype(f(0, 0))
{
    if (auto r = f(n.in[0], n.in[1])) return r;
    return f(n.in[1], n.in[0]);
}

bool keeps_last_axis_sum(const ExecNode& reduce, size_t ndim)
{
    const auto& at = reduce.entry->attrs;
    return at.size() == 2 && at[0].i == 2 && at[1].v == std::vector<int64_t>{int64_t(ndim) - 1};
}

// x * rsqrt(sum(x^2, -1) / d + eps) * weight, all float32:
// Square, Reduce(sum, last axis), Multiply by 1/d, Add eps, Sqrt(reciprocal),
// Broadcast, Multiply, Multiply by the broadcast weight [d].
std::optional<Match> match_rms_norm(const GraphView& g, const ExecNode& root)
{
    const int out = root.out[0];
    const Shape shape = g.shape(out);
    if (shape.empty() || !g.is_f32(out, shape)) return std::nullopt;
    const int32_t d = shape.back();
    Shape row = shape;
    row.back() = 1;
    return either_order(root, [&](int normed, int weighted) -> std::optional<Match> {
        const std::optional<int> w = g.unbroadcast(weighted, shape);
        const ExecNode* scaled = g.node(normed, "Multiply", 2);
        if (!w || !scaled || !g.is_f32(*w, Shape{d})) return std::nullopt;
        return either_order(*scaled, [&](int x, int inv_b) -> std::optional<Match> {
            const std::optional<int> inv = g.unbroadcast(inv_b, shape);
            if (!g.is_f32(x, shape) || !inv || !g.is_f32(*inv, row)) return std::nullopt;
            const ExecNode* rsqrt = g.node(*inv, "Sqrt", 1);
            if (!rsqrt || rsqrt->entry->attrs.empty() || rsqrt->entry->attrs[0].i != 1) return std::nullopt;
            const ExecNode* shifted = g.node(rsqrt->in[0], "Add", 2);
            if (!shifted || !g.is_f32(rsqrt->in[0], row)) return std::nullopt;
            return either_order(*shifted, [&](int mean_slot, int eps_slot) -> std::optional<Match> {
                const std::optional<float> eps = g.scalar(eps_slot, row);
                const ExecNode* mean = g.node(mean_slot, "Multiply", 2);
                if (!eps || !mean || !g.is_f32(mean_slot, row)) return std::nullopt;
                return either_order(*mean, [&](int sum_slot, int n_slot) -> std::optional<Match> {
                    const std::optional<float> inv_n = g.scalar(n_slot, row);
                    const ExecNode* sum = g.node(sum_slot, "Reduce", 1);
                    if (!inv_n || *inv_n != 1.0f / float(d) || !sum || !g.is_f32(sum_slot, row) ||
                        !keeps_last_axis_sum(*sum, shape.size()))
                        return std::nullopt;
                    const ExecNode* square = g.node(sum->in[0], "Square", 1);
                    if (!square || square->in[0] != x || !g.is_f32(sum->in[0], shape)) return std::nullopt;
                    return Match{"RMSNorm", {x, *w}, {number(double(*eps))}};
                });
            });
        });
    });
}

// The angle table [positions, half] of a rotation, as MLX's CPU stream writes it:
// theta = ((arange(L) + float(offset)) * scale)[:, None] * exp(arange(0, -half, -1) * step)[None, :].
struct Angles {
    int offset = -1;
    float scale = 0, step = 0;
};
std::optional<Angles> match_angles(const GraphView& g, int theta, int32_t length, int32_t half)
{
    const Shape table{length, half};
    const ExecNode* product = g.node(theta, "Multiply", 2);
    if (!product || !g.is_f32(theta, table)) return std::nullopt;
    return either_order(*product, [&](int positions_b, int freqs_b) -> std::optional<Angles> {
        const std::optional<int> column = g.unbroadcast(positions_b, table);
        const std::optional<int> freqs = g.unbroadcast(freqs_b, table);
        if (!column || !freqs || !g.is_f32(*freqs, Shape{half}) || !g.is_f32(*column, Shape{length, 1}))
            return std::nullopt;
        const ExecNode* expand = g.node(*column, "ExpandDims", 1);
        const ExecNode* exp = g.node(*freqs, "Exp", 1);
        if (!expand || expand->entry->attrs.empty() || expand->entry->attrs[0].v != std::vector<int64_t>{1} || !exp)
            return std::nullopt;
        const ExecNode* exponent = g.node(exp->in[0], "Multiply", 2);
        const ExecNode* scaled = g.node(expand->in[0], "Multiply", 2);
        if (!exponent || !scaled || !g.is_f32(exp->in[0], Shape{half}) || !g.is_f32(expand->in[0], Shape{length}))
            return std::nullopt;
        Angles angles;
        const bool freqs_ok = bool(either_order(*exponent, [&](int range, int step) -> std::optional<float> {
            const std::optional<float> s = g.scalar(step, Shape{half});
            if (!s || !g.is_arange(range, 0, -half, -1, half)) return std::nullopt;
            return angles.step = *s;
        }));
        const bool positions_ok =
            freqs_ok && bool(either_order(*scaled, [&](int shifted, int scale) -> std::optional<int> {
                const std::optional<float> s = g.scalar(scale, Shape{length});
                const ExecNode* add = g.node(shifted, "Add", 2);
                if (!s || !add || !g.is_f32(shifted, Shape{length})) return std::nullopt;
                angles.scale = *s;
                return either_order(*add, [&](int range, int offset_b) -> std::optional<int> {
                    const std::optional<int> as_float = g.unbroadcast(offset_b, Shape{length});
                    if (!as_float || !g.is_arange(range, 0, length, 1, length)) return std::nullopt;
                    const ExecNode* cast = g.node(*as_float, "AsType", 1);
                    if (!cast || g.dtype(*as_float) != float32 || g.shape(*as_float).size() > 1) return std::nullopt;
                    const int offset = cast->in[0];
                    if (g.dtype(offset) != int32 || shape_size(g.shape(offset)) != 1 ||
                        g.shape(offset) != g.shape(*as_float))
                        return std::nullopt;
                    return angles.offset = offset;
                });
            }));
        return positions_ok ? std::optional(angles) : std::nullopt;
    });
}

// The two halves of the last axis of x rotated by the angle table, not
// interleaved, over the whole last axis, float32:
// concatenate([x1 * cos - x2 * sin, x1 * sin + x2 * cos], -1).
std::optional<Match> match_rope(const GraphView& g, const ExecNode& root)
{
    const int out = root.out[0];
    const Shape shape = g.shape(out);
    const auto& at = root.entry->attrs;
    if (shape.size() < 2 || !g.is_f32(out, shape) || at.size() != 1 || at[0].i != int64_t(shape.size()) - 1)
        return std::nullopt;
    const int32_t dims = shape.back(), length = shape[shape.size() - 2], half = dims / 2;
    if (dims % 2 || half == 0) return std::nullopt;
    Shape half_shape = shape;
    half_shape.back() = half;
    // The half of x a Slice takes: 0 the first, 1 the second.
    auto half_of = [&](int slot, int& x) -> int {
        const ExecNode* s = g.node(slot, "Slice", 1);
        if (!s || !g.is_f32(slot, half_shape) || !g.is_f32(s->in[0], shape)) return -1;
        const auto& sa = s->entry->attrs;
        const std::vector<int64_t> ones(shape.size(), 1);
        if (sa.size() != 3 || sa[2].v != ones) return -1;
        std::vector<int64_t> start(shape.size(), 0), stop(shape.begin(), shape.end());
        for (int which = 0; which < 2; ++which) {
            start.back() = which * half;
            stop.back() = (which + 1) * half;
            if (sa[0].v == start && sa[1].v == stop) {
                x = s->in[0];
                return which;
            }
        }
        return -1;
    };
    // a * b where a is the given half of x and b a broadcast table.
    struct Term {
        int x = -1, table = -1;
    };
    auto term = [&](int slot, int which) -> std::optional<Term> {
        const ExecNode* m = g.node(slot, "Multiply", 2);
        if (!m || !g.is_f32(slot, half_shape)) return std::nullopt;
        return either_order(*m, [&](int a, int b) -> std::optional<Term> {
            Term t;
            const std::optional<int> table = g.unbroadcast(b, half_shape);
            if (half_of(a, t.x) != which || !table) return std::nullopt;
            t.table = *table;
            return t;
        });
    };
    const ExecNode* first = g.node(root.in[0], "Subtract", 2);
    const ExecNode* second = g.node(root.in[1], "Add", 2);
    if (!first || !second) return std::nullopt;
    const std::optional<Term> x1_cos = term(first->in[0], 0), x2_sin = term(first->in[1], 1);
    if (!x1_cos || !x2_sin || x1_cos->x != x2_sin->x) return std::nullopt;
    const bool rest = bool(either_order(*second, [&](int a, int b) -> std::optional<bool> {
        const std::optional<Term> x1_sin = term(a, 0), x2_cos = term(b, 1);
        if (!x1_sin || !x2_cos || x1_sin->table != x2_sin->table || x2_cos->table != x1_cos->table ||
            x1_sin->x != x1_cos->x || x2_cos->x != x1_cos->x)
            return std::nullopt;
        return true;
    }));
    if (!rest) return std::nullopt;
    const ExecNode* cos = g.node(x1_cos->table, "Cos", 1);
    const ExecNode* sin = g.node(x2_sin->table, "Sin", 1);
    if (!cos || !sin || cos->in[0] != sin->in[0]) return std::nullopt;
    const std::optional<Angles> angles = match_angles(g, cos->in[0], length, half);
    if (!angles) return std::nullopt;
    // exp(-i * step) = base^(-i / half)
    const double base = std::exp(double(angles->step) * double(half));
    return Match{
        "RoPE",
        {x1_cos->x, angles->offset},
        {flag(dims), flag(0), number(base), number(double(angles->scale)), flag(1), number(double(angles->step))}};
}

// softmax(scale * q @ k^T, masked) @ v over [B, H, L, D] float32 with as many
// key heads as query heads: Multiply by the scale, Transpose(0, 1, 3, 2),
// Matmul, then a Select of a boolean mask against a fill score or an Add of an
// additive mask (or neither), Softmax(precise), Matmul.
std::optional<Match> match_attention(const GraphView& g, const ExecNode& root)
{
    const int out = root.out[0];
    const Shape out_shape = g.shape(out);
    if (out_shape.size() != 4 || g.dtype(out) != float32) return std::nullopt;
    const int v = root.in[1];
    const ExecNode* softmax = g.node(root.in[0], "Softmax", 1);
    if (!softmax || softmax->entry->attrs.empty() || softmax->entry->attrs[0].i != 1) return std::nullopt;
    const int masked = softmax->in[0];
    const Shape scores = g.shape(masked);
    if (scores.size() != 4 || g.dtype(masked) != float32 || g.dtype(v) != float32 || g.shape(v).size() != 4)
        return std::nullopt;
    // The scores before masking, the mask operand, and the score a hidden key gets.
    int raw = masked, mask = -1;
    double fill = -std::numeric_limits<double>::infinity();
    if (const ExecNode* sel = g.node(masked, "Select", 3)) {
        const std::optional<int> m = g.unbroadcast(sel->in[0], scores);
        const std::optional<float> f = g.scalar(sel->in[2], scores);
        if (!m || g.dtype(*m) != bool_ || !f) return std::nullopt;
        if (!(*f == -std::numeric_limits<float>::infinity() || *f == std::numeric_limits<float>::lowest()))
            return std::nullopt;
        raw = sel->in[1];
        mask = *m;
        fill = double(*f);
    } else if (const ExecNode* add = g.node(masked, "Add", 2)) {
        const std::optional<std::pair<int, int>> parts = either_order(*add, [&](int s, int m) {
            const std::optional<int> source = g.unbroadcast(m, scores);
            return g.node(s, "Matmul", 2) && source && g.dtype(*source) == float32
                       ? std::optional(std::pair{s, *source})
                       : std::nullopt;
        });
        if (!parts) return std::nullopt;
        raw = parts->first;
        mask = parts->second;
    }
    const ExecNode* dots = g.node(raw, "Matmul", 2);
    if (!dots || !g.is_f32(raw, scores)) return std::nullopt;
    const ExecNode* kt = g.node(dots->in[1], "Transpose", 1);
    if (!kt || kt->entry->attrs.empty() || kt->entry->attrs[0].v != std::vector<int64_t>{0, 1, 3, 2})
        return std::nullopt;
    const int k = kt->in[0];
    const ExecNode* scaled = g.node(dots->in[0], "Multiply", 2);
    if (!scaled) return std::nullopt;
    const Shape q_shape = g.shape(dots->in[0]);
    struct Scaled {
        int q;
        float scale;
    };
    const std::optional<Scaled> q = either_order(*scaled, [&](int scale, int value) -> std::optional<Scaled> {
        const std::optional<float> s = g.scalar(scale, q_shape);
        if (!s || !g.is_f32(value, q_shape)) return std::nullopt;
        return Scaled{value, *s};
    });
    if (!q || q_shape.size() != 4 || g.dtype(k) != float32) return std::nullopt;
    const Shape& ks = g.shape(k);
    const Shape& vs = g.shape(v);
    const bool fits = ks.size() == 4 && ks[0] == q_shape[0] && ks[1] == q_shape[1] && ks[3] == q_shape[3] &&
                      vs[0] == q_shape[0] && vs[1] == q_shape[1] && vs[2] == ks[2] &&
                      scores == Shape{q_shape[0], q_shape[1], q_shape[2], ks[2]} &&
                      out_shape == Shape{q_shape[0], q_shape[1], q_shape[2], vs[3]};
    if (!fits) return std::nullopt;
    Match match{"ScaledDotProductAttention",
                {q->q, k, v},
                {number(double(q->scale)), flag(0), flag(0), flag(0), flag(0), number(fill)}};
    if (mask >= 0) match.operands.push_back(mask);
    return match;
}

// Whether `node` inserts one axis at `axis` (given from the front or as -1).
bool expands_at(const ExecNode& node, int64_t axis)
{
    const auto& at = node.entry->attrs;
    return !at.empty() && at[0].v.size() == 1 && (at[0].v[0] == axis || at[0].v[0] == -1);
}

// The value `slot` holds, `source` [..., G] with an axis inserted at the end
// and broadcast to `to` [..., G, group].
std::optional<int> group_constants(const GraphView& g, int slot, const Shape& to)
{
    const std::optional<int> expanded = g.unbroadcast(slot, to);
    const ExecNode* expand = expanded ? g.node(*expanded, "ExpandDims", 1) : nullptr;
    if (!expand || !expands_at(*expand, int64_t(to.size()) - 1)) return std::nullopt;
    Shape source = to;
    source.pop_back();
    if (!g.is_f32(expand->in[0], source)) return std::nullopt;
    return expand->in[0];
}

// Part `i` of a word split into values of `bits` bits: (w >> bits i) & mask,
// the shift by 0 written or left out.
bool is_word_part(const GraphView& g, int slot, int w, int bits, uint32_t i)
{
    const Shape& words = g.shape(w);
    const ExecNode* masked = g.node(slot, "BitwiseBinary", 2);
    if (!masked || masked->entry->attrs.empty() || masked->entry->attrs[0].i != 0) return false;
    const std::optional<uint32_t> mask = g.scalar<uint32_t>(masked->in[1], words);
    if (!mask || *mask != (1u << bits) - 1 || g.shape(slot) != words || g.dtype(slot) != uint32) return false;
    const int shifted = masked->in[0];
    if (shifted == w) return i == 0;
    const ExecNode* shift = g.node(shifted, "BitwiseBinary", 2);
    if (!shift || shift->entry->attrs.empty() || shift->entry->attrs[0].i != 4 || shift->in[0] != w) return false;
    const std::optional<uint32_t> by = g.scalar<uint32_t>(shift->in[1], words);
    return by && *by == uint32_t(bits) * i;
}

// An affine dequantization as MLX's CPU stream writes it, from the final reshape:
// each of the 32 / bits values of a word by a shift and a mask, joined along a
// new last axis, reshaped to the values and cast to float32, grouped, times
// the scales and plus the biases, each with an axis inserted and broadcast.
std::optional<Match> match_dequantize(const GraphView& g, const ExecNode& root)
{
    const int out = root.out[0];
    const Shape shape = g.shape(out);
    if (shape.empty() || g.dtype(out) != float32) return std::nullopt;
    const ExecNode* add = g.node(root.in[0], "Add", 2);
    const Shape& grouped = g.shape(root.in[0]);
    if (!add || grouped.size() != shape.size() + 1 || g.dtype(root.in[0]) != float32) return std::nullopt;
    const int64_t group = grouped.back(), groups = grouped[grouped.size() - 2];
    if (groups * group != shape.back()) return std::nullopt;
    return either_order(*add, [&](int scaled_slot, int biases_b) -> std::optional<Match> {
        const std::optional<int> biases = group_constants(g, biases_b, grouped);
        const ExecNode* scaled = g.node(scaled_slot, "Multiply", 2);
        if (!biases || !scaled || !g.is_f32(scaled_slot, grouped)) return std::nullopt;
        return either_order(*scaled, [&](int values_slot, int scales_b) -> std::optional<Match> {
            const std::optional<int> scales = group_constants(g, scales_b, grouped);
            const ExecNode* regroup = g.node(values_slot, "Reshape", 1);
            if (!scales || !regroup || !g.is_f32(values_slot, grouped)) return std::nullopt;
            const ExecNode* cast = g.node(regroup->in[0], "AsType", 1);
            if (!cast || !g.is_f32(regroup->in[0], shape)) return std::nullopt;
            const ExecNode* flatten = g.node(cast->in[0], "Reshape", 1);
            if (!flatten || g.shape(cast->in[0]) != shape || g.dtype(cast->in[0]) != uint32) return std::nullopt;
            // [..., words, parts] joined from the parts [..., words, 1].
            const int joined = flatten->in[0];
            const Shape& split = g.shape(joined);
            const ExecNode* join = g.node(joined, "Concatenate", split.empty() ? 0 : size_t(split.back()));
            if (!join || split.size() != shape.size() + 1 || g.dtype(joined) != uint32) return std::nullopt;
            const int parts = int(split.back()), last = int(split.size()) - 1;
            const auto& at = join->entry->attrs;
            // 2, 4 or 8 bits in groups of 32, 64 or 128: the affine layouts the kernel takes.
            const bool layout =
                (parts == 4 || parts == 8 || parts == 16) && (group == 32 || group == 64 || group == 128);
            if (!layout || at.empty() || (at[0].i != last && at[0].i != -1)) return std::nullopt;
            const int bits = 32 / parts;
            const ExecNode* first = g.node(join->in[0], "ExpandDims", 1);
            if (!first || !expands_at(*first, last)) return std::nullopt;
            const ExecNode* masked = g.node(first->in[0], "BitwiseBinary", 2);
            if (!masked) return std::nullopt;
            const ExecNode* shift = g.node(masked->in[0], "BitwiseBinary", 2);
            const int w = shift && shift->entry->attrs.size() == 1 && shift->entry->attrs[0].i == 4 ? shift->in[0]
                                                                                                    : masked->in[0];
            if (g.dtype(w) != uint32 || g.shape(w).size() != shape.size()) return std::nullopt;
            for (int i = 0; i < parts; ++i) {
                const ExecNode* part = g.node(join->in[size_t(i)], "ExpandDims", 1);
                if (!part || !expands_at(*part, last) || !is_word_part(g, part->in[0], w, bits, uint32_t(i)))
                    return std::nullopt;
            }
            Shape values = g.shape(w);
            values.back() *= parts;
            if (values != shape) return std::nullopt;
            // The dequantizing Quantize node, marked as a recorded chain: it then
            // multiplies and adds in two roundings as the chain does.
            return Match{
                "Quantize", {w, *scales, *biases}, {flag(group), flag(bits), flag(0), flag(1), flag(0), number(1)}};
        });
    });
}

// Sorted rows read at a few ranks: picks past this many pay for a sort.
constexpr int32_t kMostSelections = 4;

// take_along_axis of a float32 sort nothing else reads, along the sort's own
// axis (a top-k threshold): the ranks it picks are found by selection in the
// unsorted rows, with the sort's ties and NaN order.
std::optional<Match> match_sorted_gather(const GraphView& g, const ExecNode& gather)
{
    const int sorted = gather.in[0], indices = gather.in[1];
    const ExecNode* sort = g.node(sorted, "Sort", 1);
    if (!sort || g.readers(sorted) != 1) return std::nullopt;
    const int x = sort->in[0];
    const auto rank = int64_t(g.shape(x).size());
    if (rank == 0 || g.shape(indices).size() != size_t(rank) || g.dtype(x) != float32 || g.dtype(sorted) != float32 ||
        g.dtype(gather.out[0]) != float32)
        return std::nullopt;
    const auto& sort_at = sort->entry->attrs;
    const auto& gather_at = gather.entry->attrs;
    if (sort_at.size() != 1 || gather_at.size() != 1) return std::nullopt;
    auto axis = [&](int64_t a) { return a < 0 ? a + rank : a; };
    const int64_t a = axis(gather_at[0].i);
    if (a < 0 || a >= rank || axis(sort_at[0].i) != a || g.shape(indices)[size_t(a)] > kMostSelections)
        return std::nullopt;
    return Match{"GatherAxis", {x, indices}, gather_at, &gather_axis_of_sorted_kernel};
}

// The whole rows of a 2-d `table` that Gather picks by one index array, with
// the slice's axis of one row dropped by a Reshape: [..., indices, width].
struct PickedRows {
    int table, indices;
};
std::optional<PickedRows> picked_rows(const GraphView& g, int slot)
{
    const ExecNode* reshape = g.node(slot, "Reshape", 1);
    const ExecNode* gather = reshape ? g.node(reshape->in[0], "Gather", 2) : nullptr;
    if (!gather) return std::nullopt;
    const int table = gather->in[0], indices = gather->in[1];
    const Shape& rows = g.shape(table);
    const auto& at = gather->entry->attrs;
    if (rows.size() != 2 || at.size() != 2 || at[0].v != std::vector<int64_t>{0} ||
        at[1].v != std::vector<int64_t>{1, rows[1]})
        return std::nullopt;
    const Dtype d = g.dtype(indices);
    Shape picked = g.shape(indices);
    picked.push_back(rows[1]);
    if ((d != int32 && d != uint32 && d != int64) || g.shape(slot) != picked) return std::nullopt;
    return PickedRows{table, indices};
}

// An affine dequantization of rows that one index array picks from its
// tables (a quantized embedding's lookup, float32 scales and biases): the
// rows are dequantized where they lie, and the Gathers' copies are dropped.
std::optional<Match> match_picked_dequantize(const GraphView& g, const ExecNode& dq)
{
    const auto& at = dq.entry->attrs;
    if (at.size() < 4 || at[2].i != 0 || at[3].i != 1 || g.dtype(dq.out[0]) != float32) return std::nullopt;
    std::vector<int> operands;
    int indices = -1;
    for (int slot : dq.in) {
        const std::optional<PickedRows> rows = picked_rows(g, slot);
        if (!rows || (indices >= 0 && rows->indices != indices)) return std::nullopt;
        indices = rows->indices;
        operands.push_back(rows->table);
    }
    if (g.dtype(operands[0]) != uint32 || g.dtype(operands[1]) != float32 || g.dtype(operands[2]) != float32)
        return std::nullopt;
    operands.push_back(indices);
    return Match{"Quantize", operands, at, &picked_dequantize_kernel};
}

// MLX's Reduce kinds: 2 sums.
constexpr int64_t kSumReduction = 2;

// The sum over the rows axis of an affine dequantization nothing else reads
// (a quantized embedding's looked-up rows summed): each row is dequantized
// and added where it is made, so the rows never go to memory.
std::optional<Match> match_dequantized_row_sum(const GraphView& g, const ExecNode& reduce)
{
    const int rows = reduce.in[0];
    const ExecNode* dq = g.node(rows, "Quantize", 3);
    const ExecNode* picked = g.node(rows, "Quantize", 4);
    if (picked && picked->kernel == &picked_dequantize_kernel) dq = picked;
    if (!dq || g.readers(rows) != 1 || g.dtype(rows) != float32 || g.dtype(reduce.out[0]) != float32)
        return std::nullopt;
    const auto& at = dq->entry->attrs;
    const auto& sum = reduce.entry->attrs;
    const Shape& shape = g.shape(rows);
    const auto ndim = int64_t(shape.size());
    // Affine (mode 0) and dequantizing (flag 1).
    if (at.size() < 4 || at[2].i != 0 || at[3].i != 1 || ndim < 2 || shape[size_t(ndim - 2)] < 1) return std::nullopt;
    if (sum.size() != 2 || sum[0].i != kSumReduction || sum[1].v.size() != 1) return std::nullopt;
    const int64_t axis = sum[1].v[0] < 0 ? sum[1].v[0] + ndim : sum[1].v[0];
    Shape summed = shape;
    summed[size_t(ndim - 2)] = 1;
    if (axis != ndim - 2 || g.shape(reduce.out[0]) != summed) return std::nullopt;
    return Match{"Quantize",
                 {dq->in.begin(), dq->in.end()},
                 at,
                 dq == picked ? &picked_dequantized_row_sum_kernel : &dequantized_row_sum_kernel};
}

// Whether `node` shows its operand in the same element order: a reshape, or
// a transpose that moves only axes of size 1 (as a layer's heads are split
// and joined for one position).
bool keeps_element_order(const GraphView& g, const ExecNode& node)
{
    if (node.in.size() != 1 || node.out.size() != 1) return false;
    if (node.entry->name == "Reshape") return true;
    const auto& at = node.entry->attrs;
    const Shape& shape = g.shape(node.in[0]);
    if (node.entry->name != "Transpose" || at.size() != 1 || at[0].v.size() != shape.size()) return false;
    const auto rank = int64_t(shape.size());
    int64_t last = -1;
    for (int64_t a : at[0].v) {
        a = a < 0 ? a + rank : a;
        if (a < 0 || a >= rank) return false;
        if (shape[size_t(a)] == 1) continue;
        if (a < last) return false;
        last = a;
    }
    return true;
}

// Views that keep the element order, each read only by the next: one reshape
// of the first one's operand, which gives the same values as a view.
std::optional<Match> match_view_chain(const GraphView& g, const ExecNode& node)
{
    if (!keeps_element_order(g, node)) return std::nullopt;
    int source = node.in[0];
    bool folded = false;
    for (;;) {
        const ExecNode* view = g.readers(source) == 1 ? g.producer_node(source) : nullptr;
        if (!view || !keeps_element_order(g, *view)) break;
        source = view->in[0];
        folded = true;
    }
    if (!folded || g.dtype(source) != g.dtype(node.out[0])) return std::nullopt;
    return Match{"Reshape", {source}, {}};
}

std::optional<Match> match_node(const GraphView& g, const ExecNode& node)
{
    if (node.fused || node.out.size() != 1) return std::nullopt;
    const std::string& name = node.entry->name;
    if (name == "Multiply" && node.in.size() == 2) return match_rms_norm(g, node);
    if (name == "Concatenate" && node.in.size() == 2) return match_rope(g, node);
    if (name == "Matmul" && node.in.size() == 2) return match_attention(g, node);
    if (name == "Reshape" && node.in.size() == 1)
        if (auto m = match_dequantize(g, node)) return m;
    if (name == "Reshape" || name == "Transpose") return match_view_chain(g, node);
    if (name == "GatherAxis" && node.in.size() == 2) return match_sorted_gather(g, node);
    return std::nullopt;
}

// Dequantizations, the file's own or found by the first pass, of looked-up rows.
std::optional<Match> match_lookup_node(const GraphView& g, const ExecNode& node)
{
    if (node.fused || node.out.size() != 1) return std::nullopt;
    if (node.entry->name == "Quantize" && node.in.size() == 3) return match_picked_dequantize(g, node);
    return std::nullopt;
}

// Nodes made of what the earlier passes have fused: sums of rows a recorded
// dequantization chain makes.
std::optional<Match> match_fused_node(const GraphView& g, const ExecNode& node)
{
    if (node.fused || node.out.size() != 1) return std::nullopt;
    if (node.entry->name == "Reduce" && node.in.size() == 1) return match_dequantized_row_sum(g, node);
    return std::nullopt;
}

// Replaces the nodes `match` recognises by their fused nodes, and drops the
// nodes whose values nobody reads any more.
void fuse_matches(TracePlan& plan, std::optional<Match> (*match)(const GraphView&, const ExecNode&))
{
    const GraphView g(plan);
    std::vector<std::optional<Match>> matches;
    bool any = false;
    for (const ExecNode& node : plan.nodes) {
        matches.push_back(match(g, node));
        any = any || matches.back();
    }
    if (!any) return;
    std::vector<bool> constant(size_t(plan.slot_count), false);
    for (const auto& [s, c] : plan.constants) constant[size_t(s)] = true;
    auto read_counts = [&] {
        std::vector<int> readers(size_t(plan.slot_count), 0);
        for (const ExecNode& node : plan.nodes)
            for (int s : node.in) ++readers[size_t(s)];
        for (int s : plan.output_slots) ++readers[size_t(s)];
        return readers;
    };
    auto is_read = [&](const ExecNode& node, const std::vector<int>& readers) {
        for (int s : node.out)
            if (readers[size_t(s)] > 0) return true;
        return false;
    };
    // Only nodes a fused node leaves unread go; others stay as the file has them.
    const std::vector<int> readers_before = read_counts();
    std::vector<bool> was_read;
    for (const ExecNode& node : plan.nodes) was_read.push_back(is_read(node, readers_before));
    for (size_t n = 0; n < plan.nodes.size(); ++n) {
        if (!matches[n]) continue;
        const Match& m = *matches[n];
        const KernelInfo* info = find_kernel(m.name);
        // A kernel of the match's own takes the operands it was matched with.
        if (!info ||
            (!m.kernel && (int(m.operands.size()) < info->min_inputs || int(m.operands.size()) > info->max_inputs)))
            continue;
        ExecNode& node = plan.nodes[n];
        auto entry = std::make_unique<TapeEntry>(*node.entry);
        entry->name = m.name;
        entry->attrs = m.attrs;
        entry->inputs.clear();
        entry->state_bytes.clear();
        node.kernel = m.kernel ? m.kernel : info->fn;
        node.entry = entry.get();
        node.in = m.operands;
        node.in_is_constant.clear();
        for (int s : node.in) node.in_is_constant.push_back(constant[size_t(s)]);
        plan.recognised_entries.push_back(std::move(entry));
    }
    // Drop the nodes whose values nobody reads any more, last to first, so a
    // chain's inner nodes go once the fused node no longer reads them.
    std::vector<int> readers = read_counts();
    std::vector<bool> dropped(plan.nodes.size(), false);
    for (size_t n = plan.nodes.size(); n-- > 0;) {
        const ExecNode& node = plan.nodes[n];
        if (!was_read[n] || is_read(node, readers)) continue;
        dropped[n] = true;
        for (int s : node.in) --readers[size_t(s)];
    }
    std::vector<ExecNode> kept;
    kept.reserve(plan.nodes.size());
    for (size_t n = 0; n < plan.nodes.size(); ++n)
        if (!dropped[n]) kept.push_back(std::move(plan.nodes[n]));
    plan.nodes = std::move(kept);
}

}  // namespace

void fuse_recorded_compositions(const Program& program, TracePlan& plan)
{
    // The constants a chain is checked against hold for the recorded shapes only.
    if (program.file.shapeless) return;
    fuse_matches(plan, &match_node);
    fuse_matches(plan, &match_lookup_node);
    fuse_matches(plan, &match_fused_node);
}

}  // namespace qlmlx::detail
