// WHERE's result size comes from the condition's values: the output is planned at its
// largest and shrunk at Invoke, so the reported shape, byte size and copy must follow
// the actual count, also when a later Invoke finds more true elements than the last.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "model_files.h"
#include "run_model.h"

namespace {

using namespace quietlume::tflite;
using test_support::LoadedModel;

constexpr int kWhereOptions = 85;

// One condition tensor and the coordinates expected from it. `values` holds one entry per element
// of `shape`, as doubles that encode() narrows to `type`; even 1LL << 40 fits a double exactly.
struct WhereCase {
    const char* name;
    TfLiteType type;
    std::vector<int32_t> shape;
    std::vector<double> values;
    std::vector<int64_t> coords;  // row-major, rank entries per true element
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the struct's bytes.
void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.name; }

// Packs the values into the raw bytes of a tensor of the given type, in host byte order. An
// unlisted type records a test failure for each value and adds no bytes.
std::vector<std::byte> encode(TfLiteType type, const std::vector<double>& values)
{
    std::vector<std::byte> bytes;
    // Takes `v` by value after the cast at the call, so sizeof(v) is the element size of the
    // tensor type: the same 1.0 adds one byte as int8 and eight as int64.
    auto put = [&](auto v) {
        const auto* p = reinterpret_cast<const std::byte*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof(v));
    };
    for (double v : values) switch (type) {
            // Compares with zero rather than converting through an integer, so a fraction such as
            // 0.5 would still count as true.
            case kTfLiteBool: put(static_cast<bool>(v != 0)); break;
            case kTfLiteFloat32: put(static_cast<float>(v)); break;
            case kTfLiteInt32: put(static_cast<int32_t>(v)); break;
            case kTfLiteInt64: put(static_cast<int64_t>(v)); break;
            case kTfLiteInt8: put(static_cast<int8_t>(v)); break;
            case kTfLiteUInt8: put(static_cast<uint8_t>(v)); break;
            default: ADD_FAILURE() << "no encoding for type " << type;
        }
    return bytes;
}

// Writes a model with a single WHERE operator and returns its path. The name becomes the file
// name, so tests use different names to keep their models apart.
std::string whereModel(const std::string& name, TfLiteType type, const std::vector<int32_t>& shape)
{
    ModelWriter w;
    const int cond = w.input("cond", type, shape);
    // The row count is left open as -1, while the column count is the condition's rank: {2, 3}
    // gives {-1, 2}, and a scalar gives {-1, 0}.
    const int idx = w.tensor("idx", kTfLiteInt64, {-1, static_cast<int32_t>(shape.size())});
    w.op(ops::kWhere, {cond}, {idx}, Options(kWhereOptions));
    w.output(idx);
    return test_support::writeTemp(name + ".tflite", w.finish());
}

// Feeds `values`, invokes, and checks every way a caller reads the result.
void expectCoords(const LoadedModel& model, const WhereCase& c)
{
    const std::vector<std::byte> in = encode(c.type, c.values);
    TfLiteTensor* input = TfLiteInterpreterGetInputTensor(model.interpreter(), 0);
    ASSERT_EQ(TfLiteTensorCopyFromBuffer(input, in.data(), in.size()), kTfLiteOk);
    ASSERT_EQ(TfLiteInterpreterInvoke(model.interpreter()), kTfLiteOk);
    const TfLiteTensor* out = TfLiteInterpreterGetOutputTensor(model.interpreter(), 0);
    const auto rank = static_cast<int32_t>(c.shape.size());
    // For rank 2, twelve coordinates make six rows. Rank 0 has no coordinates to divide, so the
    // division is skipped, and so is the row check below.
    const auto rows = rank ? static_cast<int32_t>(c.coords.size()) / rank : static_cast<int32_t>(c.coords.size());
    EXPECT_EQ(TfLiteTensorType(out), kTfLiteInt64);
    ASSERT_EQ(TfLiteTensorNumDims(out), 2);
    EXPECT_EQ(TfLiteTensorDim(out, 1), rank);
    if (rank) {
        EXPECT_EQ(TfLiteTensorDim(out, 0), rows);
    }
    // The size must follow the rows found, not the planned maximum: one true element in a {2, 3}
    // condition gives 1 * 2 * 8 = 16 bytes, where the maximum is 96.
    EXPECT_EQ(TfLiteTensorByteSize(out), c.coords.size() * sizeof(int64_t));
    // Sized from the expected result. With no true element it is empty, and a copy of zero bytes
    // must still report kTfLiteOk.
    std::vector<int64_t> got(c.coords.size());
    EXPECT_EQ(TfLiteTensorCopyToBuffer(out, got.data(), got.size() * sizeof(int64_t)), kTfLiteOk);
    EXPECT_EQ(got, c.coords);
}

