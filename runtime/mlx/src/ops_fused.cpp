// Fused nodes of graphs recorded on a GPU: RMSNorm, LayerNorm, RoPE and
// scaled-dot-product attention, computed in float (double accumulators) along
// the last axis. Each matches the composition MLX's CPU backend records.
#include <algorithm>
#include <cmath>
#include <limits>

#include "attention_rows.h"
#include "composition_match.h"
#include "fused_util.h"
#include "kernels.h"
#include "norm_rows.h"
#include "rope_rows.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

void norm_kernel(OpContext& ctx, bool layer)
{
    const array x = as_f32(ctx.in[0]);
    const int64_t d = x.ndim() ? x.shape(-1) : 1;
    const int64_t rows = d == 0 ? 0 : int64_t(x.size()) / d;
    const array w = feature_vector(ctx, ctx.in[1], d);
    const array b = layer ? feature_vector(ctx, ctx.in[2], d) : array();
    const float eps = float(ctx.attr(0).f);
    const Dtype od = ctx.out_dtype();
    array out = array::empty(x.shape(), float32);
    const float* xp = static_cast<const float*>(x.raw());
    const float* wp = static_cast<const float*>(w.raw());
    const float* bp = layer ? static_cast<const float*>(b.raw()) : nullptr;
    float* op = out.mutable_data<float>();
    ThreadPool::shared().parallel_for(rows, grain_for(d), [&](int64_t lo, int64_t hi) {
        if (od == float32 && !layer) return rms_norm_rows(xp, wp, op, d, eps, lo, hi);  // nothing to round in between
        for (int64_t r = lo; r < hi; ++r) {
            const float* p = xp + r * d;
            float* q = op + r * d;
            const auto [mean, inv] = row_stats(p, d, layer, eps);
            // As the composition: normalized in float32, cast to the output type, then scaled and shifted in it.
            for (int64_t i = 0; i < d; ++i) {
                const float scaled = round_to(od, round_to(od, float((double(p[i]) - mean) * inv)) * wp[i]);
                q[i] = layer ? round_to(od, scaled + bp[i]) : scaled;
            }
        }
    });
    ctx.out[0] = finish(out, ctx.out_dtype());
}

void rms_norm_kernel(OpContext& ctx) { norm_kernel(ctx, false); }
void layer_norm_kernel(OpContext& ctx) { norm_kernel(ctx, true); }

// The cos and sin tables of recent RoPE calls with one offset, per thread: a
// frame's temporal layers all turn by one offset and its depth levels repeat
// theirs every frame, so most calls find their table instead of computing 32
// powers and 32 sines and cosines. Fixed storage, so a warm call allocates nothing.
struct AngleKey {
    double base = 0, scale = 0;
    int64_t offset = 0, positions = 0;
    int half = 0;
    bool forward = false;
    float step = 0;  // angles of a recorded chain (see fill_recorded_angles), else 0
    bool operator==(const AngleKey&) const = default;
};
constexpr int64_t kCachedAngles = 256;
struct AngleTable {
    AngleKey key;
    bool filled = false;
    double values[kCachedAngles];
};
constexpr size_t kAngleTables = 16;
struct AngleCache {
    AngleTable tables[kAngleTables];
    size_t next = 0;
};

// Fills `angles` with (cos, sign * sin) per (offset, position, pair).
void fill_angles(double* angles, const int64_t* offsets, int64_t n_offsets, int64_t L, int half, const double* inv_freq,
                 double scale, double sign)
{
    for (int64_t batch = 0; batch < n_offsets; ++batch)
        for (int64_t pos = 0; pos < L; ++pos)
            for (int i = 0; i < half; ++i) {
                const double theta = double(offsets[batch] + pos) * scale * inv_freq[i];
                double* cs = angles + ((batch * L + pos) * half + i) * 2;
                cs[0] = std::cos(theta);
                cs[1] = sign * std::sin(theta);
            }
}

