// Invoke must not allocate: memory is planned once at AllocateTensors, so a frame on a
// busy thread never waits on the allocator. Counts every operator new of this process
// while the fixture models run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "allocation_counter.h"
#include "model_files.h"
#include "qlmlx/safetensors.h"
#include "run_model.h"

namespace {

class NoAllocationTest : public ::testing::TestWithParam<const char*> {};

// Feeds the first recorded case of a fixture to the model, then counts allocations around a single
// Invoke. Output values are not compared here.
TEST_P(NoAllocationTest, InvokeAllocatesNothing)
{
    const std::string dir = std::string(QL_TEST_DATA_DIR) + "/tflite/";
    const std::string name = GetParam();
    quietlume::tflite::test_support::LoadedModel model(dir + name + ".tflite");
    ASSERT_TRUE(model.ok());
    auto [tensors, metadata] = qlmlx::load_safetensors(dir + name + ".safetensors");
    // The closing comma lets the loop treat the last name like the others: "a,b" becomes "a,b,",
    // and each pass cuts one name and its comma from the front.
    std::string names = metadata.at("inputs") + ",";
    for (int32_t i = 0; i < TfLiteInterpreterGetInputTensorCount(model.interpreter()); ++i) {
        const size_t comma = names.find(',');
        // Keys join the input's position and name, as in "case0.input0.a" for a first input called
        // a.
        const qlmlx::array a =
            tensors.at("case0.input" + std::to_string(i) + "." + names.substr(0, comma)).contiguous();
        names.erase(0, comma + 1);
        ASSERT_EQ(
            TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(model.interpreter(), i), a.raw(), a.nbytes()),
            kTfLiteOk);
    }
    // Counting starts after loading and input copies, and stops before the EXPECT macros, so only
    // Invoke is measured.
    quietlume::testing::AllocationCounter counter;
    const TfLiteStatus status = TfLiteInterpreterInvoke(model.interpreter());
    const long allocations = counter.stop();
    EXPECT_EQ(status, kTfLiteOk);
    EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NoAllocationTest,
                         ::testing::Values("face_detection_short_range", "ops_elementwise", "ops_shape", "ops_reduce",
                                           "ops_matmul", "ops_conv", "ops_signal", "text_encoder_like", "mapper_like",
                                           "quantizer_like", "audio_preprocessor_like", "audio_encoder_like"));

// WHERE's result size changes from one Invoke to the next without touching the allocator.
TEST(NoAllocation, WhereResizesItsResultInPlace)
{
    using namespace quietlume::tflite;
    ModelWriter w;
    const int cond = w.input("cond", kTfLiteFloat32, {3, 4});
    // Twelve rows of two coordinates is the most WHERE can return for a 3x4 condition, when no
    // element is zero.
    const int idx = w.tensor("idx", kTfLiteInt64, {12, 2});
    w.op(ops::kWhere, {cond}, {idx}, Options(85));
    w.output(idx);
    test_support::LoadedModel model(test_support::writeTemp("where_no_alloc.tflite", w.finish()));
    ASSERT_TRUE(model.ok());
    TfLiteTensor* input = TfLiteInterpreterGetInputTensor(model.interpreter(), 0);
    // The nonzero entries of some sit at flat positions 1, 4 and 11, so WHERE finds (0,1), (1,0)
    // and (2,3).
    const float none[12] = {}, some[12] = {0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 3};
    long during_invoke = 0;
    // The row count goes from 3 to 0 and back to 3, which covers both shrinking and growing.
    // Counts are added up so that an allocation in any of the runs fails the test.
    for (const float* values : {some, none, some}) {
        ASSERT_EQ(TfLiteTensorCopyFromBuffer(input, values, sizeof(some)), kTfLiteOk);
        quietlume::testing::AllocationCounter counter;
        const TfLiteStatus status = TfLiteInterpreterInvoke(model.interpreter());
        during_invoke += counter.stop();
        ASSERT_EQ(status, kTfLiteOk);
    }
    EXPECT_EQ(during_invoke, 0);
    // The last run used some, so three rows are expected in the first dimension.
    EXPECT_EQ(TfLiteTensorDim(TfLiteInterpreterGetOutputTensor(model.interpreter(), 0), 0), 3);
}

}  // namespace