// Loads a model that must be turned down and looks for `message` in the error output. Only the
// constructor runs while stderr is captured, since creation and allocation both happen there and
// the reason is printed, not returned.
void expectRefused(const std::string& path, const std::string& message)
{
    ::testing::internal::CaptureStderr();
    LoadedModel model(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(model.ok());
    EXPECT_NE(err.find(message), std::string::npos) << err;
}

class WhereTest : public ::testing::TestWithParam<WhereCase> {};

TEST_P(WhereTest, ReportsTheCoordinatesOfTrueElements)
{
    const WhereCase& c = GetParam();
    LoadedModel model(whereModel(c.name, c.type, c.shape));
    ASSERT_TRUE(model.ok());
    expectCoords(model, c);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Coordinates are listed in row-major order of the true elements. In bool_3d, flat index 5 of
// shape {3, 2, 2} is 1*4 + 0*2 + 1, so it appears as 1, 0, 1. The int8 and uint8 rows include -128
// and 255, which must count as true whatever their sign bit.
INSTANTIATE_TEST_SUITE_P(
    Conditions, WhereTest,
    ::testing::Values(WhereCase{"bool_2d", kTfLiteBool, {2, 2}, {1, 0, 1, 0}, {0, 0, 1, 0}},
                      WhereCase{"bool_3d",
                                kTfLiteBool,
                                {3, 2, 2},
                                {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1},
                                {0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 2, 1, 1}},
                      // Nonzero counts as true: negative zero is zero, NaN is nonzero.
                      WhereCase{"float_signs", kTfLiteFloat32, {5}, {1.5, 0.0, -0.0, -0.5, kNaN}, {0, 3, 4}},
                      WhereCase{"int32_none", kTfLiteInt32, {2, 3}, {0, 0, 0, 0, 0, 0}, {}},
                      WhereCase{"int64_all", kTfLiteInt64, {3, 1}, {-1, 7, 1LL << 40}, {0, 0, 1, 0, 2, 0}},
                      WhereCase{"int8", kTfLiteInt8, {4}, {0, -128, 0, 127}, {1, 3}},
                      WhereCase{"uint8_4d", kTfLiteUInt8, {1, 2, 1, 2}, {0, 255, 3, 0}, {0, 0, 0, 1, 0, 1, 0, 0}}),
    [](const ::testing::TestParamInfo<WhereCase>& param_info) { return std::string(param_info.param.name); });

// One interpreter serves all four calls, with 6, 1, 0 and then 2 rows. The last step matters most:
// after an empty result, the output must grow again without a new allocation call.
TEST(Where, LaterInvokesGrowBackToTheActualCount)
{
    const std::vector<int32_t> shape = {2, 3};
    LoadedModel model(whereModel("regrow", kTfLiteBool, shape));
    ASSERT_TRUE(model.ok());
    expectCoords(model, {"all", kTfLiteBool, shape, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 2}});
    expectCoords(model, {"one", kTfLiteBool, shape, {0, 0, 0, 0, 1, 0}, {1, 1}});
    expectCoords(model, {"none", kTfLiteBool, shape, {0, 0, 0, 0, 0, 0}, {}});
    expectCoords(model, {"two", kTfLiteBool, shape, {0, 1, 0, 0, 0, 1}, {0, 1, 1, 2}});
}

// A scalar has rank 0, so a true one gives shape {1, 0} and a false one {0, 0}. Both take zero
// bytes, which leaves the first dimension as the only sign of the value.
TEST(Where, ScalarConditionGivesOneEmptyCoordinateWhenTrue)
{
    LoadedModel model(whereModel("scalar", kTfLiteBool, {}));
    ASSERT_TRUE(model.ok());
    // Fetched once, before the first Invoke, and read after both. The tensor must therefore stay
    // at this address while its dimensions change.
    const TfLiteTensor* out = TfLiteInterpreterGetOutputTensor(model.interpreter(), 0);
    for (const bool value : {true, false}) {
        const std::vector<std::byte> in = encode(kTfLiteBool, {value ? 1.0 : 0.0});
        ASSERT_EQ(TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(model.interpreter(), 0), in.data(), 1),
                  kTfLiteOk);
        ASSERT_EQ(TfLiteInterpreterInvoke(model.interpreter()), kTfLiteOk);
        EXPECT_EQ(TfLiteTensorDim(out, 0), value ? 1 : 0);
        EXPECT_EQ(TfLiteTensorDim(out, 1), 0);
        EXPECT_EQ(TfLiteTensorByteSize(out), 0u);
    }
}

