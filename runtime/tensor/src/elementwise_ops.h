/*
 * Defines what each op computes for one element, separately from the loops that apply it. A kernel
 * widens its elements to compute_t, asks unary_supported or binary_supported at compile time, and
 * only then instantiates unary_scalar or binary_scalar. These choose their branch with if
 * constexpr, and the type they return decides the element type the kernel writes. A change to an
 * op may therefore need matching changes in the support test and in the function that gives the
 * result dtype.
 */
#pragma once
// Scalar definitions of the element-wise ops. Half types compute in float;
// integer types compute exactly and never trap (x / 0 and x % 0 give 0).
#include <cmath>
#include <limits>
#include <type_traits>

#include "qlmlx/dtype.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::ew {

template <typename T>
inline constexpr bool is_half_v = std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>;
template <typename T>
inline constexpr bool is_complex_v = std::is_same_v<T, complex64_t>;
template <typename T>
using compute_t = std::conditional_t<is_half_v<T>, float, T>;
template <typename C>
inline constexpr bool is_int_v = std::is_integral_v<C>;  // includes bool

// Integer arithmetic wraps around (two's complement) instead of being
// undefined on overflow: graphs hash and count with int32.
template <typename C, typename F>
inline C wrapping(C a, C b, F f)
{
    // Sign extension to uint64 keeps the low bits right for +, - and *, so f must be one of these;
    // division would differ. For int32, 2147483647 + 1 is 2147483648 in uint64 and converts back
    // to -2147483648. Going wide also avoids the int promotion of small types, where 65535 * 65535
    // would overflow.
    if constexpr (std::is_integral_v<C> && !std::is_same_v<C, bool>) {
        // In uint64 nothing overflows; converting back is modular (C++20).
        return static_cast<C>(f(static_cast<uint64_t>(a), static_cast<uint64_t>(b)));
    } else {
        // bool lands here too: its operands promote to int and the nonzero result becomes true, so
        // true + true is true.
        return C(f(a, b));
    }
}

// Floating and complex values keep their type, so f has to be generic. Integers go through double
// and the result is truncated: Sqrt of 10 gives 3.16 and stores 3. For bool, a nonzero result
// becomes true.
template <typename C, typename F>
inline C via_real(C x, F f)
{
    if constexpr (std::is_floating_point_v<C> || is_complex_v<C>)
        return f(x);
    else
        return static_cast<C>(f(static_cast<double>(x)));
}

inline double erfinv_double(double y)
{
    // The curve goes to infinity at -1 and 1 and is undefined beyond. A NaN input fails both
    // comparisons and comes out of the arithmetic below as NaN.
    if (y <= -1.0) return y == -1.0 ? -std::numeric_limits<double>::infinity() : std::nan("");
    if (y >= 1.0) return y == 1.0 ? std::numeric_limits<double>::infinity() : std::nan("");
    // Giles' single-precision approximation as a start, then Newton steps on erf.
    double w = -std::log((1.0 - y) * (1.0 + y));
    double x;
    // w is -log(1 - y * y), formed from factors so that no digits cancel near 1. The central
    // branch covers |y| up to about 0.9966, where w reaches 5. Both branches evaluate a polynomial
    // by nested multiplication, and since w ignores the sign of y, the final product with y
    // restores it.
    if (w < 5.0) {
        // Centres the range: w from 0 to 5 becomes -2.5 to 2.5, the variable these coefficients
        // are meant for.
        w -= 2.5;
        double p = 2.81022636e-08;
        p = 3.43273939e-07 + p * w;
        p = -3.5233877e-06 + p * w;
        p = -4.39150654e-06 + p * w;
        p = 0.00021858087 + p * w;
        p = -0.00125372503 + p * w;
        p = -0.00417768164 + p * w;
        p = 0.246640727 + p * w;
        p = 1.50140941 + p * w;
        x = p * y;
    } else {
        // In the tails the variable is sqrt(w) - 3, from about -0.76 at w = 5 to about 3 for the
        // double nearest 1.
        w = std::sqrt(w) - 3.0;
        double p = -0.000200214257;
        p = 0.000100950558 + p * w;
        p = 0.00134934322 + p * w;
        p = -0.00367342844 + p * w;
        p = 0.00573950773 + p * w;
        p = -0.0076224613 + p * w;
        p = 0.00943887047 + p * w;
        p = 1.00167406 + p * w;
        p = 2.83297682 + p * w;
        x = p * y;
    }
    // The divisor is the derivative of erf, 2 / sqrt(pi) * exp(-x * x). Since |y| < 1 in double
    // keeps |x| below about 6, it stays above zero. Newton roughly squares the relative error at
    // each step, so two fixed steps take a single-precision start close to double precision.
    for (int i = 0; i < 2; ++i) {
        const double err = std::erf(x) - y;
        x -= err / (2.0 / std::sqrt(M_PI) * std::exp(-x * x));
    }
    return x;
}

