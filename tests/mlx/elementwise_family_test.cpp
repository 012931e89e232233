// Element-wise primitives against a naive double-precision (or 128-bit integer)
// reference, across the dtypes graphs carry them in.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>

#include "single_node.h"

namespace qlmlx {
namespace {

using namespace testing;  // NOLINT: the helpers of these tests

// Each test that loops over these types builds its operands in the dtype, reads them back as
// doubles and applies the reference to what was stored, so rounding of the inputs is not charged
// to the operation.
const Dtype kFloatTypes[] = {float32, float16, bfloat16, float64};

// Integer references compute in 128 bits, where no operand of 64 bits overflows.
__extension__ typedef __int128 wide;

// The value `v` takes once stored in `d` (two's complement wrap-around).
int64_t wrap_to(Dtype d, wide v)
{
    // Narrow types keep the low bits, so 200 stored in int8 becomes -56. bool_ asks for non-zero
    // instead: 2 becomes 1, where keeping the low bit would give 0.
    switch (d) {
        case bool_: return v != 0;
        case uint8: return uint8_t(v);
        case int8: return int8_t(v);
        case uint16: return uint16_t(v);
        case int16: return int16_t(v);
        case uint32: return uint32_t(v);
        case int32: return int32_t(v);
        // The upper half of uint64 comes back as a negative int64 with the same bits (2^64 - 1 as
        // -1). Arithmetic on such a value must go through uint64_t first, while comparing for
        // equality works as it stands.
        case uint64: return int64_t(uint64_t(v));
        default: return int64_t(v);
    }
}

// Callers pass values that `d` can already hold, uint64 ones as their int64 bit pattern, so the
// cast changes only the storage and the caller's vector still describes the array.
array make_ints(const std::vector<int64_t>& v, Dtype d) { return astype(array(v.data(), {int32_t(v.size())}), d); }
// Widening to int64 gives the same form wrap_to returns, so the two can be compared directly for
// signed, unsigned and bool results.
std::vector<int64_t> ints(const array& a) { return values<int64_t>(astype(a, int64)); }

// Storage width, which for bool_ is a whole byte; the shift test substitutes 1 there.
int width_of(Dtype d) { return int(size_of(d)) * 8; }

// Inverse of erf by bisection: a second path independent of the kernel's.
double erfinv_reference(double y)
{
    // The end points are reached in practice: 0.999 rounds to 1.0 in bfloat16, whose spacing just
    // below 1 is 2^-8, and the reference must then answer infinity.
    if (y <= -1 || y >= 1) return y == 1 ? kInf : y == -1 ? -kInf : kNaN;
    // erf(-10) and erf(10) round to -1 and 1 in double precision, so this bracket holds the root
    // of any y strictly between them.
    double lo = -10, hi = 10;
    // Far more halvings than 53 bits need, for the sake of a root at zero: with y = 0 the first
    // step puts hi on 0, and lo then shrinks from -10 to about -1e-59.
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (std::erf(mid) < y ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// One operation under one set of recorded parameters. The inputs travel with the case because the
// domains differ: ArcCosh needs x >= 1, Log1p x > -1.
struct UnaryCase {
    const char* name;
    State state;
    std::function<double(double)> ref;
    std::vector<double> inputs;
};

TEST(ElementwiseFamily, FloatingUnaryOpsMatchTheDoubleReference)
{
    // Holds the halves that separate rounding to even from rounding away from zero (2.5 gives 2,
    // 1.5 gives 2), and a negative zero for the sign check on Abs.
    const std::vector<double> any{-3.7, -2.5, -1.5, -0.5, -0.0, 0.25, 0.5, 1.5, 2.5, 3.7};
    const std::vector<double> unit{-0.99, -0.5, -0.1, 0.0, 0.3, 0.9, 0.999};
    // Zero is included on purpose: the logarithms must give minus infinity there and the
    // reciprocal square root plus infinity.
    const std::vector<double> positive{0.0, 0.01, 0.5, 1.0, 2.0, 10.0, 1000.0};
    // The state selects the variant of an operation: true turns Sqrt into the reciprocal root, and
    // 0, 1 and 2 give Log the bases 2, 10 and e.
    const UnaryCase cases[] = {
        {"Abs", State(), [](double x) { return std::fabs(x); }, any},
        {"ArcCos", State(), [](double x) { return std::acos(x); }, unit},
        {"ArcCosh", State(), [](double x) { return std::acosh(x); }, {1.0, 1.5, 3.0, 10.0, 100.0}},
        {"ArcSin", State(), [](double x) { return std::asin(x); }, unit},
        {"ArcSinh", State(), [](double x) { return std::asinh(x); }, any},
        {"ArcTan", State(), [](double x) { return std::atan(x); }, any},
        {"ArcTanh", State(), [](double x) { return std::atanh(x); }, unit},
        {"Ceil", State(), [](double x) { return std::ceil(x); }, any},
        {"Cos", State(), [](double x) { return std::cos(x); }, any},
        {"Cosh", State(), [](double x) { return std::cosh(x); }, any},
        {"Erf", State(), [](double x) { return std::erf(x); }, any},
        {"ErfInv", State(), erfinv_reference, unit},
        {"Exp", State(), [](double x) { return std::exp(x); }, any},
        {"Expm1", State(), [](double x) { return std::expm1(x); }, {-1.0, -1e-3, 0.0, 1e-3, 0.5, 3.0}},
        {"Floor", State(), [](double x) { return std::floor(x); }, any},
        {"Log1p", State(), [](double x) { return std::log1p(x); }, {-0.5, 0.0, 1e-3, 1.0, 10.0}},
        {"Negative", State(), [](double x) { return -x; }, any},
        // Halves round to even.
        {"Round", State(), [](double x) { return std::nearbyint(x); }, any},
        {"Sigmoid", State(), [](double x) { return 1 / (1 + std::exp(-x)); }, any},
        {"Sign", State(), [](double x) { return double((x > 0) - (x < 0)); }, any},
        {"Sin", State(), [](double x) { return std::sin(x); }, any},
        {"Sinh", State(), [](double x) { return std::sinh(x); }, any},
        {"Square", State(), [](double x) { return x * x; }, any},
        {"Tan", State(), [](double x) { return std::tan(x); }, any},
        {"Tanh", State(), [](double x) { return std::tanh(x); }, any},
        {"Sqrt", State().boolean(false), [](double x) { return std::sqrt(x); }, positive},
        {"Sqrt", State().boolean(true), [](double x) { return 1 / std::sqrt(x); }, positive},
        {"Log", State().i32(0), [](double x) { return std::log2(x); }, positive},
        {"Log", State().i32(1), [](double x) { return std::log10(x); }, positive},
        {"Log", State().i32(2), [](double x) { return std::log(x); }, positive},
    };
    for (const auto& c : cases)
        for (Dtype d : kFloatTypes) {
            SCOPED_TRACE(std::string(c.name) + " " + dtype_name(d));
            const array x = make(c.inputs, {int32_t(c.inputs.size())}, d);
            const array y = run_node(c.name, {x}, c.state, x.shape(), d);
            // The reference has to see the stored operand: 0.01 in float16 is off by far more than
            // the few units of rounding allowed on the result.
            const auto in = doubles(x), got = doubles(y);
            // Near +-1 the inverse of erf magnifies erf's own last-bit rounding,
            // which bounds both paths in double precision.
            const double ulps = d == float64 && c.name == std::string("ErfInv") ? 256 : 4;
            for (size_t i = 0; i < in.size(); ++i) {
                // The two zeros compare equal, so a result of -0.0 for Abs(-0.0) is caught only by
                // looking at the sign bit.
                if (c.name == std::string("Abs")) {
                    EXPECT_FALSE(std::signbit(got[i])) << "x=" << in[i];
                }
                EXPECT_TRUE(close_to(got[i], c.ref(in[i]), roundoff(d), ulps))
                    << "x=" << in[i] << " got " << got[i] << " want " << c.ref(in[i]);
            }
        }
}

// References run in 128 bits without overflow and wrap_to then cuts the result to the dtype, so
// the expected value is the true result modulo the width. 100 squared in int8 is 10000, which
// wraps to 16.
TEST(ElementwiseFamily, IntegerUnaryOpsAreExactAndWrapAround)
{
    struct Case {
        const char* name;
        std::function<wide(wide)> ref;
    };
    const Case cases[] = {
        {"Abs", [](wide x) { return x < 0 ? -x : x; }},
        {"Negative", [](wide x) { return -x; }},
        {"Sign", [](wide x) { return wide((x > 0) - (x < 0)); }},
        {"Square", [](wide x) { return x * x; }},
        {"Floor", [](wide x) { return x; }},
        {"Ceil", [](wide x) { return x; }},
        {"Round", [](wide x) { return x; }},
    };
    for (Dtype d : {bool_, uint8, int8, int32, uint32, int64}) {
        const bool is_signed = !is_unsigned(d) && d != bool_;
        // 65537 wraps to 1 in the 8-bit types, and its square, 2^32 + 131073, wraps to 131073 in
        // int32.
        std::vector<int64_t> in{0, 1, 7, 100, 65537};
        // Signed types add their most negative value, whose magnitude does not fit: -128 in int8
        // has Abs and Negative of 128, which wraps back to -128. int64 takes its minimum from
        // numeric_limits because negating 1 << 63 would overflow.
        if (is_signed)
            in.insert(
                in.end(),
                {-1, -7, -100, d == int64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (width_of(d) - 1))});
        // Wrapping here keeps `in` equal to the array's contents, since the references below read
        // `in` and not the array.
        for (int64_t& v : in) v = wrap_to(d, v);
        const array x = make_ints(in, d);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + dtype_name(d));
            const auto got = ints(run_node(c.name, {x}, State(), x.shape(), d));
            for (size_t i = 0; i < in.size(); ++i) {
                const wide v = d == uint64 ? wide(uint64_t(in[i])) : wide(in[i]);
                EXPECT_EQ(got[i], wrap_to(d, c.ref(v))) << "x=" << in[i];
            }
        }
        // LogicalNot answers in bool_ whatever the operand's dtype, so it stays out of the table,
        // where results share the operand's type.
        const auto negated = ints(run_node("LogicalNot", {x}, State(), x.shape(), bool_));
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(negated[i], in[i] == 0) << dtype_name(d);
    }
}

TEST(ElementwiseFamily, ComplexPartsAndMagnitude)
{
    // The values make 3-4-5 triangles (1.5, 2 and 2.5 is half of one), so the magnitudes are exact
    // in float32 and can be compared with equality.
    const std::vector<complex64_t> z{{3, -4}, {-1.5f, 2}, {0, 0}};
    const array x(z.data(), {3});
    EXPECT_EQ(values<float>(run_node("Real", {x}, State(), {3}, float32)), (std::vector<float>{3, -1.5f, 0}));
    EXPECT_EQ(values<float>(run_node("Imag", {x}, State(), {3}, float32)), (std::vector<float>{-4, 2, 0}));
    EXPECT_EQ(values<complex64_t>(run_node("Conjugate", {x}, State(), {3}, complex64)),
              (std::vector<complex64_t>{{3, 4}, {-1.5f, -2}, {0, 0}}));
    EXPECT_EQ(values<float>(run_node("Abs", {x}, State(), {3}, float32)), (std::vector<float>{5, 2.5f, 0}));
}

// Ops whose result dtype differs from the operand's, fed by a node before them
// (as an rfft feeds the magnitude of a spectrogram), in 1-d and 2-d, alone and
// in a chain with a following element-wise node.
TEST(ElementwiseFamily, UnaryOpsThatChangeTheDtypeRunAfterAProducer)
{
    // The reference takes a complex operand for every input dtype; real operands are passed to it
    // with a zero imaginary part.
    struct Case {
        const char* name;
        Dtype in, out;
        std::function<double(complex64_t)> ref;
    };
    const Case cases[] = {
        {"Abs", complex64, float32, [](complex64_t z) { return std::abs(std::complex<double>(z)); }},
        // Files may record the magnitude in the operand's dtype.
        {"Abs", complex64, complex64, [](complex64_t z) { return std::abs(std::complex<double>(z)); }},
        {"Real", complex64, float32, [](complex64_t z) { return double(z.real()); }},
        {"Imag", complex64, float32, [](complex64_t z) { return double(z.imag()); }},
        {"LogicalNot", complex64, bool_, [](complex64_t z) { return double(z == complex64_t(0, 0)); }},
        {"LogicalNot", float32, bool_, [](complex64_t z) { return double(z.real() == 0); }},
        {"LogicalNot", float16, bool_, [](complex64_t z) { return double(z.real() == 0); }},
    };
    for (const Shape& shape : {Shape{3}, Shape{4, 5}})
        for (const auto& c : cases)
            for (bool chained : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " " + dtype_name(c.in) + " " + shape_to_string(shape) +
                             (chained ? " chained" : ""));
                const auto re = noise(shape_size(shape), 5), im = noise(shape_size(shape), 6);
                std::vector<complex64_t> z(re.size());
                // Zeros, pure reals and full complex values in turn.
                for (size_t i = 0; i < z.size(); ++i)
                    z[i] = i % 3 == 0 ? complex64_t(0, 0) : complex64_t(float(re[i]), i % 3 == 1 ? 0.0f : float(im[i]));
                std::vector<double> reals(z.size());
                for (size_t i = 0; i < z.size(); ++i) reals[i] = z[i].real();
                // Real dtypes get only the real parts. The reference later uses the unrounded
                // numbers, which is enough because the real-typed cases ask only whether a value
                // is zero.
                const array source = c.in == complex64 ? array(z.data(), shape) : make(reals, shape, c.in);
                GraphBuilder g;
                const uint64_t x = g.input(shape, c.in);
                // Negative is the producer: it makes the tested operation read an intermediate
                // result instead of a graph input. Its sign change has to be undone in the
                // expectation, which is why that uses -z.
                const uint64_t copy = g.node("Negative", {x}, State(), shape, c.in);
                uint64_t y = g.node(c.name, {copy}, State(), shape, c.out);
                // Two negations turn y into y != 0 as bool_, so a magnitude of 2.5 becomes 0 and
                // then 1. This puts a consumer after the dtype change while the expected value
                // stays simple.
                if (chained)
                    y = g.node("LogicalNot", {g.node("LogicalNot", {y}, State(), shape, bool_)}, State(), shape, bool_);
                g.output(y);
                const array got = g.build(std::string("dtype-change-") + c.name)(Args{source})[0];
                ASSERT_EQ(got.dtype(), chained ? bool_ : c.out);
                ASSERT_EQ(got.shape(), shape);
                // A magnitude recorded as complex64 is still a real number, so stale or leftover
                // imaginary parts would show up here.
                if (got.dtype() == complex64) {
                    for (complex64_t v : values<complex64_t>(got)) EXPECT_EQ(v.imag(), 0.0f);
                }
                const auto values_got = doubles(got);
                for (size_t i = 0; i < z.size(); ++i) {
                    // The value the tested node receives after Negative. The imaginary part is
                    // dropped for real dtypes, matching what `source` was built from.
                    const complex64_t operand = c.in == complex64 ? -z[i] : complex64_t(-z[i].real(), 0);
                    const double want = c.ref(operand);
                    if (chained) {
                        EXPECT_EQ(values_got[i], double(want != 0)) << i;
                    } else {
                        EXPECT_NEAR(values_got[i], want, 1e-6) << i;
                    }
                }
            }
}