// The angles as MLX's CPU stream computes them in the chain it records for a
// rotation, each step rounded to float32: positions (arange + float(offset)) *
// scale, inverse frequencies exp(-i * step), their products, then cos and sin
// by the loops the Exp, Cos and Sin nodes run. So the rotation gives the
// chain's bits, at any offset.
void fill_recorded_angles(double* angles, int64_t offset, int64_t L, int half, float step, float scale)
{
    const int64_t n = L * half;
    array freqs = array::empty(Shape{half}, float32), theta = array::empty(Shape{int32_t(n)}, float32);
    array cosines = array::empty(Shape{int32_t(n)}, float32), sines = array::empty(Shape{int32_t(n)}, float32);
    float* f = freqs.mutable_data<float>();
    for (int i = 0; i < half; ++i) f[i] = -float(i) * step;
    unary_span_kernel(UnaryOp::Exp, float32)(f, 1, f, half);
    float* t = theta.mutable_data<float>();
    for (int64_t pos = 0; pos < L; ++pos) {
        const float at = (float(pos) + float(offset)) * scale;
        for (int i = 0; i < half; ++i) t[pos * half + i] = at * f[i];
    }
    unary_span_kernel(UnaryOp::Cos, float32)(t, 1, cosines.mutable_raw(), n);
    unary_span_kernel(UnaryOp::Sin, float32)(t, 1, sines.mutable_raw(), n);
    const float* c = cosines.mutable_data<float>();
    const float* s = sines.mutable_data<float>();
    for (int64_t k = 0; k < n; ++k) {
        angles[2 * k] = double(c[k]);
        angles[2 * k + 1] = double(s[k]);
    }
}

