#pragma once
// Builds small .mlxfn files in the layout MLX writes, for exercising single
// primitives with hand-picked inputs.
#include <cstring>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qlmlx/mlx.h"

namespace qlmlx::testing {

// Encodes primitive parameters as MLX stores them.
class State {
public:
    State& i32(int32_t v) { return raw(&v, 4); }
    State& f32(float v) { return raw(&v, 4); }
    State& f64(double v) { return raw(&v, 8); }
    State& u64(uint64_t v) { return raw(&v, 8); }
    State& boolean(bool v)
    {
        const uint8_t b = v ? 1 : 0;
        return raw(&b, 1);
    }
    State& ints(const Shape& v)
    {
        const uint64_t n = v.size();
        raw(&n, 8);
        for (int32_t x : v) i32(x);
        return *this;
    }
    State& dtype(Dtype d)
    {
        i32(int32_t(d));
        const uint8_t s = uint8_t(size_of(d));
        return raw(&s, 1);
    }
    std::vector<uint8_t> bytes;

private:
    State& raw(const void* p, size_t n)
    {
        // resize and copy rather than insert: GCC 12 at -O3 reports a null argument
        // inside vector<uint8_t>::insert's inlined memmove that no input can make.
        const size_t at = bytes.size();
        bytes.resize(at + n);
        std::memcpy(bytes.data() + at, p, n);
        return *this;
    }
};

class GraphBuilder {
public:
    explicit GraphBuilder(const std::string& version = "0.32.2")
    {
        file_.version_text = version;
        file_.version = MlxVersion::parse(version);
        file_.has_metadata = !(file_.version < MlxVersion{0, 32, 1, false});
    }

    uint64_t input(Shape shape, Dtype dtype)
    {
        const uint64_t id = next_++;
        trace_.input_ids.push_back(id);
        trace_.input_sigs.push_back({std::move(shape), dtype});
        TapeEntry e;
        e.id = id;
        trace_.tape.push_back(e);
        return id;
    }

    uint64_t constant(const array& value)
    {
        const uint64_t id = next_++;
        file_.constants.emplace(id, value);
        TapeEntry e;
        e.id = id;
        e.is_constant = true;
        trace_.tape.push_back(e);
        return id;
    }

    std::vector<uint64_t> node(const std::string& name, std::vector<uint64_t> inputs, const State& state,
                               std::vector<Shape> shapes, std::vector<Dtype> dtypes)
    {
        TapeEntry e;
        e.is_node = true;
        e.inputs = std::move(inputs);
        e.name = name;
        e.state_bytes = state.bytes;
        e.output_shapes = std::move(shapes);
        e.output_dtypes = std::move(dtypes);
        for (size_t i = 0; i < e.output_shapes.size(); ++i) e.output_ids.push_back(next_++);
        e.id = e.output_ids[0];
        trace_.tape.push_back(e);
        return e.output_ids;
    }
    uint64_t node(const std::string& name, std::vector<uint64_t> inputs, const State& state, Shape shape, Dtype dtype)
    {
        return node(name, std::move(inputs), state, std::vector<Shape>{std::move(shape)}, std::vector<Dtype>{dtype})[0];
    }

    void output(uint64_t id) { trace_.output_ids.push_back(id); }
    void shapeless(bool s) { file_.shapeless = s; }

    // The file with the trace built so far.
    MlxfnFile file() const
    {
        MlxfnFile f = file_;
        f.traces.push_back(trace_);
        return f;
    }

    // Writes the file under the build tree and imports it. The process id keeps
    // tests that run side by side and pick the same name off each other's files.
    ImportedFunction build(const std::string& name)
    {
        const MlxfnFile f = file();
        const auto dir = std::filesystem::path(QL_BINARY_DIR) / "test-tmp" / "graphs";
        std::filesystem::create_directories(dir);
        path_ = (dir / (name + "-" + std::to_string(::getpid()) + ".mlxfn")).string();
        write_mlxfn(path_, f);
        return import_function(path_);
    }
    const std::string& path() const { return path_; }

private:
    MlxfnFile file_;
    Trace trace_;
    uint64_t next_ = 0x1000;
    std::string path_;
};

// Deterministic values in [-1, 1) from a linear congruential sequence; every
// value is exact in float32 as well.
inline std::vector<double> noise(size_t n, uint32_t seed)
{
    std::vector<double> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = double(seed >> 8) / double(1 << 23) - 1.0;
    }
    return v;
}

template <typename T>
std::vector<T> values(const array& a)
{
    const T* p = a.data<T>();
    return std::vector<T>(p, p + a.size());
}

}  // namespace qlmlx::testing