double floor_remainder(double a, double b)
{
    // fmod takes the dividend's sign, so a non-zero result whose sign differs from b's is moved by
    // one b: -7 mod 2 goes from -1 to 1, and 7 mod -2 from 1 to -1. Exact multiples stay at zero.
    // -1 mod infinity becomes infinity, and a zero divisor stays NaN.
    const double r = std::fmod(a, b);
    return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

double log_add_exp(double a, double b)
{
    // NaN has to be caught before std::max, whose answer would depend on which argument holds it.
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    const double m = std::max(a, b);
    // With both operands at the same infinity the difference below would be inf - inf, a NaN; the
    // sum is simply that infinity.
    if (std::isinf(m)) return m;
    // Taking the larger operand out keeps the exponent at or below zero, so exp cannot overflow
    // even when a or b is large.
    return m + std::log1p(std::exp(std::min(a, b) - m));
}

// std::max returns its first argument when the comparison is false, so max(1, NaN) is 1 but
// max(NaN, 1) is NaN. The explicit test makes the reference symmetric.
double nan_max(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : std::max(a, b); }
double nan_min(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : std::min(a, b); }

struct BinaryCase {
    const char* name;
    State state;
    bool logical;  // result is bool
    std::function<double(double, double)> ref;
};

TEST(ElementwiseFamily, FloatingBinaryOpsMatchTheDoubleReference)
{
    // Operands pair up by position, so both lists must keep the same length and order. The pairs
    // cover the four sign combinations for remainders, both zeros, 3 / 0 and 0 / 0, infinities,
    // NaN on either side and on both, and equal operands.
    const std::vector<double> a{-7, -7, 7, 7, 0.5, -0.0, 3, 2.5, 100, -1, 0, kInf, -kInf, kNaN, 2, kNaN, 5};
    const std::vector<double> b{2, -2, 2, -2, 4, 0.0, 0, -1.5, 0.01, kInf, 0, 1, -kInf, 1, kNaN, kNaN, 5};
    // The flag on Equal decides whether two NaNs match, which only the pair NaN, NaN tells apart.
    const BinaryCase cases[] = {
        {"Add", State(), false, [](double x, double y) { return x + y; }},
        {"Subtract", State(), false, [](double x, double y) { return x - y; }},
        {"Multiply", State(), false, [](double x, double y) { return x * y; }},
        {"Divide", State(), false, [](double x, double y) { return x / y; }},
        {"Maximum", State(), false, nan_max},
        {"Minimum", State(), false, nan_min},
        {"Power", State(), false, [](double x, double y) { return std::pow(x, y); }},
        {"Remainder", State(), false, floor_remainder},
        {"ArcTan2", State(), false, [](double x, double y) { return std::atan2(x, y); }},
        {"LogAddExp", State(), false, log_add_exp},
        {"Equal", State().boolean(false), true, [](double x, double y) { return double(x == y); }},
        {"Equal", State().boolean(true), true,
         [](double x, double y) { return double(x == y || (std::isnan(x) && std::isnan(y))); }},
        {"NotEqual", State(), true, [](double x, double y) { return double(x != y); }},
        {"Less", State(), true, [](double x, double y) { return double(x < y); }},
        {"LessEqual", State(), true, [](double x, double y) { return double(x <= y); }},
        {"Greater", State(), true, [](double x, double y) { return double(x > y); }},
        {"GreaterEqual", State(), true, [](double x, double y) { return double(x >= y); }},
        {"LogicalAnd", State(), true, [](double x, double y) { return double(x != 0 && y != 0); }},
        {"LogicalOr", State(), true, [](double x, double y) { return double(x != 0 || y != 0); }},
    };
    const Shape shape{int32_t(a.size())};
    for (const auto& c : cases)
        for (Dtype d : kFloatTypes) {
            SCOPED_TRACE(std::string(c.name) + " " + dtype_name(d));
            const array x = make(a, shape, d), y = make(b, shape, d);
            // Reading back matters most for 100 mod 0.01: the remainder depends entirely on how
            // 0.01 was rounded in each dtype.
            const auto xs = doubles(x), ys = doubles(y);
            const Dtype out = c.logical ? bool_ : d;
            const auto got = doubles(run_node(c.name, {x, y}, c.state, shape, out));
            for (size_t i = 0; i < a.size(); ++i) {
                const double want = c.ref(xs[i], ys[i]);
                EXPECT_TRUE(close_to(got[i], want, roundoff(out)))
                    << xs[i] << ", " << ys[i] << ": got " << got[i] << " want " << want;
            }
        }
}

// Files of 0.31 truncate the quotient and keep the dividend's sign in the
// remainder; 0.32 floors; either way the quotient is a whole number.
TEST(ElementwiseFamily, FloatingDivModFollowsTheFileVersion)
{
    // 1e6 + 0.5 is exact in float32 and gives quotient 4000002 with remainder 0. In float16 it
    // overflows to infinity, so the quotient is infinite and the remainder NaN.
    const std::vector<double> a{7.5, -7.5, 7.5, -7.5, 6, -0.5, 1e6 + 0.5}, b{2, 2, -2, -2, 3, 4, 0.25};
    for (const char* version : {"0.31.1", "0.32.2"})
        for (Dtype d : kFloatTypes) {
            SCOPED_TRACE(std::string(version) + " " + dtype_name(d));
            // Index 3 is the second digit of the minor version: '1' in 0.31.1, '2' in 0.32.2.
            const bool floored = version[3] == '2';
            const array x = make(a, {7}, d), y = make(b, {7}, d);
            const auto xs = doubles(x), ys = doubles(y);
            const auto res = run_node("DivMod", {x, y}, State(), {{7}, {7}}, {d, d}, version);
            const auto q = doubles(res[0]), r = doubles(res[1]);
            for (size_t i = 0; i < a.size(); ++i) {
                // -7.5 by 2 shows the difference: truncation gives -3 with remainder -1.5,
                // flooring gives -4 with remainder 0.5. The quotient and remainder must follow the
                // same rule for q * b + r to return the dividend.
                const double wq = floored ? std::floor(xs[i] / ys[i]) : std::trunc(xs[i] / ys[i]);
                const double wr = floored ? floor_remainder(xs[i], ys[i]) : std::fmod(xs[i], ys[i]);
                EXPECT_TRUE(close_to(q[i], wq, roundoff(d))) << xs[i] << " / " << ys[i] << ": quotient " << q[i];
                EXPECT_TRUE(close_to(r[i], wr, roundoff(d))) << xs[i] << " / " << ys[i] << ": remainder " << r[i];
            }
        }
}

wide floor_div(wide x, wide y)
{
    // C++ division truncates, so an inexact quotient of operands with opposite signs is one too
    // high: -7 / 2 is -3 and must become -4. y must not be zero; callers skip that case.
    const wide q = x / y;
    return (q * y != x && ((x < 0) != (y < 0))) ? q - 1 : q;
}

TEST(ElementwiseFamily, IntegerBinaryOpsAreExactWithFlooredRemainders)
{
    struct Case {
        const char* name;
        bool logical;
        std::function<wide(wide, wide)> ref;
    };
    const Case cases[] = {
        {"Add", false, [](wide x, wide y) { return x + y; }},
        {"Subtract", false, [](wide x, wide y) { return x - y; }},
        {"Multiply", false, [](wide x, wide y) { return x * y; }},
        {"Maximum", false, [](wide x, wide y) { return std::max(x, y); }},
        {"Minimum", false, [](wide x, wide y) { return std::min(x, y); }},
        {"Remainder", false, [](wide x, wide y) { return x - floor_div(x, y) * y; }},
        {"Equal", true, [](wide x, wide y) { return wide(x == y); }},
        {"NotEqual", true, [](wide x, wide y) { return wide(x != y); }},
        {"Less", true, [](wide x, wide y) { return wide(x < y); }},
        {"GreaterEqual", true, [](wide x, wide y) { return wide(x >= y); }},
        {"LogicalAnd", true, [](wide x, wide y) { return wide(x != 0 && y != 0); }},
        {"LogicalOr", true, [](wide x, wide y) { return wide(x != 0 || y != 0); }},
    };
    // Signs in every combination, and sums and products past every width.
    const std::vector<int64_t> sa{-7, -7, 7, 7, 0, 5, -1, 100, 3, -3, 200, 65536, int64_t(1) << 40};
    // 65536 * 65536 is 2^32, which wraps to 0 in int32, and 2^40 * 2^30 is 2^70, which only the
    // 128-bit reference can hold before wrapping.
    const std::vector<int64_t> sb{2, -2, 2, -2, 3, 1, -3, 7, 5, -5, 100, 65536, int64_t(1) << 30};
    for (Dtype d : {bool_, uint8, int8, int32, uint32, int64}) {
        std::vector<int64_t> a = sa, b = sb;
        for (size_t i = 0; i < a.size(); ++i) {
            // Unsigned types use magnitudes, so -7 enters as 7 and not as a huge wrapped number.
            if (is_unsigned(d)) a[i] = std::abs(a[i]), b[i] = std::abs(b[i]);
            a[i] = wrap_to(d, a[i]);
            b[i] = wrap_to(d, b[i]);
        }
        const array x = make_ints(a, d), y = make_ints(b, d);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + dtype_name(d));
            // Equal carries its NaN flag in the state for integer operands too, so it cannot run
            // with the empty state the others use.
            const auto got =
                ints(run_node(c.name, {x, y}, c.name == std::string("Equal") ? State().boolean(false) : State(),
                              x.shape(), c.logical ? bool_ : d));
            for (size_t i = 0; i < a.size(); ++i) {
                // Divisors such as 65536 wrap to 0 in the 8-bit types, and floor_div cannot divide
                // by that. The pair still serves the other operations.
                if (b[i] == 0 && c.name == std::string("Remainder")) continue;
                EXPECT_EQ(got[i], wrap_to(c.logical ? bool_ : d, c.ref(a[i], b[i]))) << a[i] << ", " << b[i];
            }
        }
    }
    // Integer powers multiply exactly, wrapping like repeated products.
    const std::vector<int64_t> base{-3, 2, -2, 7, 0, 1, 3}, expo{3, 10, 5, 2, 0, 7, 40};
    // 3^40 is about 1.2e19, beyond int64 as well as int32, so both dtypes exercise the wrap.
    for (Dtype d : {int32, int64}) {
        const auto got = ints(run_node("Power", {make_ints(base, d), make_ints(expo, d)}, State(), {7}, d));
        for (size_t i = 0; i < base.size(); ++i) {
            wide p = 1;
            // Wrapping after each product gives the same result as wrapping once at the end, and
            // keeps p small enough for the next product to fit in 128 bits. A zero exponent skips
            // the loop, so 0^0 is 1.
            for (int64_t k = 0; k < expo[i]; ++k) p = wide(wrap_to(d, p * base[i]));
            EXPECT_EQ(got[i], wrap_to(d, p)) << base[i] << "^" << expo[i] << " " << dtype_name(d);
        }
    }
}