// Rotates feature pairs by (offset + position) * scale * inverse frequency.
// Positions run along axis -2; the offset is a scalar or one per leading batch.
void rope_kernel(OpContext& ctx)
{
    const int dims = int(ctx.attr(0).i);
    const bool traditional = ctx.attr(1).i != 0;
    const double base = ctx.attr(2).f, scale = ctx.attr(3).f;
    const bool forward = ctx.attr(4).i != 0;
    // A recorded chain's step of the inverse frequencies: its float32 angles and arithmetic.
    const bool recorded = ctx.attr_count() > kRecordedParameter;
    const float step = recorded ? float(ctx.attr(kRecordedParameter).f) : 0.0f;
    const array x = as_f32(ctx.in[0]);
    if (x.ndim() < 2) ctx.fail("input needs at least 2 dimensions");
    const int64_t D = x.shape(-1), L = x.shape(-2);
    if (dims <= 0 || dims > D || dims % 2)
        ctx.fail("rotary dims " + std::to_string(dims) + " do not fit " + std::to_string(D));
    // A frame's offset is one int32: read in place, without a converted copy.
    const array& given = ctx.in[1];
    const bool scalar32 = given.size() == 1 && given.dtype() == int32;
    const array offs = scalar32 ? given : astype(given, int64).contiguous();
    const int64_t scalar_offset = scalar32 ? *static_cast<const int32_t*>(given.raw()) : 0;
    const int64_t* op = scalar32 ? &scalar_offset : static_cast<const int64_t*>(offs.raw());
    const int64_t batch0 = x.shape(0);
    if (offs.size() != 1 && int64_t(offs.size()) != batch0) ctx.fail("offset must be a scalar or one per batch");
    const int half = dims / 2;
    array out = array::empty(x.shape(), float32);
    const float* xp = static_cast<const float*>(x.raw());
    float* yp = out.mutable_data<float>();
    const int64_t rows = int64_t(x.size()) / D;
    const int64_t per_batch = rows / std::max<int64_t>(batch0, 1);
    const double sign = forward ? 1.0 : -1.0;
    // Every head of a batch turns by the same angles: cos and sin once per
    // (offset, position, pair) instead of once per row.
    const int64_t offsets = int64_t(offs.size());
    const int64_t n_angles = offsets * L * half * 2;
    auto inverse_frequencies = [&](double* inv_freq) {
        if (ctx.in.size() > 2) {
            const array fr = as_f32(ctx.in[2]);
            if (int64_t(fr.size()) != half) ctx.fail("freqs must hold dims / 2 values");
            for (int i = 0; i < half; ++i) inv_freq[i] = 1.0 / double(static_cast<const float*>(fr.raw())[i]);
        } else {
            for (int i = 0; i < half; ++i) inv_freq[i] = std::pow(base, -double(i) / double(half));
        }
    };
    array inv_freq_values, angle_values;
    const double* angles = nullptr;
    const AngleKey key{base, scale, offsets == 1 ? op[0] : 0, L, half, forward, step};
    thread_local AngleCache cache;
    const bool cacheable = ctx.in.size() == 2 && offsets == 1 && n_angles <= kCachedAngles;
    for (const AngleTable& t : cache.tables)
        if (cacheable && t.filled && t.key == key) angles = t.values;
    if (!angles) {
        // From the allocator's cache, so a warm call takes nothing from the heap.
        inv_freq_values = array::empty(Shape{half}, float64);
        double* inv_freq = inv_freq_values.mutable_data<double>();
        inverse_frequencies(inv_freq);
        double* fresh = nullptr;
        if (cacheable) {
            AngleTable& t = cache.tables[cache.next++ % kAngleTables];
            t.key = key;
            t.filled = true;
            fresh = t.values;
        } else {
            angle_values = array::empty(Shape{int32_t(n_angles)}, float64);
            fresh = angle_values.mutable_data<double>();
        }
        if (recorded && offsets == 1 && forward)
            fill_recorded_angles(fresh, op[0], L, half, step, float(scale));
        else
            fill_angles(fresh, op, offsets, L, half, inv_freq, scale, sign);
        angles = fresh;
    }
    ThreadPool::shared().parallel_for(rows, grain_for(D), [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r) {
            const int64_t pos = r % L;
            const int64_t batch = offsets == 1 ? 0 : r / std::max<int64_t>(per_batch, 1);
            const double* row_angles = angles + (batch * L + pos) * half * 2;
            const float* p = xp + r * D;
            float* q = yp + r * D;
            if (recorded) {
                // As the chain's Multiply, Subtract and Add nodes: each product rounded in float32.
                rotate_halves(p, q, row_angles, half, true);
                continue;
            }
            if (!traditional) {
                rotate_halves(p, q, row_angles, half, false);
            } else {
                for (int i = 0; i < half; ++i) {
                    const double c = row_angles[2 * i], s = row_angles[2 * i + 1];
                    const double a = double(p[2 * i]), b = double(p[2 * i + 1]);
                    q[2 * i] = float(a * c - b * s);
                    q[2 * i + 1] = float(a * s + b * c);
                }
            }
            for (int64_t i = dims; i < D; ++i) q[i] = p[i];
        }
    });
    ctx.out[0] = finish(out, ctx.out_dtype());
}

