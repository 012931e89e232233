// IF and WHILE run the model's body graphs; files whose bodies cannot be planned
// once (changing shapes, graphs that call themselves) are refused.
#include <gtest/gtest.h>

#include <cmath>

#include "model_files.h"
#include "run_model.h"

namespace {

using namespace quietlume::tflite;
using test_support::LoadedModel;

TEST(ControlFlow, WhileLoopsUntilTheConditionFails)
{
    LoadedModel model(test_support::writeTemp("while.tflite", test_support::whileLoopModel(5).finish()));
    ASSERT_TRUE(model.ok());
    const std::vector<float> x = {1, -2, 0, 0.5f, 3, -1};
    // One loaded model serves all four starts, so a run must not depend on what the previous one
    // left behind. The starts cover five passes, two, and none at all.
    for (int32_t start : {0, 3, 5, 9}) {
        const int32_t i[] = {start};
        const auto out = model.run({qlmlx::array(i, {1}), qlmlx::array(x.data(), {2, 3})});
        // The condition is tested before the first pass: 3 counts up to 5, while 9 comes back
        // unchanged.
        EXPECT_EQ(out[0].data<int32_t>()[0], std::max(start, 5));
        for (size_t k = 0; k < x.size(); ++k) {
            float expected = x[k];
            // Repeats the body's arithmetic once per expected pass. From start 3, the input 1
            // becomes 1.75 and then 2.875; from 5 or 9 the input passes through untouched.
            for (int32_t step = start; step < 5; ++step) expected = expected * 1.5f + 0.25f;
            EXPECT_FLOAT_EQ(out[1].data<float>()[k], expected) << "start " << start;
        }
    }
}

TEST(ControlFlow, IfRunsTheChosenBranch)
{
    LoadedModel model(test_support::writeTemp("if.tflite", test_support::ifModel().finish()));
    ASSERT_TRUE(model.ok());
    const std::vector<float> x = {1, -2, 0, 0.5f};
    // Returning to true after false checks that the same model can switch branches in both
    // directions between runs.
    for (bool c : {true, false, true}) {
        const bool cond[] = {c};
        const auto out = model.run({qlmlx::array(cond, {1}), qlmlx::array(x.data(), {4})});
        for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(out[0].data<float>()[k], c ? x[k] + 1 : -x[k]);
    }
}

TEST(ControlFlow, BodiesThatCannotBePlannedAreRefused)
{
    ModelWriter extra_input = test_support::ifModel();
    extra_input.useSubgraph(2);
    // Gives one branch a second input while the IF still passes only x, hence "takes 2 inputs,
    // given 1" in the expected message.
    extra_input.input("extra", kTfLiteBool, {1});
    ModelWriter recursive;
    {
        const int rc = recursive.input("c", kTfLiteBool, {1});  // main: IF(c) -> subgraph 1 either way
        const int rx = recursive.input("x", kTfLiteFloat32, {4});
        const int ry = recursive.tensor("y", kTfLiteFloat32, {4});
        recursive.op(ops::kIf, {rc, rx}, {ry}, Options(92).i32(0, 1).i32(1, 1));
        recursive.output(ry);
        recursive.subgraph();  // 1 calls itself
        const bool yes = true;
        const int bc = recursive.constant("c", kTfLiteBool, {1}, &yes, 1);
        const int bx = recursive.input("x", kTfLiteFloat32, {4});
        const int by = recursive.tensor("y", kTfLiteFloat32, {4});
        // Both branches name the graph this operator sits in, so following either one never
        // reaches an end; the expected refusal comes from the nesting limit.
        recursive.op(ops::kIf, {bc, bx}, {by}, Options(92).i32(0, 1).i32(1, 1));
        recursive.output(by);
    }
    ModelWriter bad_index;
    {
        const int x = bad_index.input("x", kTfLiteFloat32, {1});
        const int y = bad_index.tensor("y", kTfLiteFloat32, {1});
        // The file holds just the main graph, index 0, so the reference to 7 is out of range.
        bad_index.op(ops::kWhile, {x}, {y}, Options(93).i32(0, 7).i32(1, 0));
        bad_index.output(y);
    }
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Matched as a substring of stderr, so other output around it does not matter.
        const char* message;
    } cases[] = {
        {"recursive", recursive.finish(), "graphs nest deeper than 16"},
        {"branch_inputs_differ", extra_input.finish(),
         "[IF] operator 0: subgraph 2: a body graph takes 2 inputs, given 1"},
        {"bad_subgraph_index", bad_index.finish(), "[WHILE] operator 0: refers to subgraph 7 of 1"},
    };
    for (const auto& refused : cases) {
        ::testing::internal::CaptureStderr();
        // Loading has to happen between the capture calls, because the refusal is reported while
        // the model is constructed. The case name keeps the temporary files apart.
        LoadedModel model(test_support::writeTemp(std::string(refused.name) + ".tflite", refused.bytes));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(model.ok()) << refused.name;
        // Checks the reason as well as the refusal, since a model rejected for some other fault
        // would also fail ok().
        EXPECT_NE(err.find(refused.message), std::string::npos) << refused.name << ": " << err;
    }
}

}  // namespace
