#pragma once
// Typed graph operations over GraphBuilder: each call records the primitives
// MLX would store for it, with the output shapes it would store, so a model
// reads like the code that was traced.
//
// MLX records the `fast` operations (RMS norm, rotary embedding, attention,
// dequantization) as one fused node on a GPU stream and as their primitive
// breakdown on its CPU stream; `Form` picks which of the two a graph gets.
// As MLX's exporter does, identical scalar constants and equivalent nodes are
// recorded once.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "graph_builder.h"

namespace qlmlx::benchmodel {

struct T {
    uint64_t id = 0;
    Shape shape;
    Dtype dtype = Dtype::Float32;
};

// An affine 4-bit weight of shape [out, in], as QuantizedMatmul takes it.
struct QWeight {
    T packed, scales, biases;
};

enum class Form {
    Fused,      // as recorded on a GPU stream
    Breakdown,  // as recorded on MLX's CPU stream
};

inline constexpr int32_t kGroupSize = 64;
inline constexpr int32_t kBits = 4;

class Ops {
public:
    using State = testing::State;

    explicit Ops(testing::GraphBuilder& g, Form form = Form::Fused) : g_(g), form_(form) {}

    Form form() const { return form_; }

    T input(Shape shape, Dtype dtype) { return {g_.input(shape, dtype), shape, dtype}; }
    T constant(const array& a) { return {g_.constant(a), a.shape(), a.dtype()}; }
    void output(const T& t) { g_.output(t.id); }

    // A 0-d constant, shared by every use of the same value and type.
    template <typename E>
    T scalar(E value, Dtype dtype)
    {
        std::string key(reinterpret_cast<const char*>(&value), sizeof value);
        key += char(dtype);
        const auto it = scalars_.find(key);
        if (it != scalars_.end()) return it->second;
        return scalars_[key] = constant(array(&value, Shape{}, dtype));
    }
    T f32(float v) { return scalar(v, float32); }

    T node(const std::string& name, const std::vector<T>& in, const State& s, Shape shape, Dtype dtype)
    {
        std::string key = name;
        for (const T& t : in) key.append(reinterpret_cast<const char*>(&t.id), sizeof t.id);
        key += '|';
        key.append(s.bytes.begin(), s.bytes.end());
        for (int32_t d : shape) key.append(reinterpret_cast<const char*>(&d), sizeof d);
        key += char(dtype);
        const auto it = nodes_.find(key);
        if (it != nodes_.end()) return it->second;
        return nodes_[key] = T{g_.node(name, ids(in), s, shape, dtype), shape, dtype};
    }
    T unary(const std::string& name, const T& a) { return node(name, {a}, State(), a.shape, a.dtype); }
    // Elementwise on two operands, broadcast to a common shape first as MLX does.
    T binary(const std::string& name, const T& a, const T& b)
    {
        const Shape s = broadcast_shape(a.shape, b.shape);
        return node(name, {broadcast(a, s), broadcast(b, s)}, State(), s, a.dtype);
    }
    T compare(const std::string& name, const T& a, const T& b)
    {
        const Shape s = broadcast_shape(a.shape, b.shape);
        return node(name, {broadcast(a, s), broadcast(b, s)}, State(), s, bool_);
    }
    T add(const T& a, const T& b) { return binary("Add", a, b); }
    T mul(const T& a, const T& b) { return binary("Multiply", a, b); }
    T sub(const T& a, const T& b) { return binary("Subtract", a, b); }
    T select(const T& cond, const T& a, const T& b)
    {
        const Shape s = broadcast_shape(cond.shape, broadcast_shape(a.shape, b.shape));
        return node("Select", {broadcast(cond, s), broadcast(a, s), broadcast(b, s)}, State(), s, a.dtype);
    }