// softmax(scale * q k^T + mask) v per (batch, head), with grouped KV heads.
void sdpa_kernel(OpContext& ctx)
{
    const float scale = float(ctx.attr(0).f);
    const bool causal = ctx.attr(1).i != 0, has_sinks = ctx.attr(2).i != 0, want_lse = ctx.attr(3).i != 0;
    // The score of a key the boolean mask hides: a recorded chain's fill value.
    const double hidden = ctx.attr_count() > kRecordedParameter ? ctx.attr(kRecordedParameter).f
                                                                : -std::numeric_limits<double>::infinity();
    if (want_lse != (ctx.out.size() == 2)) ctx.fail("the log-sum-exp flag does not match the outputs");
    const array q = as_f32(ctx.in[0]), k = as_f32(ctx.in[1]), v = as_f32(ctx.in[2]);
    if (q.ndim() != 4 || k.ndim() != 4 || v.ndim() != 4) ctx.fail("q, k and v must be [B, H, L, D]");
    const int64_t B = q.shape(0), Hq = q.shape(1), Lq = q.shape(2), Dk = q.shape(3);
    const int64_t Hk = k.shape(1), Lk = k.shape(2), Dv = v.shape(3);
    if (k.shape(0) != B || v.shape(0) != B || k.shape(3) != Dk || v.shape(1) != Hk || v.shape(2) != Lk || Hk == 0 ||
        Hq % Hk != 0)
        ctx.fail("shapes " + shape_to_string(q.shape()) + ", " + shape_to_string(k.shape()) + ", " +
                 shape_to_string(v.shape()) + " do not fit together");
    const size_t n_extra = ctx.in.size() - 3;
    const bool has_mask = n_extra > (has_sinks ? 1u : 0u);
    array mask;
    if (has_mask) mask = broadcast_to(ctx.in[3], Shape{int32_t(B), int32_t(Hq), int32_t(Lq), int32_t(Lk)});
    const bool bool_mask = has_mask && mask.dtype() == bool_;
    const array maskc = has_mask ? (bool_mask ? mask.contiguous() : as_f32(mask)) : array();
    const bool* mask_bools = bool_mask ? static_cast<const bool*>(maskc.raw()) : nullptr;
    const float* mask_values = has_mask && !bool_mask ? static_cast<const float*>(maskc.raw()) : nullptr;
    array sinks;
    if (has_sinks) {
        if (n_extra == 0) ctx.fail("the sinks operand is missing");
        sinks = as_f32(ctx.in.back());
        if (sinks.size() != 1 && int64_t(sinks.size()) != Hq) ctx.fail("sinks need one value per query head");
    }
    array out = array::empty({int32_t(B), int32_t(Hq), int32_t(Lq), int32_t(Dv)}, float32);
    const float* qp = static_cast<const float*>(q.raw());
    const float* kp = static_cast<const float*>(k.raw());
    const float* vp = static_cast<const float*>(v.raw());
    float* op = out.mutable_data<float>();
    // Half types round where the composition MLX's CPU backend runs would: the
    // scaled queries, the scores, the masked scores and the probabilities.
    const Dtype od = ctx.out_dtype();
    const bool half = od == float16 || od == bfloat16;
    // The log of each row's softmax denominator, sink included.
    array lse = want_lse ? array::empty({int32_t(B), int32_t(Hq), int32_t(Lq)}, float32) : array();
    float* lp = want_lse ? lse.mutable_data<float>() : nullptr;
    const int64_t rep = Hq / Hk;
    // Scratch rows for every (batch, head), from the allocator's cache: the
    // scores, the scaled query and the output accumulator.
    array scores = array::empty({int32_t(B * Hq), int32_t(Lk)}, float64);
    array query_rows = array::empty({int32_t(B * Hq), int32_t(Dk)}, float32);
    array acc_rows = array::empty({int32_t(B * Hq), int32_t(Dv)}, float32);
    array dot_rows = array::empty({int32_t(B * Hq), int32_t(Lk)}, float32);
    float* dot_base = dot_rows.mutable_data<float>();
    double* scores_base = scores.mutable_data<double>();
    float* query_base = query_rows.mutable_data<float>();
    float* acc_base = acc_rows.mutable_data<float>();
    ThreadPool::shared().parallel_for(B * Hq, grain_for(Lq * Lk * (Dk + Dv)), [&](int64_t lo, int64_t hi) {
        for (int64_t bh = lo; bh < hi; ++bh) {
            double* s = scores_base + bh * Lk;
            float* qs = query_base + bh * Dk;
            float* acc = acc_base + bh * Dv;
            float* dots = dot_base + bh * Lk;
            const int64_t b = bh / Hq, h = bh % Hq, hk = h / rep;
            const float* kb = kp + (b * Hk + hk) * Lk * Dk;
            const float* vb = vp + (b * Hk + hk) * Lk * Dv;
            for (int64_t i = 0; i < Lq; ++i) {
                const float* qi = qp + ((b * Hq + h) * Lq + i) * Dk;
                for (int64_t d = 0; d < Dk; ++d) qs[d] = half ? round_to(od, qi[d] * round_to(od, scale)) : qi[d];
                double m = -std::numeric_limits<double>::infinity();
                // The row's dot products with every key in one pass over the keys;
                // a key a boolean mask hides scores -inf whatever its product, so a
                // cache not yet filled is read only where it holds keys.
                if (bool_mask) {
                    const bool* visible = mask_bools + ((b * Hq + h) * Lq + i) * Lk;
                    for (int64_t j = 0; j < Lk;) {
                        int64_t end = j;
                        while (end < Lk && visible[end] == visible[j]) ++end;
                        if (visible[j])
                            key_dots(qs, kb + j * Dk, end - j, Dk, dots + j);
                        else
                            std::fill(dots + j, dots + end, 0.0f);
                        j = end;
                    }
                } else {
                    key_dots(qs, kb, Lk, Dk, dots);
                }
                const bool* visible_row = bool_mask ? mask_bools + ((b * Hq + h) * Lq + i) * Lk : nullptr;
                if (!half && !causal && (!has_mask || bool_mask)) {
                    // The usual row (float32, a boolean mask or none) without the branches below.
                    for (int64_t j = 0; j < Lk; ++j) {
                        const double sc = visible_row && !visible_row[j] ? hidden : double(dots[j]) * double(scale);
                        s[j] = sc;
                        m = std::max(m, sc);
                    }
                } else {
                    for (int64_t j = 0; j < Lk; ++j) {
                        const float dot = dots[j];
                        double sc = half ? double(round_to(od, dot)) : double(dot) * double(scale);
                        if (causal && j > i + (Lk - Lq)) sc = -std::numeric_limits<double>::infinity();
                        if (has_mask) {
                            const int64_t mi = ((b * Hq + h) * Lq + i) * Lk + j;
                            if (bool_mask) {
                                if (!mask_bools[mi]) sc = hidden;
                            } else {
                                sc += double(mask_values[mi]);
                                if (half) sc = double(round_to(od, float(sc)));
                            }
                        }
                        s[j] = sc;
                        m = std::max(m, sc);
                    }
                }
                double sink = has_sinks ? double(static_cast<const float*>(sinks.raw())[sinks.size() == 1 ? 0 : h])
                                        : -std::numeric_limits<double>::infinity();
                m = std::max(m, sink);
                const double total = (has_sinks ? std::exp(sink - m) : 0.0) + softmax_numerators(s, Lk, m);
                if (lp)
                    lp[(b * Hq + h) * Lq + i] =
                        float(total > 0 ? m + std::log(total) : -std::numeric_limits<double>::infinity());
                // The probabilities take the dot products' place; half types round them first.
                float* probs = dots;
                if (!half && total > 0) {
                    for (int64_t j = 0; j < Lk; ++j) probs[j] = float(s[j] / total);
                } else {
                    for (int64_t j = 0; j < Lk; ++j) {
                        const double pd = total > 0 ? s[j] / total : 0.0;
                        probs[j] = half ? round_to(od, float(pd)) : float(pd);
                    }
                }
                weighted_rows(probs, vb, Lk, Dv, acc);
                std::copy(acc, acc + Dv, op + ((b * Hq + h) * Lq + i) * Dv);
            }
        }
    });
    ctx.out[0] = finish(out, ctx.out_dtype());
    if (want_lse) {
        if (shape_size(ctx.out_shape(1)) != lse.size())
            ctx.fail("the log-sum-exp output should hold one value per query row");
        ctx.out[1] =
            finish(array::view(lse.buffer(), ctx.out_shape(1), row_major_strides(ctx.out_shape(1)), 0, float32),
                   ctx.out_dtype(1));
    }
}

}  // namespace

void register_fused_kernels(KernelRegistry& r)
{
    r["RMSNorm"] = {&rms_norm_kernel, 2, 2, 1, 1};
    r["LayerNorm"] = {&layer_norm_kernel, 3, 3, 1, 1};
    r["RoPE"] = {&rope_kernel, 2, 3, 1, 1};
    r["ScaledDotProductAttention"] = {&sdpa_kernel, 3, 5, 1, 2};
    register_norm_vjp_kernels(r);
}

}  // namespace qlmlx::detail
