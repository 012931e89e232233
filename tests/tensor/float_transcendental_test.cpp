#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"
#include "vector_math.h"

namespace qlmlx {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kDenormMin = std::numeric_limits<float>::denorm_min();
constexpr float kMax = std::numeric_limits<float>::max();

struct FunctionRow {
    const char* name;
    UnaryOp op;
    double (*reference)(double);
    double max_ulp;
};

// The bounds hold for the vector forms and for libm, which runs where AVX2 is missing.
const FunctionRow kFunctions[] = {
    {"exp", UnaryOp::Exp, [](double x) { return std::exp(x); }, 1.5},
    {"log", UnaryOp::Log, [](double x) { return std::log(x); }, 1.0},
    {"sigmoid", UnaryOp::Sigmoid, [](double x) { return 1.0 / (1.0 + std::exp(-x)); }, 2.5},
    {"tanh", UnaryOp::Tanh, [](double x) { return std::tanh(x); }, 2.5},
    {"erf", UnaryOp::Erf, [](double x) { return std::erf(x); }, 2.0},
};

// Every 509th float bit pattern of both signs (the whole range, dense near 0
// as floats are), the edges where the functions change form, and the special values.
std::vector<float> sweep()
{
    std::vector<float> xs;
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 509) xs.push_back(std::bit_cast<float>(uint32_t(bits)));
    for (float edge : {0.625f, 0.875f, 4.0f, 88.72f, 88.73f, 89.0f, 103.9f, 104.0f, 1.0f, 0.70710677f, 1.4142135f})
        for (float x = edge * 0.999f; x < edge * 1.001f; x = std::nextafter(x, kInf)) {
            xs.push_back(x);
            xs.push_back(-x);
        }
    for (float x : {0.0f, -0.0f, kInf, -kInf, kNaN, -kNaN, kDenormMin, -kDenormMin, kMax, -kMax, 1.0f, -1.0f})
        xs.push_back(x);
    return xs;
}

// Distance from the double reference in units in the last place of the float
// nearest to it; infinite when the kind of value (NaN, infinity, sign of zero) differs.
double ulp_error(float y, double ref)
{
    constexpr double kFar = std::numeric_limits<double>::infinity();
    if (std::isnan(ref)) return std::isnan(y) ? 0.0 : kFar;
    const float nearest = float(ref);
    if (std::isinf(nearest) || std::isnan(y) || std::isinf(y)) return y == nearest ? 0.0 : kFar;
    if (ref == 0.0 && (y != 0.0f || std::signbit(y) != std::signbit(ref))) return kFar;
    int exponent = 0;
    std::frexp(ref, &exponent);
    const double ulp = std::ldexp(1.0, std::max(exponent, -125) - 24);
    return std::fabs(double(y) - ref) / ulp;
}

TEST(FloatTranscendentals, StayWithinAFewUlpOfTheDoubleResultOverTheWholeRange)
{
    const std::vector<float> xs = sweep();
    const array in(xs.data(), {int(xs.size())});
    for (const FunctionRow& row : kFunctions) {
        SCOPED_TRACE(row.name);
        const array out = unary(row.op, in);
        const float* y = out.data<float>();
        double worst = 0.0;
        float worst_x = 0.0f;
        for (size_t i = 0; i < xs.size(); ++i) {
            const double err = ulp_error(y[i], row.reference(double(xs[i])));
            if (err > worst) {
                worst = err;
                worst_x = xs[i];
            }
        }
        EXPECT_LE(worst, row.max_ulp) << "at x = " << worst_x << " (" << std::bit_cast<uint32_t>(worst_x) << ")";
        RecordProperty(std::string(row.name) + "_max_ulp", std::to_string(worst));
    }
}

std::vector<uint32_t> bits_of(const array& a)
{
    std::vector<uint32_t> bits(a.size());
    std::memcpy(bits.data(), a.data<float>(), bits.size() * sizeof(float));
    return bits;
}

// An element's value must not depend on where its run starts, how long the run
// is, its stride, or how the run was split among threads.
TEST(FloatTranscendentals, AnElementsValueIsTheSameWhereverItsRunStarts)
{
    std::vector<float> xs;
    for (int i = 0; i < 45; ++i) xs.push_back(float(i - 22) * 0.37f);
    xs.insert(xs.end(), {kInf, -kInf, kNaN, 0.7f, 1e-40f, -90.0f, 50.0f});
    const int n = int(xs.size());
    const array whole(xs.data(), {n});
    for (const FunctionRow& row : kFunctions) {
        SCOPED_TRACE(row.name);
        const std::vector<uint32_t> expected = bits_of(unary(row.op, whole));
        for (int start = 0; start < 9; ++start) {
            const array tail = array::view(whole.buffer(), {n - start}, {1}, start, float32);
            const std::vector<uint32_t> got = bits_of(unary(row.op, tail));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + start)) << "from " << start;
        }
        const array every_other = array::view(whole.buffer(), {n / 2}, {2}, 1, float32);
        const std::vector<uint32_t> strided = bits_of(unary(row.op, every_other));
        for (int i = 0; i < n / 2; ++i) EXPECT_EQ(strided[size_t(i)], expected[size_t(2 * i + 1)]) << i;
        for (int i : {0, 7, 8, 46}) {
            const array one = array::view(whole.buffer(), {11}, {0}, i, float32);  // one element repeated
            for (uint32_t b : bits_of(unary(row.op, one))) EXPECT_EQ(b, expected[size_t(i)]) << "repeated " << i;
        }
    }
}

// Sixteen lanes to a register give each element the bits eight give it, in
// runs with tails and strides.
TEST(FloatTranscendentals, AvxFiveTwelveLanesGiveTheAvx2Bits)
{
    const std::vector<float> xs = sweep();
    const int64_t n = int64_t(xs.size());
    for (const FunctionRow& row : kFunctions) {
        SCOPED_TRACE(row.name);
        const ew::UnaryKernel eight = ew::vector_unary_kernel_avx2(row.op);
        const ew::UnaryKernel sixteen = ew::vector_unary_kernel_avx512(row.op);
        if (!eight || !sixteen) GTEST_SKIP() << "this processor lacks AVX-512";
        for (const auto& [start, stride] : {std::pair<int64_t, int64_t>{0, 1}, {5, 1}, {3, 3}, {7, 0}}) {
            // The whole sweep once; the offset and strided runs over its start.
            const int64_t count = stride == 0 ? 21 : start == 0 ? n : std::min<int64_t>(100003, (n - start) / stride);
            std::vector<float> want(static_cast<size_t>(count)), got(static_cast<size_t>(count));
            eight(xs.data() + start, stride, want.data(), count);
            sixteen(xs.data() + start, stride, got.data(), count);
            EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
                << "from " << start << " by " << stride;
        }
    }
}

TEST(FloatTranscendentals, ThreadCountDoesNotChangeAnyBit)
{
    std::vector<float> xs(200003);
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = float(int64_t(i % 2001) - 1000) * 0.0173f;
    const array in(xs.data(), {int(xs.size())});
    for (const FunctionRow& row : kFunctions) {
        SCOPED_TRACE(row.name);
        ThreadPool::set_shared_size(1);
        const std::vector<uint32_t> one = bits_of(unary(row.op, in));
        ThreadPool::set_shared_size(8);
        EXPECT_EQ(bits_of(unary(row.op, in)), one);
    }
    ThreadPool::set_shared_size(4);
}

}  // namespace
}  // namespace qlmlx
