// Values where a plain implementation would be undefined or crash: the reference
// runtime cannot show these, so the expected results are written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "model_files.h"
#include "run_model.h"

namespace {

using namespace quietlume::tflite;
using test_support::LoadedModel;

// One operator from an input of `in_type` to an output of `out_type`, both [n].
LoadedModel oneOpModel(const std::string& name, int code, Options options, TfLiteType in_type, TfLiteType out_type,
                       int n, int second_input = -1)
{
    ModelWriter w;
    const int x = w.input("x", in_type, {n});
    std::vector<int> inputs = {x};
    // Any value of 0 or more adds a second input of the same type and shape. The number itself is
    // not used as an index.
    if (second_input >= 0) inputs.push_back(w.input("y", in_type, {n}));
    const int y = w.tensor("out", out_type, {n});
    w.op(code, inputs, {y}, std::move(options));
    w.output(y);
    return LoadedModel(test_support::writeTemp(name + ".tflite", w.finish()));
}

// Converting a float that does not fit to int32 is undefined in C++, so the kernel has to clamp
// first. 1e10 and infinity become the largest int32, -1e10 the smallest, and NaN becomes 0. Values
// that fit are cut toward zero: -5.5 gives -5 and 5.9 gives 5.
TEST(KernelEdges, CastSaturatesInsteadOfOverflowing)
{
    LoadedModel model = oneOpModel("cast", ops::kCast, Options(), kTfLiteFloat32, kTfLiteInt32, 6);
    ASSERT_TRUE(model.ok());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float x[] = {1e10f, -1e10f, nan, -5.5f, 5.9f, std::numeric_limits<float>::infinity()};
    const auto out = model.run({qlmlx::array(x, {6})});
    const int32_t* y = out[0].data<int32_t>();
    const int32_t max = std::numeric_limits<int32_t>::max(), min = std::numeric_limits<int32_t>::lowest();
    EXPECT_EQ(std::vector<int32_t>(y, y + 6), (std::vector<int32_t>{max, min, 0, -5, 5, max}));
}

// The smallest int32 divided by -1 is 2^31, which does not fit and wraps back to the smallest. The
// other pairs show rounding down and not toward zero: -3 / 2 is -1.5 and gives -2, and 7 / -2 is
// -3.5 and gives -4.
TEST(KernelEdges, IntegerDivisionByZeroIsAnInvokeErrorAndOverflowWraps)
{
    LoadedModel model = oneOpModel("floor_div", ops::kFloorDiv, Options(), kTfLiteInt32, kTfLiteInt32, 3, 1);
    ASSERT_TRUE(model.ok());
    const int32_t min = std::numeric_limits<int32_t>::lowest();
    const int32_t a[] = {min, -3, 7}, ok_b[] = {-1, 2, -2}, zero_b[] = {1, 0, 1};
    const auto out = model.run({qlmlx::array(a, {3}), qlmlx::array(ok_b, {3})});
    const int32_t* y = out[0].data<int32_t>();
    EXPECT_EQ(std::vector<int32_t>(y, y + 3), (std::vector<int32_t>{min, -2, -4}));
    ::testing::internal::CaptureStderr();
    // Only the middle divisor is zero, and that is enough to fail the whole invoke, which run()
    // turns into an exception.
    EXPECT_THROW(model.run({qlmlx::array(a, {3}), qlmlx::array(zero_b, {3})}), std::runtime_error);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[tflite] TfLiteInterpreterInvoke: division by zero"),
              std::string::npos);
}

// The norm of this row is 0, and dividing by it directly would give NaN.
TEST(KernelEdges, L2NormalizationOfAZeroRowStaysZero)
{
    LoadedModel model = oneOpModel("l2", ops::kL2Normalization, Options(12), kTfLiteFloat32, kTfLiteFloat32, 3);
    ASSERT_TRUE(model.ok());
    const float x[] = {0, 0, 0};
    const auto out = model.run({qlmlx::array(x, {3})});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[0].data<float>()[i], 0.0f);
}

// The square of 2e38 is 4e76, far above the float maximum of about 3.4e38, yet the magnitude
// 2.83e38 fits. The square of 1e-30 is 1e-60, which is 0 in single precision, yet the magnitude
// 1.41e-30 is a normal float.
TEST(KernelEdges, ComplexAbsNeitherOverflowsNorUnderflowsWhereTheMagnitudeFits)
{
    LoadedModel model = oneOpModel("complex_abs", ops::kComplexAbs, Options(), kTfLiteComplex64, kTfLiteFloat32, 4);
    ASSERT_TRUE(model.ok());
    // Squared in single precision the first would overflow and the second vanish.
    const std::complex<float> x[] = {{2e38f, 2e38f}, {1e-30f, -1e-30f}, {3, -4}, {-0.0f, 0}};
    const auto out = model.run({qlmlx::array(x, {4})});
    const float* y = out[0].data<float>();
    const float want[] = {2.8284271e38f, 1.4142136e-30f, 5, 0};
    // The allowed error is relative to the expected value, because one fixed limit could not suit
    // both 1e38 and 1e-30. For the last element it is 0, so the result must be exactly zero.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(y[i], want[i], want[i] * 1e-6f) << "element " << i;
}

}  // namespace
