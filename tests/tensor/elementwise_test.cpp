/*
 * Checks elementwise operations against results worked out by hand: broadcasting, the sign rules
 * of integer division, dtype changes, selection and wrapping on overflow. Inputs are literals or
 * strided views, and values() reads most results back in row-major order for an exact comparison.
 * One test uses a large array instead and compares samples of it with the same operation run on
 * single elements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qlmlx/elementwise.h"

namespace qlmlx {
namespace {

// T must be the array's own dtype, because data() throws on another one; each use therefore checks
// the result's dtype as well. The elements are copied out, so passing a temporary array is fine.
template <typename T>
std::vector<T> values(const array& a)
{
    const T* d = a.data<T>();
    return std::vector<T>(d, d + a.size());
}

TEST(Elementwise, BinaryBroadcastsRowsColumnsAndScalars)
{
    array col({1.f, 2.f}, {2, 1});
    array row({10.f, 20.f, 30.f}, {3});
    array sum = binary(BinaryOp::Add, col, row);
    EXPECT_EQ(sum.shape(), (Shape{2, 3}));
    EXPECT_EQ(values<float>(sum), (std::vector<float>{11, 21, 31, 12, 22, 32}));
    EXPECT_EQ(values<float>(binary(BinaryOp::Multiply, row, array(2.f))), (std::vector<float>{20, 40, 60}));
    EXPECT_EQ(values<bool>(binary(BinaryOp::Less, col, array(1.5f))), (std::vector<bool>{true, false}));
    // Lengths 2 and 3 differ and neither is 1, so they cannot broadcast.
    EXPECT_THROW(binary(BinaryOp::Add, array({1.f, 2.f}, {2}), row), std::invalid_argument);
    EXPECT_THROW(binary(BinaryOp::Add, row, array(1)), std::invalid_argument);  // dtypes differ
}

TEST(Elementwise, IntegerDivisionAndRemainderFollowTheirSignRules)
{
    array a({7, -7, 7, -7, 5}, {5});
    array b({2, 2, -2, -2, 0}, {5});
    // For -7 and 2, Divide truncates to -3 and FloorDivide goes down to -4. Remainder pairs with
    // the floor, -7 - 2 * -4 = 1, and takes the divisor's sign; TruncRemainder pairs with
    // truncation, -7 - 2 * -3 = -1, and takes the dividend's. A zero divisor gives 0 in all four.
    EXPECT_EQ(values<int32_t>(binary(BinaryOp::Divide, a, b)), (std::vector<int32_t>{3, -3, -3, 3, 0}));
    EXPECT_EQ(values<int32_t>(binary(BinaryOp::FloorDivide, a, b)), (std::vector<int32_t>{3, -4, -4, 3, 0}));
    EXPECT_EQ(values<int32_t>(binary(BinaryOp::Remainder, a, b)), (std::vector<int32_t>{1, 1, -1, -1, 0}));
    EXPECT_EQ(values<int32_t>(binary(BinaryOp::TruncRemainder, a, b)), (std::vector<int32_t>{1, -1, 1, -1, 0}));
    array fa({-7.5f}, {1}), fb({2.f}, {1});
    // The floor rule holds for floats too: -7.5 - 2 * floor(-3.75) = 0.5.
    EXPECT_EQ(values<float>(binary(BinaryOp::Remainder, fa, fb))[0], 0.5f);
}

TEST(Elementwise, UnaryOpsOnStridedAndHalfInputs)
{
    array a({0.f, 1.f, 4.f, 9.f}, {2, 2});
    array t = array::view(a.buffer(), {2, 2}, {1, 2}, 0, float32);  // transposed
    EXPECT_EQ(values<float>(unary(UnaryOp::Sqrt, t)), (std::vector<float>{0, 2, 1, 3}));
    EXPECT_EQ(values<bool>(unary(UnaryOp::LogicalNot, a)), (std::vector<bool>{true, false, false, false}));

    array h = astype(array({-2.5f, 0.25f}, {2}), float16);
    array ah = unary(UnaryOp::Abs, h);
    EXPECT_EQ(ah.dtype(), float16);
    // Both values are exact in f16, so the round trip can be compared exactly.
    EXPECT_EQ(values<float>(astype(ah, float32)), (std::vector<float>{2.5f, 0.25f}));
    EXPECT_NEAR(values<float>(unary(UnaryOp::ErfInv, array({0.5f}, {1})))[0], 0.4769362762f, 1e-6f);
    EXPECT_THROW(unary(UnaryOp::BitwiseInvert, a), std::invalid_argument);
}

TEST(Elementwise, UnaryOpsThatChangeTheDtype)
{
    // The temporary vector dies at the end of this statement; the array keeps its own copy. The
    // magnitudes come out exact: 3 and -4 give 5, and -1.5 and 2 give sqrt(6.25) = 2.5.
    const array z(std::vector<complex64_t>{{3, -4}, {0, 0}, {-1.5f, 2}}.data(), {3});
    EXPECT_EQ(values<float>(unary(UnaryOp::Abs, z)), (std::vector<float>{5, 0, 2.5f}));
    EXPECT_EQ(values<float>(unary(UnaryOp::Imag, z)), (std::vector<float>{-4, 0, 2}));
    EXPECT_EQ(values<bool>(unary(UnaryOp::LogicalNot, z)), (std::vector<bool>{false, true, false}));
    // An output in another dtype receives the result as astype converts it.
    array as_complex = array::empty({3}, complex64);
    unary_into(UnaryOp::Abs, z, as_complex);
    EXPECT_EQ(values<complex64_t>(as_complex), (std::vector<complex64_t>{{5, 0}, {0, 0}, {2.5f, 0}}));
    array as_float = array::empty({3}, float32);
    // Negative zero counts as zero, so its logical not is 1.
    unary_into(UnaryOp::LogicalNot, array({0.f, -0.f, 2.f}, {3}), as_float);
    EXPECT_EQ(values<float>(as_float), (std::vector<float>{1, 1, 0}));
    array wrong_shape = array::empty({2}, float32);
    EXPECT_THROW(unary_into(UnaryOp::Abs, z, wrong_shape), std::invalid_argument);
}

TEST(Elementwise, AstypeAndSelect)
{
    array f({-1.7f, 0.f, 2.9f, 300.f}, {4});
    // Conversion to an integer drops the fraction toward zero, while conversion to bool makes
    // every nonzero value here true, -1.7 included.
    EXPECT_EQ(values<int32_t>(astype(f, int32)), (std::vector<int32_t>{-1, 0, 2, 300}));
    EXPECT_EQ(values<bool>(astype(f, bool_)), (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(astype(array(3u), float32).item<float>(), 3.f);
    // The {2, 1} condition picks per row: row 0 comes from {1, 2, 3}, row 1 from the scalar 0.
    array cond({true, false}, {2, 1});
    array picked = select(cond, array({1, 2, 3}, {3}), array(0));
    EXPECT_EQ(values<int32_t>(picked), (std::vector<int32_t>{1, 2, 3, 0, 0, 0}));
}

TEST(Elementwise, LargeInputsSplitAcrossThreadsGiveTheSameResult)
{
    // 2^18 elements are exactly the 512 x 512 that the transposed view below covers.
    const int n = 1 << 18;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[size_t(i)] = float(i % 1000) * 0.01f;
    array a(x.data(), {n});
    array r = unary(UnaryOp::Exp, a);
    // The step of 9973 leaves 5 modulo 8, so successive samples fall on different positions within
    // a group of eight.
    const float* d = r.data<float>();
    // Each element as the kernel computes it alone, on the calling thread.
    for (int i = 0; i < n; i += 9973) ASSERT_EQ(d[i], unary(UnaryOp::Exp, array(x[size_t(i)])).item<float>()) << i;
    array big = binary(BinaryOp::Add, array::view(a.buffer(), {512, 512}, {1, 512}, 0, float32), array(1.f));
    // Strides {1, 512} put element (0, 1) at offset 512 of the source.
    EXPECT_EQ(big.data<float>()[1], x[512] + 1.f);
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

TEST(Elementwise, SignedIntegerOverflowWraps)
{
    // Doubling the maximum gives 2^32 - 2, which wraps to -2. Negating the minimum, or dividing it
    // by -1, would give 2^31, one more than int32 holds, so it wraps back to the minimum; the
    // plain C++ operators leave these cases undefined.
    const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(binary(BinaryOp::Add, array(big), array(1)).item<int32_t>(), small);
    EXPECT_EQ(binary(BinaryOp::Multiply, array(big), array(2)).item<int32_t>(), -2);
    EXPECT_EQ(unary(UnaryOp::Negative, array(small)).item<int32_t>(), small);
    EXPECT_EQ(binary(BinaryOp::Divide, array(small), array(-1)).item<int32_t>(), small);
    EXPECT_EQ(binary(BinaryOp::Remainder, array(small), array(-1)).item<int32_t>(), 0);
}

}  // namespace
}  // namespace qlmlx