    T reshape(const T& a, Shape s) { return s == a.shape ? a : node("Reshape", {a}, State().ints(s), s, a.dtype); }
    T broadcast(const T& a, Shape s) { return s == a.shape ? a : node("Broadcast", {a}, State().ints(s), s, a.dtype); }
    T expand_dims(const T& a, int32_t axis)
    {
        Shape s = a.shape;
        s.insert(s.begin() + axis, 1);
        return node("ExpandDims", {a}, State().ints({axis}), s, a.dtype);
    }
    T transpose(const T& a, const std::vector<int32_t>& perm)
    {
        Shape s;
        for (int32_t p : perm) s.push_back(a.shape[size_t(p)]);
        return node("Transpose", {a}, State().ints(perm), s, a.dtype);
    }
    T astype(const T& a, Dtype d) { return a.dtype == d ? a : node("AsType", {a}, State().dtype(d), a.shape, d); }
    T sum(const T& a, int32_t axis)
    {
        Shape s = a.shape;
        s[size_t(axis)] = 1;
        return node("Reduce", {a}, State().i32(2).ints({axis}), s, a.dtype);
    }
    T argmax(const T& a, int32_t axis)
    {
        Shape s = a.shape;
        s[size_t(axis)] = 1;
        return node("ArgReduce", {a}, State().i32(1).i32(axis), s, uint32);
    }
    T matmul(const T& a, const T& b)
    {
        Shape s = a.shape;
        s.back() = b.shape.back();
        return node("Matmul", {a, b}, State(), s, a.dtype);
    }
    T concatenate(const std::vector<T>& parts, int32_t axis)
    {
        Shape s = parts[0].shape;
        for (size_t i = 1; i < parts.size(); ++i) s[size_t(axis)] += parts[i].shape[size_t(axis)];
        return node("Concatenate", parts, State().i32(axis), s, parts[0].dtype);
    }
    // Splits `a` along `axis` at the given indices.
    std::vector<T> split(const T& a, const std::vector<int32_t>& at, int32_t axis)
    {
        std::vector<Shape> shapes;
        int32_t from = 0;
        for (size_t i = 0; i <= at.size(); ++i) {
            const int32_t to = i < at.size() ? at[i] : a.shape[size_t(axis)];
            Shape s = a.shape;
            s[size_t(axis)] = to - from;
            shapes.push_back(s);
            from = to;
        }
        const auto out =
            g_.node("Split", ids({a}), State().ints(at).i32(axis), shapes, std::vector<Dtype>(shapes.size(), a.dtype));
        std::vector<T> r;
        for (size_t i = 0; i < out.size(); ++i) r.push_back({out[i], shapes[i], a.dtype});
        return r;
    }
    T slice(const T& a, Shape start, Shape stop)
    {
        Shape s;
        for (size_t i = 0; i < start.size(); ++i) s.push_back(stop[i] - start[i]);
        return node("Slice", {a}, State().ints(start).ints(stop).ints(Shape(start.size(), 1)), s, a.dtype);
    }
    // The last axis of `a` from `from` to `to`.
    T slice_last(const T& a, int32_t from, int32_t to)
    {
        Shape start(a.shape.size(), 0), stop = a.shape;
        start.back() = from;
        stop.back() = to;
        return slice(a, start, stop);
    }
    // Rows of `table` [rows, width] picked by `idx`: idx.shape ++ [width], as `take` along axis 0.
    T take_rows(const T& table, const T& idx)
    {
        Shape s = idx.shape;
        s.push_back(1);
        s.push_back(table.shape[1]);
        const T rows = node("Gather", {table, idx}, State().ints({0}).ints({1, table.shape[1]}), s, table.dtype);
        s.erase(s.end() - 2);
        return reshape(rows, s);
    }
    T qmm(const T& x, const QWeight& w)
    {
        Shape s = x.shape;
        s.back() = w.packed.shape[0];
        return node("QuantizedMatmul", {x, w.packed, w.scales, w.biases},
                    State().i32(kGroupSize).i32(kBits).i32(0).boolean(true), s, x.dtype);
    }
    // An affine 4-bit table's rows picked by `idx`, dequantized: idx.shape ++ [width].
    T take_dequantized(const QWeight& table, const T& idx)
    {
        return dequantize(take_rows(table.packed, idx), take_rows(table.scales, idx), take_rows(table.biases, idx));
    }
    T dequantize(const T& w, const T& scales, const T& biases)
    {
        Shape out = w.shape;
        out.back() *= 32 / kBits;
        if (form_ == Form::Fused)
            return node("Quantize", {w, scales, biases}, State().i32(kGroupSize).i32(kBits).i32(0).boolean(true), out,
                        float32);
        // Each of the eight nibbles of a word by a shift and a mask, interleaved
        // back along a new last axis.
        const int32_t axis = int32_t(w.shape.size());
        std::vector<T> nibbles;
        for (uint32_t i = 0; i < 32 / kBits; ++i) {
            const T shifted = bitwise(4, w, scalar(uint32_t(kBits * i), uint32));
            nibbles.push_back(expand_dims(bitwise(0, shifted, scalar(uint32_t((1u << kBits) - 1), uint32)), axis));
        }
        const T q = astype(reshape(concatenate(nibbles, axis), out), float32);
        Shape grouped = w.shape;
        grouped.back() = out.back() / kGroupSize;
        grouped.push_back(kGroupSize);
        const T g = reshape(q, grouped);
        return reshape(add(mul(g, expand_dims(scales, axis)), expand_dims(biases, axis)), out);
    }
    T rms_norm(const T& x, const T& weight, float eps = 1e-5f)
    {
        if (form_ == Form::Fused) return node("RMSNorm", {x, weight}, State().f32(eps), x.shape, x.dtype);
        const int32_t last = int32_t(x.shape.size()) - 1;
        const T mean = mul(sum(unary("Square", x), last), f32(1.0f / float(x.shape.back())));
        const T inv = node("Sqrt", {add(mean, f32(eps))}, State().boolean(true), mean.shape, float32);
        return mul(mul(x, inv), weight);
    }
    // Rotary embedding of the last axis of x [B, H, L, D], positions offset + 0..L-1.
    T rope(const T& x, const T& offset)
    {
        const int32_t d = x.shape.back();
        if (form_ == Form::Fused)
            return node("RoPE", {x, offset}, State().i32(d).boolean(false).f32(kRopeBase).f32(1.f).boolean(true),
                        x.shape, x.dtype);
        const auto [cos, sin] = rope_table(offset, x.shape[x.shape.size() - 2], d / 2);
        const T x1 = slice_last(x, 0, d / 2), x2 = slice_last(x, d / 2, d);
        const T r1 = sub(mul(x1, cos), mul(x2, sin));
        const T r2 = add(mul(x1, sin), mul(x2, cos));
        return concatenate({r1, r2}, int32_t(x.shape.size()) - 1);
    }
    // q [B,H,Lq,D] against k, v [B,H,Lk,D], over every key or those a boolean mask lets through.
    T attention(const T& q, const T& k, const T& v, const T* mask = nullptr)
    {
        const float scale = 1.0f / float(std::sqrt(double(q.shape.back())));
        Shape scores = q.shape;
        scores.back() = k.shape[2];
        if (form_ == Form::Fused) {
            std::vector<T> in{q, k, v};
            if (mask) in.push_back(broadcast(*mask, scores));
            return node("ScaledDotProductAttention", in,
                        State().f32(scale).boolean(false).boolean(false).boolean(false).boolean(false), q.shape,
                        q.dtype);
        }
        T s = matmul(mul(f32(scale), q), transpose(k, {0, 1, 3, 2}));
        if (mask) s = select(*mask, s, f32(std::numeric_limits<float>::lowest()));
        return matmul(node("Softmax", {s}, State().boolean(true), s.shape, float32), v);
    }
    T silu(const T& x) { return mul(x, unary("Sigmoid", x)); }
    T gelu(const T& x) { return mul(mul(x, add(unary("Erf", mul(x, f32(float(M_SQRT1_2)))), f32(1.f))), f32(0.5f)); }

private:
    static constexpr float kRopeBase = 10000.f;