// Whether `Op` is defined for compute type C.
template <UnaryOp Op, typename C>
constexpr bool unary_supported()
{
    using enum UnaryOp;
    // Rounding ops, Sigmoid and those without a standard complex function, such as Erf, Log2 and
    // Expm1, are left out. Admitting one here makes the kernel instantiate unary_scalar for
    // complex, so that branch must compile first.
    if constexpr (is_complex_v<C>)
        return Op == Abs || Op == ArcCos || Op == ArcCosh || Op == ArcSin || Op == ArcSinh || Op == ArcTan ||
               Op == ArcTanh || Op == Conjugate || Op == Cos || Op == Cosh || Op == Exp || Op == Imag || Op == Log ||
               Op == Log10 || Op == Negative || Op == Real || Op == Rsqrt || Op == Sign || Op == Sin || Op == Sinh ||
               Op == Sqrt || Op == Square || Op == Tan || Op == Tanh || Op == LogicalNot;
    else if constexpr (std::is_floating_point_v<C>)
        return Op != BitwiseInvert;
    else
        return true;
}

// The return type varies with the op: LogicalNot gives bool, and Abs, Real and Imag of a complex
// value give its real type. unary_result_dtype must report the same types.
template <UnaryOp Op, typename C>
inline auto unary_scalar(C x)
{
    using enum UnaryOp;
    if constexpr (Op == Abs) {
        if constexpr (is_complex_v<C>)
            return std::abs(x);
        else if constexpr (std::is_unsigned_v<C>)
            return x;
        else if constexpr (std::is_floating_point_v<C>)
            return std::fabs(x);  // abs(-0.0) is +0.0
        else
            return x < C(0) ? wrapping(C(0), x, [](auto p, auto q) { return p - q; }) : x;  // INT_MIN stays INT_MIN
    } else if constexpr (Op == ArcCos)
        return via_real(x, [](auto v) { return std::acos(v); });
    else if constexpr (Op == ArcCosh)
        return via_real(x, [](auto v) { return std::acosh(v); });
    else if constexpr (Op == ArcSin)
        return via_real(x, [](auto v) { return std::asin(v); });
    else if constexpr (Op == ArcSinh)
        return via_real(x, [](auto v) { return std::asinh(v); });
    else if constexpr (Op == ArcTan)
        return via_real(x, [](auto v) { return std::atan(v); });
    else if constexpr (Op == ArcTanh)
        return via_real(x, [](auto v) { return std::atanh(v); });
    else if constexpr (Op == BitwiseInvert) {
        // ~ works on the promoted int, where ~0 is -1 and ~1 is -2; both would convert to true, so
        // bool needs its own negation.
        if constexpr (std::is_same_v<C, bool>)
            return !x;
        else
            return C(~x);
    } else if constexpr (Op == Ceil) {
        // Integers are already whole and are returned directly; a trip through double would round
        // 64-bit values above 2^53. Floor and Round do the same.
        if constexpr (std::is_floating_point_v<C>)
            return std::ceil(x);
        else
            return x;
    } else if constexpr (Op == Conjugate) {
        if constexpr (is_complex_v<C>)
            return std::conj(x);
        else
            return x;
    } else if constexpr (Op == Cos)
        return via_real(x, [](auto v) { return std::cos(v); });
    else if constexpr (Op == Cosh)
        return via_real(x, [](auto v) { return std::cosh(v); });
    else if constexpr (Op == Erf)
        return via_real(x, [](auto v) { return std::erf(v); });
    else if constexpr (Op == ErfInv)
        return via_real(x, [](auto v) { return decltype(v)(erfinv_double(double(v))); });
    else if constexpr (Op == Exp)
        return via_real(x, [](auto v) { return std::exp(v); });
    else if constexpr (Op == Expm1)
        return via_real(x, [](auto v) { return std::expm1(v); });
    else if constexpr (Op == Floor) {
        if constexpr (std::is_floating_point_v<C>)
            return std::floor(x);
        else
            return x;
    } else if constexpr (Op == Imag) {
        if constexpr (is_complex_v<C>)
            return x.imag();
        else
            return C(0);
    } else if constexpr (Op == Log)
        return via_real(x, [](auto v) { return std::log(v); });
    else if constexpr (Op == Log2)
        return via_real(x, [](auto v) { return std::log2(v); });
    else if constexpr (Op == Log10)
        return via_real(x, [](auto v) { return std::log10(v); });
    else if constexpr (Op == Log1p)
        return via_real(x, [](auto v) { return std::log1p(v); });
    else if constexpr (Op == LogicalNot)
        return x == C(0);
    else if constexpr (Op == Negative) {
        if constexpr (std::is_same_v<C, bool>)
            return x;
        else
            return wrapping(C(0), x, [](auto p, auto q) { return p - q; });
    } else if constexpr (Op == Real) {
        if constexpr (is_complex_v<C>)
            return x.real();
        else
            return x;
    } else if constexpr (Op == Round) {
        // rint follows the current rounding mode, by default to nearest with ties to even: 2.5
        // gives 2 and 3.5 gives 4.
        if constexpr (std::is_floating_point_v<C>)
            return std::rint(x);
        else
            return x;
    } else if constexpr (Op == Rsqrt)
        return via_real(x, [](auto v) { return decltype(v)(1) / std::sqrt(v); });
    else if constexpr (Op == Sigmoid)
        return via_real(x, [](auto v) {
            // e^-|v| never overflows: below 0, e / (1 + e) keeps the subnormal
            // tail that 1 / (1 + e^-v) flushes to 0.
            using V = decltype(v);
            const V e = std::exp(-std::fabs(v));
            // For v = 2, e is 0.135 and the result 1 / 1.135 = 0.881; for v = -2 it is 0.135 /
            // 1.135 = 0.119. NaN fails the comparison but still arrives through e.
            return (v < V(0) ? e : V(1)) / (V(1) + e);
        });
    else if constexpr (Op == Sign) {
        // The complex sign is the value scaled to length 1: 3+4i has magnitude 5 and gives
        // 0.6+0.8i. Zero is returned as it is to avoid 0 / 0, and the floating branch passes NaN
        // through because both comparisons would turn it into 0.
        if constexpr (is_complex_v<C>)
            return x == C(0) ? x : x / std::abs(x);
        else if constexpr (std::is_unsigned_v<C>)
            return C(x != C(0));
        else if constexpr (std::is_floating_point_v<C>)
            return std::isnan(x) ? x : C((x > C(0)) - (x < C(0)));
        else
            return C((x > C(0)) - (x < C(0)));
    } else if constexpr (Op == Sin)
        return via_real(x, [](auto v) { return std::sin(v); });
    else if constexpr (Op == Sinh)
        return via_real(x, [](auto v) { return std::sinh(v); });
    else if constexpr (Op == Sqrt)
        return via_real(x, [](auto v) { return std::sqrt(v); });
    else if constexpr (Op == Square) {
        // For other integers the product wraps: 65536 squared is 2^32, which is 0 in int32.
        if constexpr (std::is_same_v<C, bool>)
            return x;
        else
            return wrapping(x, x, [](auto p, auto q) { return p * q; });
    } else if constexpr (Op == Tan)
        return via_real(x, [](auto v) { return std::tan(v); });
    else if constexpr (Op == Tanh)
        return via_real(x, [](auto v) { return std::tanh(v); });
}