// With a constant mask the count is known before Invoke, so the declared {4, 1} can shrink to {2,
// 1} early enough for SHAPE to read it. The true elements sit at 1 and 2, which are the expected
// coordinates.
TEST(Where, ConstantConditionIsExactAtAllocationAndMayFeedLaterOperators)
{
    ModelWriter w;
    const bool mask[] = {false, true, true, false};
    const int cond = w.constant("mask", kTfLiteBool, {4}, mask, sizeof(mask));
    const int idx = w.tensor("idx", kTfLiteInt64, {4, 1});
    const int shape = w.tensor("shape", kTfLiteInt32, {2});
    w.op(ops::kWhere, {cond}, {idx}, Options(kWhereOptions));
    w.op(ops::kShape, {idx}, {shape});
    w.output(idx);
    w.output(shape);
    LoadedModel model(test_support::writeTemp("where_const.tflite", w.finish()));
    ASSERT_TRUE(model.ok());
    ASSERT_EQ(TfLiteInterpreterInvoke(model.interpreter()), kTfLiteOk);
    const auto* dims =
        static_cast<const int32_t*>(TfLiteTensorData(TfLiteInterpreterGetOutputTensor(model.interpreter(), 1)));
    EXPECT_EQ(std::vector<int32_t>(dims, dims + 2), (std::vector<int32_t>{2, 1}));
    const auto* coords =
        static_cast<const int64_t*>(TfLiteTensorData(TfLiteInterpreterGetOutputTensor(model.interpreter(), 0)));
    EXPECT_EQ(std::vector<int64_t>(coords, coords + 2), (std::vector<int64_t>{1, 2}));
}

// The same graph as the constant case, but the mask is now an input. SHAPE would need a row count
// that does not exist at allocation, so loading must fail and name both operators.
TEST(Where, ARunTimeResultReadByAnotherOperatorIsRefusedAtAllocation)
{
    ModelWriter w;
    const int cond = w.input("cond", kTfLiteBool, {4});
    const int idx = w.tensor("idx", kTfLiteInt64, {4, 1});
    const int shape = w.tensor("shape", kTfLiteInt32, {2});
    w.op(ops::kWhere, {cond}, {idx}, Options(kWhereOptions));
    w.op(ops::kShape, {idx}, {shape});
    w.output(shape);
    expectRefused(
        test_support::writeTemp("where_consumed.tflite", w.finish()),
        "[WHERE] operator 0: the row count of output 'idx' is only known at Invoke, but operator 1 (SHAPE) reads it");
}

TEST(Where, ARunTimeResultAsABodyGraphOutputIsRefusedAtAllocation)
{
    ModelWriter w;
    const int c = w.input("c", kTfLiteBool, {1});
    const int x = w.input("x", kTfLiteBool, {4});
    const int y = w.tensor("y", kTfLiteInt64, {4, 1});
    // Both branch fields hold 1, so the IF runs the same body graph, the one added below,
    // whichever way the condition goes. The body takes only `x`; `c` is the condition itself.
    w.op(ops::kIf, {c, x}, {y}, Options(92).i32(0, 1).i32(1, 1));
    w.output(y);
    w.subgraph();
    const int bx = w.input("bx", kTfLiteBool, {4});
    const int by = w.tensor("by", kTfLiteInt64, {4, 1});
    w.op(ops::kWhere, {bx}, {by}, Options(kWhereOptions));
    w.output(by);
    w.useSubgraph(0);
    expectRefused(
        test_support::writeTemp("where_in_body.tflite", w.finish()),
        "[WHERE] operator 0: the row count of output 'by' is only known at Invoke, but it is an output of a body "
        "graph");
}

// The graph is the one the accepted types use, so only the element type can cause the refusal.
TEST(Where, RejectsConditionsOfOtherTypes)
{
    expectRefused(whereModel("float16", kTfLiteFloat16, {3}),
                  "the condition must be bool/float32/int32/int64/int8/uint8");
}

}  // namespace