TEST(ElementwiseFamily, BitwiseOpsAndShiftsPastTheWidth)
{
    for (Dtype d : {bool_, uint8, int8, int32, uint32, int64, uint64}) {
        SCOPED_TRACE(dtype_name(d));
        // A bool_ has one value bit, so a count of 1 already shifts past its width.
        const int w = d == bool_ ? 1 : width_of(d);
        std::vector<int64_t> a, s;
        // Every value meets counts inside the width, at its last bit, exactly at it and beyond.
        // wrap_to then applies to counts as well, turning any non-zero one into 1 for bool_.
        for (int64_t v : {-1, 1, 5, 0x40, -8, 0x5a})
            for (int64_t k : {0, 1, 3, w - 1, w, w + 5}) {
                a.push_back(wrap_to(d, v));
                s.push_back(wrap_to(d, k));
            }
        const array x = make_ints(a, d), y = make_ints(s, d);
        const Shape shape = x.shape();
        std::vector<std::vector<int64_t>> got;
        // The order of the operation codes is and, or, xor, left shift, right shift; got[op] below
        // relies on it.
        for (int op = 0; op < 5; ++op)
            got.push_back(ints(run_node("BitwiseBinary", {x, y}, State().i32(op), shape, d)));
        for (size_t i = 0; i < a.size(); ++i) {
            const int64_t v = a[i], k = s[i];
            // Only signed types fill with ones on a right shift; a uint64 whose int64 pattern is
            // negative must not count as negative.
            const bool negative = !is_unsigned(d) && d != bool_ && v < 0;
            // The value as an unbounded integer: unsigned types read their bits as non-negative.
            const wide value = is_unsigned(d) && d == uint64 ? wide(uint64_t(v)) : wide(v);
            EXPECT_EQ(got[0][i], wrap_to(d, v & k)) << v << " & " << k;
            EXPECT_EQ(got[1][i], wrap_to(d, v | k)) << v << " | " << k;
            EXPECT_EQ(got[2][i], wrap_to(d, v ^ k)) << v << " ^ " << k;
            // Multiplying by 2^k avoids left-shifting a negative number. With k at most 63 and the
            // value below 2^64 in magnitude, the product stays under 2^127.
            const wide left = k >= w ? 0 : value * (wide(1) << k);
            // A right shift floors: -8 >> 3 is -1 and 5 >> 1 is 2. Past the width only the sign is
            // left, -1 for negatives and 0 otherwise.
            const wide right = k >= w ? (negative ? -1 : 0) : floor_div(value, wide(1) << k);
            EXPECT_EQ(got[3][i], wrap_to(d, left)) << v << " << " << k;
            EXPECT_EQ(got[4][i], wrap_to(d, right)) << v << " >> " << k;
        }
    }
}