template <BinaryOp Op, typename C>
constexpr bool binary_supported()
{
    using enum BinaryOp;
    // Complex numbers have no order, so Less, Maximum, floor and remainder ops are left out, while
    // equality and the logical ops remain. Floating types take everything except bitwise ops and
    // shifts, which would not compile for them.
    if constexpr (is_complex_v<C>)
        return Op == Add || Op == Subtract || Op == Multiply || Op == Divide || Op == Equal || Op == NotEqual ||
               Op == Power || Op == NaNEqual || Op == LogicalAnd || Op == LogicalOr;
    else if constexpr (std::is_floating_point_v<C>)
        return Op != BitwiseAnd && Op != BitwiseOr && Op != BitwiseXor && Op != LeftShift && Op != RightShift;
    else
        return true;
}

// Truncates toward zero like the language, so -7 / 2 is -3; FloorDivide corrects this afterwards.
// The divisors 0 and -1 are handled before the division because both can trap in hardware.
template <typename C>
inline C int_divide(C a, C b)
{
    if (b == C(0)) return C(0);
    if constexpr (std::is_signed_v<C>)
        if (b == C(-1)) return wrapping(C(0), a, [](auto p, auto q) { return p - q; });  // INT_MIN / -1 wraps
    return C(a / b);
}

