#pragma once
// Runs one primitive on concrete operands, and moves values between plain
// double vectors and arrays of any dtype, for tests that compare a kernel with
// a naive reference computed in double precision.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph_builder.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline std::vector<array> run_node(const std::string& name, const std::vector<array>& operands, const State& state,
                                   std::vector<Shape> shapes, std::vector<Dtype> dtypes,
                                   const std::string& version = "0.32.2")
{
    static int counter = 0;
    GraphBuilder g(version);
    std::vector<uint64_t> ids;
    for (const array& a : operands) ids.push_back(g.input(a.shape(), a.dtype()));
    for (uint64_t id : g.node(name, ids, state, std::move(shapes), std::move(dtypes))) g.output(id);
    return g.build(name + "-" + std::to_string(counter++))(Args(operands.begin(), operands.end()));
}

inline array run_node(const std::string& name, const std::vector<array>& operands, const State& state, Shape shape,
                      Dtype dtype, const std::string& version = "0.32.2")
{
    return run_node(name, operands, state, std::vector<Shape>{std::move(shape)}, std::vector<Dtype>{dtype}, version)[0];
}

// `v` converted to `dtype` (as AsType converts; keep integer values in range).
inline array make(const std::vector<double>& v, Shape shape, Dtype dtype)
{
    return astype(array(v.data(), std::move(shape)), dtype);
}

inline std::vector<double> doubles(const array& a) { return values<double>(astype(a, float64)); }

// Unit roundoff of a floating dtype; 0 for the exact integer types.
inline double roundoff(Dtype d)
{
    switch (d) {
        case float16: return 0x1p-11;
        case bfloat16: return 0x1p-8;
        case float32: return 0x1p-24;
        case float64: return 0x1p-53;
        default: return 0;
    }
}

// Whether `got` matches the double-precision reference within `ulps` rounding
// steps of the result dtype; NaN matches NaN, infinities must match exactly.
inline bool close_to(double got, double want, double unit, double ulps = 4)
{
    if (std::isnan(want)) return std::isnan(got);
    if (std::isinf(want) || unit == 0) return got == want;
    return std::fabs(got - want) <= ulps * unit * std::max(1.0, std::fabs(want));
}

}  // namespace qlmlx::testing
