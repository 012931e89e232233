/*
 * Ties each runtime element code to the C++ type that stores it, in both directions. DtypeOf goes
 * from type to code at compile time, and dispatch_dtype goes from code to type by calling a
 * generic callable with a zero value of that type. Kernels write one template body, let the
 * dispatcher instantiate it per type, and use convert for values that cross types. The enum, the
 * DtypeOf specializations and the dispatch switch must list the same types.
 */
#pragma once
// Element types, numbered as MLX numbers them in its files (codes since 0.23).
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "qlmlx/half.h"

namespace qlmlx {

// The numbers are part of the file format, so a type keeps its code for good and a new one takes
// the next free code.
enum class Dtype : int32_t {
    Bool = 0,
    UInt8 = 1,
    UInt16 = 2,
    UInt32 = 3,
    UInt64 = 4,
    Int8 = 5,
    Int16 = 6,
    Int32 = 7,
    Int64 = 8,
    Float16 = 9,
    Float32 = 10,
    Float64 = 11,
    BFloat16 = 12,
    Complex64 = 13,
};
// One past the highest code. This equals the number of types only while the codes run from 0
// without gaps.
inline constexpr int kDtypeCount = 14;

inline constexpr Dtype bool_ = Dtype::Bool;
inline constexpr Dtype uint8 = Dtype::UInt8;
inline constexpr Dtype uint16 = Dtype::UInt16;
inline constexpr Dtype uint32 = Dtype::UInt32;
inline constexpr Dtype uint64 = Dtype::UInt64;
inline constexpr Dtype int8 = Dtype::Int8;
inline constexpr Dtype int16 = Dtype::Int16;
inline constexpr Dtype int32 = Dtype::Int32;
inline constexpr Dtype int64 = Dtype::Int64;
inline constexpr Dtype float16 = Dtype::Float16;
inline constexpr Dtype float32 = Dtype::Float32;
inline constexpr Dtype float64 = Dtype::Float64;
inline constexpr Dtype bfloat16 = Dtype::BFloat16;
inline constexpr Dtype complex64 = Dtype::Complex64;

using complex64_t = std::complex<float>;

size_t size_of(Dtype dtype);
// Lower-case name as MLX prints it ("float32", "bool").
const char* dtype_name(Dtype dtype);
bool is_valid_dtype_code(int32_t code);
bool is_floating(Dtype dtype);  // f16, bf16, f32, f64
bool is_integral(Dtype dtype);  // every integer type and bool
bool is_unsigned(Dtype dtype);

// Declared but not defined, so a type without a specialization makes Element false instead of
// causing a hard error. Matching is by exact type: int64_t names either long or long long, and the
// other one is not an Element.
template <typename T>
struct DtypeOf;
template <>
struct DtypeOf<bool> {
    static constexpr Dtype value = Dtype::Bool;
};
template <>
struct DtypeOf<uint8_t> {
    static constexpr Dtype value = Dtype::UInt8;
};
template <>
struct DtypeOf<uint16_t> {
    static constexpr Dtype value = Dtype::UInt16;
};
template <>
struct DtypeOf<uint32_t> {
    static constexpr Dtype value = Dtype::UInt32;
};
template <>
struct DtypeOf<uint64_t> {
    static constexpr Dtype value = Dtype::UInt64;
};
template <>
struct DtypeOf<int8_t> {
    static constexpr Dtype value = Dtype::Int8;
};
template <>
struct DtypeOf<int16_t> {
    static constexpr Dtype value = Dtype::Int16;
};
template <>
struct DtypeOf<int32_t> {
    static constexpr Dtype value = Dtype::Int32;
};
template <>
struct DtypeOf<int64_t> {
    static constexpr Dtype value = Dtype::Int64;
};
template <>
struct DtypeOf<float16_t> {
    static constexpr Dtype value = Dtype::Float16;
};
template <>
struct DtypeOf<float> {
    static constexpr Dtype value = Dtype::Float32;
};
template <>
struct DtypeOf<double> {
    static constexpr Dtype value = Dtype::Float64;
};
template <>
struct DtypeOf<bfloat16_t> {
    static constexpr Dtype value = Dtype::BFloat16;
};
template <>
struct DtypeOf<complex64_t> {
    static constexpr Dtype value = Dtype::Complex64;
};

// Drops const and volatile first, so const float maps to Float32 too.
template <typename T>
inline constexpr Dtype dtype_of = DtypeOf<std::remove_cv_t<T>>::value;

template <typename T>
concept Element = requires
{
    DtypeOf<std::remove_cv_t<T>>::value;
};

// Calls f(T{}) with the C++ type that stores `dtype`.
template <typename F>
decltype(auto) dispatch_dtype(Dtype dtype, F&& f)
{
    // The return type is deduced from every case, so f must return the same type for all tags.
    // There is no default: a value cast from an unknown code falls through to the throw.
    switch (dtype) {
        case Dtype::Bool: return f(bool{});
        case Dtype::UInt8: return f(uint8_t{});
        case Dtype::UInt16: return f(uint16_t{});
        case Dtype::UInt32: return f(uint32_t{});
        case Dtype::UInt64: return f(uint64_t{});
        case Dtype::Int8: return f(int8_t{});
        case Dtype::Int16: return f(int16_t{});
        case Dtype::Int32: return f(int32_t{});
        case Dtype::Int64: return f(int64_t{});
        case Dtype::Float16: return f(float16_t{});
        case Dtype::Float32: return f(float{});
        case Dtype::Float64: return f(double{});
        case Dtype::BFloat16: return f(bfloat16_t{});
        case Dtype::Complex64: return f(complex64_t{});
    }
    throw std::invalid_argument("unknown dtype code " + std::to_string(int(dtype)));
}

// Like dispatch_dtype, without complex64 (for kernels that order or compare values).
template <typename F>
decltype(auto) dispatch_real(Dtype dtype, const char* op, F&& f)
{
    if (dtype == Dtype::Complex64) throw std::invalid_argument(std::string("[") + op + "] complex64 is not supported.");
    return dispatch_dtype(dtype, [&](auto tag) {
        // Keeps f from being instantiated with complex64_t, whose missing operator< would break
        // ordering kernels at compile time. The float call only supplies a matching return type.
        if constexpr (std::is_same_v<decltype(tag), complex64_t>) {
            return f(float{});  // unreachable
        } else {
            return f(tag);
        }
    });
}

// Floating values outside the integer type saturate and NaN becomes 0: a plain
// cast is undefined there and gives whatever the processor makes of it.
template <typename To, typename F>
inline To saturating_cast(F v)
{
    // Must come first: every comparison with NaN is false, so it would otherwise reach the cast.
    if (std::isnan(v)) return To(0);
    if (v <= F(std::numeric_limits<To>::lowest())) return std::numeric_limits<To>::lowest();
    // Needs >= because the maximum may round up in F: the int32_t maximum 2147483647 becomes
    // 2147483648.0f, which already overflows the cast. For uint8_t, 300.0f gives 255.
    if (v >= F(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

// Converts between element types with C++ semantics (float to int truncates
// towards zero and saturates, anything to bool is "not zero").
template <typename To, typename From>
inline To convert(From v)
{
    // Tested first so that complex64 to complex64 keeps its imaginary part, which the next branch
    // drops.
    if constexpr (std::is_same_v<To, From>) {
        return v;
    } else if constexpr (std::is_same_v<From, complex64_t>) {
        return convert<To>(v.real());
    } else if constexpr (std::is_same_v<To, complex64_t>) {
        return complex64_t(static_cast<float>(convert<double>(v)), 0.0f);
    } else if constexpr (std::is_same_v<To, bool>) {
        // Precedes the integral branches because bool counts as integral, and saturating there
        // would turn -1.0f and NaN into false; here both give true.
        if constexpr (std::is_same_v<From, float16_t> || std::is_same_v<From, bfloat16_t>)
            return static_cast<float>(v) != 0.0f;
        else
            return v != From(0);
    } else if constexpr (std::is_same_v<To, float16_t> || std::is_same_v<To, bfloat16_t>) {
        return To(static_cast<float>(convert<double>(v)));
    } else if constexpr (std::is_integral_v<To> &&
                         (std::is_same_v<From, float16_t> || std::is_same_v<From, bfloat16_t>)) {
        return saturating_cast<To>(static_cast<float>(v));
    } else if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) {
        return saturating_cast<To>(v);
    } else if constexpr (std::is_same_v<From, float16_t> || std::is_same_v<From, bfloat16_t>) {
        return static_cast<To>(static_cast<float>(v));
    } else {
        // Integer narrowing lands here and wraps instead of saturating: int32_t 300 becomes
        // uint8_t 44.
        return static_cast<To>(v);
    }
}

}  // namespace qlmlx