TEST(ElementwiseFamily, SelectPicksPerElementInEveryDtype)
{
    const std::vector<int64_t> cond{1, 0, 0, 1, 1, 0};
    // The condition picks each NaN once, a[4] and b[2], so the NaN itself has to come through.
    const std::vector<double> a{1, 2, 3, 4, kNaN, 6}, b{-1, -2, kNaN, -4, -5, -6};
    for (Dtype d : {bool_, uint8, int32, int64, float16, bfloat16, float32}) {
        SCOPED_TRACE(dtype_name(d));
        const bool floating = is_floating(d);
        std::vector<double> av = a, bv = b;
        // Integers cannot hold NaN, so it becomes 0, and for bool_ and uint8 the signs of b are
        // dropped to stay in range. Those zeros are also what makes the two sides differ in bool_,
        // where every other entry is 1.
        if (!floating)
            for (size_t i = 0; i < av.size(); ++i) {
                if (std::isnan(av[i])) av[i] = 0;
                if (std::isnan(bv[i])) bv[i] = 0;
                if (d == bool_ || d == uint8) bv[i] = -bv[i];
            }
        const array x = make(av, {6}, d), y = make(bv, {6}, d);
        const auto xs = doubles(x), ys = doubles(y);
        const auto got = doubles(run_node("Select", {make_ints(cond, bool_), x, y}, State(), {6}, d));
        for (size_t i = 0; i < cond.size(); ++i) {
            const double want = cond[i] ? xs[i] : ys[i];
            EXPECT_TRUE(std::isnan(want) ? std::isnan(got[i]) : got[i] == want) << i;
        }
    }
}