    static Shape broadcast_shape(const Shape& a, const Shape& b)
    {
        Shape s(std::max(a.size(), b.size()), 1);
        for (size_t i = 0; i < s.size(); ++i) {
            const int32_t da = i < s.size() - a.size() ? 1 : a[i - (s.size() - a.size())];
            const int32_t db = i < s.size() - b.size() ? 1 : b[i - (s.size() - b.size())];
            s[i] = da == 1 ? db : da;
        }
        return s;
    }
    T bitwise(int32_t op, const T& a, const T& b)
    {
        return node("BitwiseBinary", {a, broadcast(b, a.shape)}, State().i32(op), a.shape, a.dtype);
    }
    // cos and sin of (offset + position) * scale * exp(-i * log(base) / half),
    // [L, half]: shared by every rotation at the same offset, as the exporter
    // merges them.
    std::pair<T, T> rope_table(const T& offset, int32_t length, int32_t half)
    {
        const T i = node("Arange", {}, State().f64(0).f64(-half).f64(-1), Shape{half}, float32);
        const T inv_freq = unary("Exp", mul(i, f32(float(std::log(double(kRopeBase)) / half))));
        const T positions = node("Arange", {}, State().f64(0).f64(length).f64(1), Shape{length}, float32);
        const T at = mul(add(positions, astype(offset, float32)), f32(1.f));
        const T theta = mul(expand_dims(at, 1), inv_freq);
        return {unary("Cos", theta), unary("Sin", theta)};
    }
    static std::vector<uint64_t> ids(const std::vector<T>& ts)
    {
        std::vector<uint64_t> r;
        for (const T& t : ts) r.push_back(t.id);
        return r;
    }
    testing::GraphBuilder& g_;
    Form form_;
    std::map<std::string, T> scalars_;
    std::map<std::string, T> nodes_;
};

}  // namespace qlmlx::benchmodel
