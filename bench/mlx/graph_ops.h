#pragma once
// Typed graph operations over GraphBuilder: each call records one primitive
// with the output shape MLX would store, so a model reads like the code that
// was traced.
#include <cmath>
#include <cstdint>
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

class Ops {
public:
    using State = testing::State;

    explicit Ops(testing::GraphBuilder& g) : g_(g) {}

    T input(Shape shape, Dtype dtype) { return {g_.input(shape, dtype), shape, dtype}; }
    T constant(const array& a) { return {g_.constant(a), a.shape(), a.dtype()}; }
    void output(const T& t) { g_.output(t.id); }

    T node(const std::string& name, const std::vector<T>& in, const State& s, Shape shape, Dtype dtype)
    {
        return {g_.node(name, ids(in), s, shape, dtype), shape, dtype};
    }
    T unary(const std::string& name, const T& a) { return node(name, {a}, State(), a.shape, a.dtype); }
    T binary(const std::string& name, const T& a, const T& b) { return node(name, {a, b}, State(), a.shape, a.dtype); }
    T compare(const std::string& name, const T& a, const T& b) { return node(name, {a, b}, State(), a.shape, bool_); }

    T reshape(const T& a, Shape s) { return node("Reshape", {a}, State().ints(s), s, a.dtype); }
    T broadcast(const T& a, Shape s) { return node("Broadcast", {a}, State().ints(s), s, a.dtype); }
    T transpose(const T& a, const std::vector<int32_t>& perm)
    {
        Shape s;
        for (int32_t p : perm) s.push_back(a.shape[size_t(p)]);
        return node("Transpose", {a}, State().ints(perm), s, a.dtype);
    }
    T astype(const T& a, Dtype d) { return node("AsType", {a}, State().dtype(d), a.shape, d); }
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
    // Rows of `table` [rows, width] picked by `idx`: idx.shape ++ [1, width].
    T take_rows(const T& table, const T& idx)
    {
        Shape s = idx.shape;
        s.push_back(1);
        s.push_back(table.shape[1]);
        return node("Gather", {table, idx}, State().ints({0}).ints({1, table.shape[1]}), s, table.dtype);
    }
    T qmm(const T& x, const QWeight& w)
    {
        Shape s = x.shape;
        s.back() = w.packed.shape[0];
        return node("QuantizedMatmul", {x, w.packed, w.scales, w.biases}, State().i32(64).i32(4).i32(0).boolean(true),
                    s, x.dtype);
    }
    T rms_norm(const T& x, const T& weight)
    {
        return node("RMSNorm", {x, weight}, State().f32(1e-5f), x.shape, x.dtype);
    }
    T rope(const T& x, const T& offset)
    {
        return node("RoPE", {x, offset}, State().i32(x.shape.back()).boolean(false).f32(10000.f).f32(1.f).boolean(true),
                    x.shape, x.dtype);
    }
    // q [B,H,Lq,D] against k, v [B,H,Lk,D], over every key or those a boolean mask lets through.
    T attention(const T& q, const T& k, const T& v, const T* mask = nullptr)
    {
        std::vector<T> in{q, k, v};
        if (mask) in.push_back(*mask);
        const float scale = 1.0f / float(std::sqrt(double(q.shape.back())));
        return node("ScaledDotProductAttention", in,
                    State().f32(scale).boolean(false).boolean(false).boolean(false).boolean(false), q.shape, q.dtype);
    }
    T silu(const T& x) { return binary("Multiply", x, unary("Sigmoid", x)); }

private:
    static std::vector<uint64_t> ids(const std::vector<T>& ts)
    {
        std::vector<uint64_t> r;
        for (const T& t : ts) r.push_back(t.id);
        return r;
    }
    testing::GraphBuilder& g_;
};

}  // namespace qlmlx::benchmodel
