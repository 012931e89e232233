// The C functions' contract: damaged files and unsupported operators fail cleanly with
// a line that names the fault, null handles are harmless, bad indices at run time are
// errors rather than out-of-bounds reads.
#include <gtest/gtest.h>

#include <cstring>

#include "interpreter.h"
#include "model.h"
#include "model_files.h"
#include "run_model.h"

namespace {

using namespace quietlume::tflite;
using test_support::LoadedModel;

// The tests below depend on the layout of this model: input 0 is "x" with 32 floats, input 1 is
// "ids" with three indices in [0, 6), and output 1 holds the three int32 values picked by them.
std::vector<uint8_t> validModel() { return test_support::smallConvModel().finish(); }

// The bytes are taken by value, so each damaged copy leaves the caller's good model untouched.
std::vector<uint8_t> withByteChange(std::vector<uint8_t> bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// Copying with memcpy works at any offset, aligned or not. The value is read in host order, which
// matches the flatbuffer layout on little-endian machines.
uint32_t readU32(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::vector<uint8_t> withU32(std::vector<uint8_t> bytes, size_t at, uint32_t v)
{
    std::memcpy(bytes.data() + at, &v, 4);
    return bytes;
}

// One row of the catalogue: the bytes to write to disk and the text that the reader's complaint
// has to contain.
struct Defect {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* stderr_text;  // what the one error line must mention
};

class DamagedFileTest : public ::testing::TestWithParam<Defect> {};

// Each defect goes through a real file and the public C function, so the check covers the path a
// caller would take: a null result and a message on stderr.
TEST_P(DamagedFileTest, ModelCreationFailsWithOneLine)
{
    const std::string path = test_support::writeTemp(std::string(GetParam().name) + ".tflite", GetParam().bytes);
    ::testing::internal::CaptureStderr();
    TfLiteModel* model = TfLiteModelCreateFromFile(path.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(model, nullptr);
    // With the expected null result this also checks that deleting a null model does nothing.
    TfLiteModelDelete(model);
    EXPECT_NE(err.find(GetParam().stderr_text), std::string::npos) << err;
}

std::vector<Defect> defects()
{
    const std::vector<uint8_t> good = validModel();
    // A flatbuffer starts with the 32-bit offset of its root table, followed by the four
    // identifier bytes, which is why the rows below patch offsets 0 and 4.
    const uint32_t root = readU32(good, 0);
    // Seven bytes cannot hold the offset and the identifier, which take eight, so that row fails
    // before verification. Changing byte 4 turns TFL3 into XFL3. The first field of the root table
    // is the signed distance to its vtable, subtracted from the table's position, so 0x80000000
    // puts the vtable 2^31 bytes past the root, far outside the file.
    return {
        {"empty", {}, "file too short"},
        {"cut_to_7_bytes", {good.begin(), good.begin() + 7}, "file too short"},
        {"cut_in_half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}, "does not verify"},
        {"cut_last_byte", {good.begin(), good.end() - 1}, "does not verify"},
        {"wrong_identifier", withByteChange(good, 4, 'X'), "identifier 'XFL3'"},
        {"root_past_end", withU32(good, 0, static_cast<uint32_t>(good.size() + 64)), "does not verify"},
        {"vtable_past_end", withU32(good, root, 0x80000000u), "does not verify"},
    };
}

INSTANTIATE_TEST_SUITE_P(Catalogue, DamagedFileTest, ::testing::ValuesIn(defects()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Three failures share one capture: a path that does not exist, a truncated fixture and a null
// path. The first two must name the file in their message, while for the null path only the null
// result is checked.
TEST(ModelFile, MissingFileAndFixtureFailCleanly)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TfLiteModelCreateFromFile("/nonexistent/model.tflite"), nullptr);
    const std::string fixture = std::string(QL_TEST_DATA_DIR) + "/tflite/invalid_truncated.tflite";
    EXPECT_EQ(TfLiteModelCreateFromFile(fixture.c_str()), nullptr);
    EXPECT_EQ(TfLiteModelCreateFromFile(nullptr), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot open /nonexistent/model.tflite"), std::string::npos) << err;
    EXPECT_NE(err.find("invalid_truncated.tflite"), std::string::npos) << err;
}

// Files that verify as flatbuffers but ask for something we cannot run.
struct Refusal {
    const char* name;
    ModelWriter writer;
    const char* stderr_text;
};

// Builds a model around one operator whose inputs and output are all float [1, 4, 4, 1], so the
// operator code or its options are what gets refused and not a shape.
ModelWriter oneOp(int code, Options options, int inputs = 1)
{
    ModelWriter w;
    std::vector<int> ins;
    for (int i = 0; i < inputs; ++i) ins.push_back(w.input("x" + std::to_string(i), kTfLiteFloat32, {1, 4, 4, 1}));
    // A convolution also needs a filter. The 1x1 one keeps the output shape equal to the input
    // shape, which leaves the missing options, read as a stride of 0, as the thing to complain
    // about.
    if (code == ops::kConv2d) ins.push_back(w.constantF32("filter", {1, 1, 1, 1}, {1.0f}));
    const int y = w.tensor("y", kTfLiteFloat32, {1, 4, 4, 1});
    w.op(code, ins, {y}, std::move(options));
    w.output(y);
    return w;
}

class RefusedModelTest : public ::testing::TestWithParam<Refusal> {};

// The rows fail at different stages of loading, so the test only asks that the model is not usable
// and that the message names the cause.
TEST_P(RefusedModelTest, CreationOrAllocationFailsNamingTheOperator)
{
    const std::string path =
        test_support::writeTemp(std::string(GetParam().name) + ".tflite", GetParam().writer.finish());
    ::testing::internal::CaptureStderr();
    LoadedModel model(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(model.ok());
    EXPECT_NE(err.find(GetParam().stderr_text), std::string::npos) << err;
}

std::vector<Refusal> refusals()
{
    ModelWriter custom;
    const int x = custom.input("x", kTfLiteFloat32, {1, 4});
    const int y = custom.tensor("y", kTfLiteFloat32, {1, 4});
    // The Flex prefix marks an operator from TensorFlow Select, and the expected message says so
    // in addition to giving the name.
    custom.customOp("FlexErf", {x}, {y});
    custom.output(y);
    ModelWriter bad_index;
    const int bx = bad_index.input("x", kTfLiteFloat32, {2});
    const int by = bad_index.tensor("y", kTfLiteFloat32, {2});
    // The model has two tensors, so index 7 points at nothing. The message must give both numbers,
    // "tensor 7 of 2".
    bad_index.op(ops::kAdd, {bx, 7}, {by});
    bad_index.output(by);
    // Code 200 has no known name, so the message falls back to the number, while code 16 is known
    // but unsupported and is reported as LSTM. The pooling row passes options of kind 1 where kind
    // 5 is expected, which must be noticed before any field is read as something else.
    return {
        {"unknown_builtin", oneOp(200, Options()), "unsupported operator BUILTIN_200"},
        {"unsupported_builtin", oneOp(16, Options()), "unsupported operator LSTM"},
        {"flex_custom_op", custom, "unsupported custom operator 'FlexErf' (TensorFlow Select"},
        {"conv_without_options", oneOp(ops::kConv2d, Options()), "[CONV_2D] operator 0: stride_w is 0"},
        {"pool_wrong_options_kind", oneOp(ops::kMaxPool2d, Options(1).i32(1, 1)), "options of kind 1, expected 5"},
        {"binary_shape_mismatch",
         [] {
             // Two sizes broadcast when they are equal or one of them is 1. Here 3 meets 4, so the
             // addition has no valid output shape.
             ModelWriter w;
             const int a = w.input("a", kTfLiteFloat32, {3});
             const int b = w.input("b", kTfLiteFloat32, {4});
             const int o = w.tensor("o", kTfLiteFloat32, {4});
             w.op(ops::kAdd, {a, b}, {o});
             w.output(o);
             return w;
         }(),
         "[ADD] operator 0: shapes (3) and (4) do not broadcast"},
        {"tensor_index_out_of_range", bad_index, "operator 0 reads tensor 7 of 2"},
    };
}

INSTANTIATE_TEST_SUITE_P(Catalogue, RefusedModelTest, ::testing::ValuesIn(refusals()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Unlike the Flex row above, this custom operator has no known prefix and comes from a stored
// fixture, so its plain name is what the message must contain.
TEST(ModelFile, FixtureWithCustomOpIsRefusedByName)
{
    ::testing::internal::CaptureStderr();
    LoadedModel model(std::string(QL_TEST_DATA_DIR) + "/tflite/unsupported_custom_op.tflite");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(model.ok());
    EXPECT_NE(err.find("FancyNorm"), std::string::npos) << err;
}

// Each getter has a neutral answer for a null handle: a count or size of 0, a null pointer, or
// kTfLiteNoType. Calls that do work return kTfLiteError, and the setter and the delete functions
// simply return.
TEST(CApi, NullHandlesAndBadIndicesAreHarmless)
{
    EXPECT_EQ(TfLiteInterpreterCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(TfLiteInterpreterAllocateTensors(nullptr), kTfLiteError);
    EXPECT_EQ(TfLiteInterpreterInvoke(nullptr), kTfLiteError);
    EXPECT_EQ(TfLiteInterpreterGetInputTensorCount(nullptr), 0);
    EXPECT_EQ(TfLiteInterpreterGetOutputTensor(nullptr, 0), nullptr);
    EXPECT_EQ(TfLiteTensorType(nullptr), kTfLiteNoType);
    EXPECT_EQ(TfLiteTensorData(nullptr), nullptr);
    EXPECT_EQ(TfLiteTensorByteSize(nullptr), 0u);
    TfLiteInterpreterOptionsSetNumThreads(nullptr, 2);
    TfLiteModelDelete(nullptr);
    TfLiteInterpreterDelete(nullptr);
    TfLiteInterpreterOptionsDelete(nullptr);

    LoadedModel model(test_support::writeTemp("small.tflite", validModel()));
    ASSERT_TRUE(model.ok());
    // The model has two inputs, so 2 is the first index past the end. The negative index below
    // checks the other side of the range.
    EXPECT_EQ(TfLiteInterpreterGetInputTensor(model.interpreter(), 2), nullptr);
    EXPECT_EQ(TfLiteInterpreterGetInputTensor(model.interpreter(), -1), nullptr);
    const TfLiteTensor* out = TfLiteInterpreterGetOutputTensor(model.interpreter(), 0);
    // Valid dimension indices of this output end before 4, and a bad one is answered with -1,
    // which no real dimension can be.
    EXPECT_EQ(TfLiteTensorDim(out, 4), -1);
    float wrong_size[3];
    // The buffer is 12 bytes and does not match the size of the tensor. A mismatch must be an
    // error and not a partial copy.
    EXPECT_EQ(TfLiteTensorCopyToBuffer(out, wrong_size, sizeof wrong_size), kTfLiteError);
}

TEST(CApi, TensorsReportApiTypesShapesAndNames)
{
    LoadedModel model(test_support::writeTemp("small.tflite", validModel()));
    ASSERT_TRUE(model.ok());
    TfLiteInterpreter* in = model.interpreter();
    ASSERT_EQ(TfLiteInterpreterGetInputTensorCount(in), 2);
    ASSERT_EQ(TfLiteInterpreterGetOutputTensorCount(in), 2);
    const TfLiteTensor* x = TfLiteInterpreterGetInputTensor(in, 0);
    EXPECT_STREQ(TfLiteTensorName(x), "x");
    EXPECT_EQ(TfLiteTensorType(x), kTfLiteFloat32);
    EXPECT_EQ(TfLiteTensorNumDims(x), 4);
    // The 4 * 4 * 2 elements take 4 bytes each, 128 bytes in total.
    EXPECT_EQ(TfLiteTensorByteSize(x), 4u * 4 * 2 * 4);
    const TfLiteTensor* picked = TfLiteInterpreterGetOutputTensor(in, 1);
    EXPECT_EQ(TfLiteTensorType(picked), kTfLiteInt32);
    EXPECT_EQ(TfLiteTensorDim(picked, 0), 3);
    ASSERT_NE(TfLiteTensorData(picked), nullptr);
}

// Index 6 is the first value outside [0, 6), and it sits between two valid ones. The second half
// of the test shows that a failed invoke leaves the interpreter usable without allocating again.
TEST(Invoke, IndexOutOfRangeIsAnErrorAndTheNextInvokeWorks)
{
    LoadedModel model(test_support::writeTemp("small.tflite", validModel()));
    ASSERT_TRUE(model.ok());
    std::vector<float> x(32, 0.5f);
    const std::vector<int32_t> bad = {0, 6, 1}, good = {5, 0, 2};
    // Both inputs are copied in before every invoke, so the second run does not depend on what the
    // failed one left in the tensors.
    auto run = [&](const std::vector<int32_t>& ids) {
        TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(model.interpreter(), 0), x.data(), x.size() * 4);
        TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(model.interpreter(), 1), ids.data(), ids.size() * 4);
        return TfLiteInterpreterInvoke(model.interpreter());
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(bad), kTfLiteError);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("index 6 of 'ids' is outside [0, 6)"), std::string::npos) << err;
    ASSERT_EQ(run(good), kTfLiteOk);
    const auto* picked =
        static_cast<const int32_t*>(TfLiteTensorData(TfLiteInterpreterGetOutputTensor(model.interpreter(), 1)));
    // The table that the indices pick from holds 10 + i at position i, so 5, 0 and 2 give 15, 10
    // and 12.
    EXPECT_EQ(std::vector<int32_t>(picked, picked + 3), (std::vector<int32_t>{15, 10, 12}));
}

// A constant float16 weight passed through DEQUANTIZE is unpacked once, ahead of the runs. The
// unpacked floats can go after allocation only if no operator reads them while running, so the
// test checks one model of each kind.
TEST(Memory, DequantizedWeightsAreFreedOnceTheKernelKeepsItsOwnCopy)
{
    const std::vector<uint8_t> bytes = validModel();
    auto model = Model::fromBytes(bytes.data(), bytes.size());
    Interpreter interpreter(*model);
    interpreter.allocate();
    EXPECT_EQ(interpreter.foldedBytes(), 0u) << "the fp32 filter is only read at prepare";

    // The same folded value also feeding an operator that reads it while running stays.
    ModelWriter w;
    const int x = w.input("x", kTfLiteFloat32, {2, 3});
    const int half = w.constantF16("w16", {2, 3}, {1, 2, 3, 4, 5, 6});
    const int full = w.tensor("w", kTfLiteFloat32, {2, 3});
    w.op(ops::kDequantize, {half}, {full});
    const int fc = w.tensor("fc", kTfLiteFloat32, {2, 2});
    // The -1 stands for an input that is left out, here the bias. Multiplying [2, 3] by weights of
    // two rows and three columns gives the [2, 2] output.
    w.op(ops::kFullyConnected, {x, full, -1}, {fc}, Options(8));
    const int sum = w.tensor("sum", kTfLiteFloat32, {2, 3});
    // This second reader makes the difference: the addition takes the weights directly on each
    // run, so they must outlive allocation.
    w.op(ops::kAdd, {x, full}, {sum}, Options(11));
    w.output(fc);
    w.output(sum);
    const std::vector<uint8_t> shared = w.finish();
    auto model2 = Model::fromBytes(shared.data(), shared.size());
    Interpreter interpreter2(*model2);
    interpreter2.allocate();
    // The 2x3 weights are six floats, so 24 bytes remain, counted once although two operators use
    // them.
    EXPECT_EQ(interpreter2.foldedBytes(), 6u * sizeof(float));
}

// The handles are used directly here because the test needs the state between creation and
// allocation.
TEST(Invoke, BeforeAllocateFailsAndHandlesStayValid)
{
    const std::string path = test_support::writeTemp("small.tflite", validModel());
    TfLiteModel* m = TfLiteModelCreateFromFile(path.c_str());
    TfLiteInterpreter* in = TfLiteInterpreterCreate(m, nullptr);
    ASSERT_NE(in, nullptr);
    // Name and shape come from the file and can be read already, but there is no memory behind the
    // tensor yet, so its data pointer is null.
    TfLiteTensor* x = TfLiteInterpreterGetInputTensor(in, 0);
    EXPECT_STREQ(TfLiteTensorName(x), "x");
    EXPECT_EQ(TfLiteTensorNumDims(x), 4);
    EXPECT_EQ(TfLiteTensorData(x), nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TfLiteInterpreterInvoke(in), kTfLiteError);
    ::testing::internal::GetCapturedStderr();
    // The handle taken before allocation stays the live input afterwards.
    ASSERT_EQ(TfLiteInterpreterAllocateTensors(in), kTfLiteOk);
    // The address must not change when memory is assigned, since callers may fetch their tensors
    // once and keep the pointers.
    EXPECT_EQ(TfLiteInterpreterGetInputTensor(in, 0), x);
    EXPECT_NE(TfLiteTensorData(x), nullptr);
    TfLiteInterpreterDelete(in);
    TfLiteModelDelete(m);
}

}  // namespace