// Floating values outside an integer type saturate, and NaN becomes 0, so a
// conversion never depends on what the processor does with an invalid one.
TEST(ElementwiseFamily, AsTypeRoundsSaturatesAndTestsForZero)
{
    struct Case {
        Dtype from;
        std::vector<double> in;
        Dtype to;
        std::vector<double> want;
    };
    const double i32max = std::numeric_limits<int32_t>::max(), i32min = std::numeric_limits<int32_t>::min();
    // Several inputs sit on rounding ties. 65520 is halfway past float16's largest 65504 and goes
    // to infinity; 1 + 2^-11 falls to the even 1.0. In bfloat16, 1 + 2^-8 goes down to 1 and 1 + 3
    // * 2^-8 up to 1 + 2^-6. Integer sources wrap instead of saturating: 200 in uint8 becomes -56
    // in int8.
    const Case cases[] = {
        {float32, {3.7, -3.7, 0.5, -0.5, 255.9}, int32, {3, -3, 0, 0, 255}},
        {float32, {kNaN, 1e10, -1e10, kInf, -kInf}, int32, {0, i32max, i32min, i32max, i32min}},
        {float32, {300, -1, 255.5, kNaN, 17.9}, uint8, {255, 0, 255, 0, 17}},
        {float16, {kNaN, 60000, -60000, kInf}, int16, {0, 32767, -32768, 32767}},
        {bfloat16, {-3.5, 1e30}, uint32, {0, 4294967295.0}},
        {float32, {1e20, -1e20, kNaN}, int64, {0x1p63, -0x1p63, 0}},
        {float32, {0, -0.0, kNaN, 0.1, -kInf}, bool_, {0, 0, 1, 1, 1}},
        {int32, {0, 5, -1}, bool_, {0, 1, 1}},
        {bool_, {0, 1}, float32, {0, 1}},
        {float32, {65504, 65520, 1e-8, -70000, 1.0 + 0x1p-11}, float16, {65504, kInf, 0, -kInf, 1.0}},
        {float32,
         {1.0 + 0x1p-8, 1.0 + 3 * 0x1p-8, kNaN, 3e38},
         bfloat16,
         {1.0, 1.0 + 0x1p-6, kNaN, 226.0 / 128 * 0x1p127}},
        {int32, {16777217, -16777219}, float32, {16777216, -16777220}},
        {int64, {-1, 4294967296 + 5}, uint32, {4294967295.0, 5}},
        {uint8, {200, 127}, int8, {-56, 127}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(dtype_name(c.from)) + " -> " + dtype_name(c.to));
        const array x = is_floating(c.from) ? make(c.in, {int32_t(c.in.size())}, c.from)
                                            : make_ints(std::vector<int64_t>(c.in.begin(), c.in.end()), c.from);
        const array y = run_node("AsType", {x}, State().dtype(c.to), x.shape(), c.to);
        // The largest int64, 2^63 - 1, has no double, so the table writes 2^63 for it. Casting
        // that back would overflow, hence any positive expectation here stands for the maximum and
        // the results are compared as integers.
        if (c.to == int64) {
            const auto got = values<int64_t>(y);
            for (size_t i = 0; i < c.want.size(); ++i)
                EXPECT_EQ(got[i], c.want[i] > 0 ? std::numeric_limits<int64_t>::max() : int64_t(c.want[i])) << i;
            continue;
        }
        const auto got = doubles(y);
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_TRUE(close_to(got[i], c.want[i], 0)) << i << ": " << got[i];
    }
}