// The remainder takes the sign of a: -7 and 2 give -1. Dividing by -1 leaves 0 for every a, and
// returning it early avoids the undefined case of the smallest value % -1.
template <typename C>
inline C int_trunc_rem(C a, C b)
{
    if (b == C(0)) return C(0);
    if constexpr (std::is_signed_v<C>)
        if (b == C(-1)) return C(0);
    return C(a % b);
}

// Both operands have the same compute type. Comparisons and logical ops return bool, the other ops
// a value of type C, which binary_kernel relies on when it picks its output type.
template <BinaryOp Op, typename C>
inline auto binary_scalar(C a, C b)
{
    using enum BinaryOp;
    if constexpr (Op == Add)
        return wrapping(a, b, [](auto x, auto y) { return x + y; });
    else if constexpr (Op == Subtract)
        return wrapping(a, b, [](auto x, auto y) { return x - y; });
    else if constexpr (Op == Multiply)
        return wrapping(a, b, [](auto x, auto y) { return x * y; });
    else if constexpr (Op == Divide) {
        if constexpr (is_int_v<C>)
            return int_divide(a, b);
        else
            return C(a / b);
    } else if constexpr (Op == FloorDivide) {
        if constexpr (is_int_v<C>) {
            // Truncation is one too high when the division is inexact and the signs differ. For -7
            // and 2, q is -3 and q * b is -6, not -7, so q becomes -4. The test for b == 0 keeps
            // the 0 from int_divide unchanged.
            C q = int_divide(a, b);
            if constexpr (std::is_signed_v<C>)
                if (b != C(0) && C(q * b) != a && ((a < C(0)) != (b < C(0)))) q = C(q - 1);
            return q;
        } else
            return std::floor(a / b);
    } else if constexpr (Op == Remainder) {
        if constexpr (is_int_v<C>) {
            // Moves the remainder to the sign of the divisor, to pair with FloorDivide: -7 and 2
            // give r = -1, then 1, and -4 * 2 + 1 is -7 again. A zero remainder needs no shift.
            C r = int_trunc_rem(a, b);
            if constexpr (std::is_signed_v<C>)
                if (r != C(0) && ((r < C(0)) != (b < C(0)))) r = C(r + b);
            return r;
        } else {
            // fmod also follows the sign of a, so the same shift applies: -5.5 and 2 give -1.5,
            // then 0.5.
            C r = std::fmod(a, b);
            if (r != C(0) && ((r < C(0)) != (b < C(0)))) r += b;
            return r;
        }
    } else if constexpr (Op == TruncRemainder) {
        if constexpr (is_int_v<C>)
            return int_trunc_rem(a, b);
        else
            return std::fmod(a, b);
    } else if constexpr (Op == Maximum) {
        // A comparison with NaN is false, so without this test max(NaN, 1) would return 1 and lose
        // the NaN. Minimum needs the same test.
        if constexpr (std::is_floating_point_v<C>)
            if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? a : b;
        return a > b ? a : b;
    } else if constexpr (Op == Minimum) {
        if constexpr (std::is_floating_point_v<C>)
            if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? a : b;
        return a < b ? a : b;
    } else if constexpr (Op == Power) {
        if constexpr (is_int_v<C>) {
            // The truth table of a power on 0 and 1: only 0 to the power 1 is 0, and 0 to the
            // power 0 is 1.
            if constexpr (std::is_same_v<C, bool>)
                return C(a || !b);
            else {
                // Negative exponents must leave before the loop: shifting a negative value right
                // ends at -1, never 0, so the loop would not stop.
                if constexpr (std::is_signed_v<C>)
                    if (b < C(0)) return C(0);
                C result = 1, base = a;
                // Squares the base once per exponent bit and multiplies it in where the bit is
                // set. For 3 to the power 5, bits 101: result 3, base 9, then base 81, then result
                // 243. Exponent 0 skips the loop and gives 1.
                for (auto e = b; e; e = decltype(e)(e >> 1)) {
                    if (e & 1) result = wrapping(result, base, [](auto p, auto q) { return p * q; });
                    base = wrapping(base, base, [](auto p, auto q) { return p * q; });
                }
                return result;
            }
        } else
            return C(std::pow(a, b));
    } else if constexpr (Op == ArcTan2) {
        // The integer result is the truncated angle in radians: (1, 0) gives 1.57 and stores 1.
        if constexpr (is_int_v<C>)
            return C(std::atan2(double(a), double(b)));
        else
            return std::atan2(a, b);
    } else if constexpr (Op == LogAddExp) {
        if constexpr (is_int_v<C>) {
            // Taking the larger value out leaves exp with an argument of at most 0, so it cannot
            // overflow. For 1000 and 1000 the result is 1000 + log(2) = 1000.69, stored as 1000.
            const double m = std::max(double(a), double(b));
            return C(m + std::log1p(std::exp(std::min(double(a), double(b)) - m)));
        } else {
            // std::max can drop a NaN depending on argument order, so NaN is passed on by the sum
            // before it is called.
            if (std::isnan(a) || std::isnan(b)) return a + b;
            const C m = std::max(a, b);
            // With two equal infinities, min - m would be inf - inf, which is NaN. Returning m
            // early gives the limit for either sign.
            if (std::isinf(m) && m < 0) return m;
            if (std::isinf(m)) return m;
            return C(m + std::log1p(std::exp(std::min(a, b) - m)));
        }
    } else if constexpr (Op == Equal)
        return a == b;
    else if constexpr (Op == NaNEqual) {
        if constexpr (std::is_floating_point_v<C>)
            return a == b || (std::isnan(a) && std::isnan(b));
        else if constexpr (is_complex_v<C>)
            return a == b ||
                   ((std::isnan(a.real()) || std::isnan(a.imag())) && (std::isnan(b.real()) || std::isnan(b.imag())));
        else
            return a == b;
    } else if constexpr (Op == NotEqual)
        return a != b;
    else if constexpr (Op == Less)
        return a < b;
    else if constexpr (Op == LessEqual)
        return a <= b;
    else if constexpr (Op == Greater)
        return a > b;
    else if constexpr (Op == GreaterEqual)
        return a >= b;
    else if constexpr (Op == LogicalAnd)
        return a != C(0) && b != C(0);
    else if constexpr (Op == LogicalOr)
        return a != C(0) || b != C(0);
    else if constexpr (Op == BitwiseAnd)
        return C(a & b);
    else if constexpr (Op == BitwiseOr)
        return C(a | b);
    else if constexpr (Op == BitwiseXor)
        return C(a ^ b);
    else if constexpr (Op == LeftShift) {
        // bool behaves as a one-bit value: a shift by 1 pushes the bit out. Wider types accept
        // amounts from 0 to their width minus 1; for int32, 32 or a negative amount gives 0,
        // because the language leaves such shifts undefined.
        if constexpr (std::is_same_v<C, bool>)
            return C(a && !b);
        else
            return (b < C(0) || b >= C(sizeof(C) * 8)) ? C(0) : C(a << b);
    } else if constexpr (Op == RightShift) {
        if constexpr (std::is_same_v<C, bool>)
            return C(a && !b);
        else {
            // Amounts outside the width give what a long arithmetic shift ends at: -1 for negative
            // a, 0 otherwise. So -8 shifted by 40 in int32 is -1, while -8 shifted by 1 takes the
            // line below and gives -4.
            if (b < C(0) || b >= C(sizeof(C) * 8)) return C(a < C(0) ? -1 : 0);
            return C(a >> b);
        }
    }
}

}  // namespace qlmlx::ew