TEST(ElementwiseFamily, ViewReinterpretsBytesAcrossItemSizes)
{
    // The expected bytes are little-endian: 1.0f is 0x3f800000 and reads as 0, 0, 0x80, 0x3f. The
    // last dimension scales with the item sizes, 2 floats becoming 8 bytes and 4 bytes becoming 1
    // int32.
    const std::vector<float> f{1.0f, -2.0f};
    EXPECT_EQ(values<uint32_t>(run_node("View", {array(f.data(), {2})}, State().dtype(uint32), {2}, uint32)),
              (std::vector<uint32_t>{0x3f800000u, 0xc0000000u}));
    EXPECT_EQ(values<uint8_t>(run_node("View", {array(f.data(), {1, 2})}, State().dtype(uint8), {1, 8}, uint8)),
              (std::vector<uint8_t>{0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0}));
    const std::vector<uint8_t> bytes{1, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(values<int32_t>(run_node("View", {array(bytes.data(), {2, 4})}, State().dtype(int32), {2, 1}, int32)),
              (std::vector<int32_t>{1, 256}));
    EXPECT_EQ(values<uint16_t>(run_node("View", {make({1.0, -0.0}, {2}, float16)}, State().dtype(uint16), {2}, uint16)),
              (std::vector<uint16_t>{0x3c00, 0x8000}));
    EXPECT_EQ(values<uint16_t>(run_node("View", {make({1.0}, {1}, bfloat16)}, State().dtype(uint16), {1}, uint16)),
              (std::vector<uint16_t>{0x3f80}));
}

// A slice that starts inside a wider element of the target type must still
// show its own bytes.
TEST(ElementwiseFamily, ViewOfASliceStartsAtTheSlicesFirstByte)
{
    testing::GraphBuilder g;
    const uint64_t x = g.input({6}, uint16);
    // The slice takes elements 1 to 4 and so begins at byte 2, which is not a multiple of the
    // 4-byte target.
    const uint64_t s = g.node("Slice", {x}, State().ints({1}).ints({5}).ints({1}), {4}, uint16);
    g.output(g.node("View", {s}, State().dtype(uint32), {2}, uint32));
    const std::vector<uint16_t> in{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
    const auto res = g.build("view_slice")(Args{array(in.data(), {6})});
    // 0x2222 and 0x3333 join with the first in the low half. Starting from the enclosing 4-byte
    // element instead would give 0x22221111.
    EXPECT_EQ(values<uint32_t>(res[0]), (std::vector<uint32_t>{0x33332222u, 0x55554444u}));
}

}  // namespace
}  // namespace qlmlx
