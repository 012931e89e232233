// Builds small .tflite models in memory: tensors, constants (float32, float16, int32,
// int64, int8 with scales), builtin and custom operators with their option fields.
// Meant for tests that need a model of a given shape; it writes what it is told and
// checks nothing, so tests can also build deliberately broken graphs.
//
//   ModelWriter w;
//   int x = w.input("x", kTfLiteFloat32, {1, 4});
//   int b = w.constantF32("b", {4}, {1, 2, 3, 4});
//   int y = w.tensor("y", kTfLiteFloat32, {1, 4});
//   w.op(ops::kAdd, {x, b}, {y}, Options(11).i8(0, 0));
//   w.output(y);
//   w.save("add.tflite");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quietlume/tflite_c_api.h"

namespace quietlume::tflite {

// Builtin operator codes (TensorFlow Lite's numbers) that the project's models use.
namespace ops {
enum : int {
    kAdd = 0,
    kAveragePool2d = 1,
    kConcatenation = 2,
    kConv2d = 3,
    kDepthwiseConv2d = 4,
    kDequantize = 6,
    kEmbeddingLookup = 7,
    kFloor = 8,
    kFullyConnected = 9,
    kL2Normalization = 11,
    kLogistic = 14,
    kMaxPool2d = 17,
    kMul = 18,
    kRelu = 19,
    kRelu6 = 21,
    kReshape = 22,
    kResizeBilinear = 23,
    kSoftmax = 25,
    kTanh = 28,
    kCustom = 32,
    kPad = 34,
    kGather = 36,
    kTranspose = 39,
    kMean = 40,
    kSub = 41,
    kDiv = 42,
    kSqueeze = 43,
    kStridedSlice = 45,
    kExp = 47,
    kSplit = 49,
    kLogSoftmax = 50,
    kCast = 53,
    kMaximum = 55,
    kArgMax = 56,
    kMinimum = 57,
    kLess = 58,
    kNeg = 59,
    kGreater = 61,
    kSlice = 65,
    kSin = 66,
    kTransposeConv = 67,
    kTile = 69,
    kExpandDims = 70,
    kEqual = 71,
    kLog = 73,
    kSum = 74,
    kSqrt = 75,
    kRsqrt = 76,
    kShape = 77,
    kPow = 78,
    kArgMin = 79,
    kReduceProd = 81,
    kReduceMax = 82,
    kPack = 83,
    kUnpack = 88,
    kReduceMin = 89,
    kFloorDiv = 90,
    kSquare = 92,
    kFloorMod = 95,
    kLeakyRelu = 98,
    kSquaredDifference = 99,
    kMirrorPad = 100,
    kAbs = 101,
    kSplitV = 102,
    kCos = 108,
    kWhere = 109,
    kIf = 118,
    kWhile = 119,
    kSelectV2 = 123,
    kCallOnce = 129,
    kBatchMatmul = 126,
    kCumsum = 128,
    kRfft2d = 131,
    kComplexAbs = 135,
    kGelu = 150,
};
}  // namespace ops

// One operator's options table: the union tag (the table's place in the schema's
// BuiltinOptions union) and fields by id. Fields left out read as schema defaults.
class Options {
public:
    Options() = default;
    explicit Options(int type) : type_(type) {}
    Options& i8(int id, int8_t v) { return add(id, Kind::I8, v, 0.0f); }
    Options& boolean(int id, bool v) { return add(id, Kind::Bool, v ? 1 : 0, 0.0f); }
    Options& i32(int id, int32_t v) { return add(id, Kind::I32, v, 0.0f); }
    Options& f32(int id, float v) { return add(id, Kind::F32, 0, v); }
    Options& i32s(int id, std::vector<int32_t> v);
    int type() const { return type_; }

    enum class Kind { I8, Bool, I32, F32, I32s };
    struct Field {
        int id;
        Kind kind;
        int64_t integer;
        float real;
        std::vector<int32_t> list;
    };
    const std::vector<Field>& fields() const { return fields_; }

private:
    Options& add(int id, Kind kind, int64_t integer, float real)
    {
        fields_.push_back({id, kind, integer, real, {}});
        return *this;
    }
    int type_ = 0;
    std::vector<Field> fields_;
};

struct QuantParams {
    std::vector<float> scale;
    std::vector<int64_t> zero_point;
    int32_t axis = 0;
};

// Tensors, inputs, outputs and operators go to the current subgraph: the main graph
// (0) until subgraph() starts another one (bodies of IF / WHILE).
class ModelWriter {
public:
    // Starts a new, empty subgraph, makes it current and returns its index.
    int subgraph();
    void useSubgraph(int index);

    // A graph input (in call order) or an activation; returns the tensor index.
    int input(const std::string& name, TfLiteType type, std::vector<int32_t> shape);
    int tensor(const std::string& name, TfLiteType type, std::vector<int32_t> shape);
    // A constant of raw little-endian bytes.
    int constant(const std::string& name, TfLiteType type, std::vector<int32_t> shape, const void* data, size_t bytes,
                 QuantParams quant = {});
    int constantF32(const std::string& name, std::vector<int32_t> shape, const std::vector<float>& values);
    // Stored as float16 (rounded to nearest even).
    int constantF16(const std::string& name, std::vector<int32_t> shape, const std::vector<float>& values);
    int constantI32(const std::string& name, std::vector<int32_t> shape, const std::vector<int32_t>& values);
    int constantI64(const std::string& name, std::vector<int32_t> shape, const std::vector<int64_t>& values);
    int constantI8(const std::string& name, std::vector<int32_t> shape, const std::vector<int8_t>& values,
                   QuantParams quant);
    void output(int tensor);
    // Replaces a tensor's stored shape (e.g. with the shape an interpreter worked out).
    void setShape(int tensor, std::vector<int32_t> shape);
    const std::vector<int>& outputs() const;

    // -1 in `inputs` leaves an optional input out.
    void op(int code, std::vector<int> inputs, std::vector<int> outputs, Options options = {}, int version = 1);
    void customOp(const std::string& name, std::vector<int> inputs, std::vector<int> outputs);

    std::vector<uint8_t> finish() const;
    // Throws std::runtime_error when the file cannot be written.
    void save(const std::string& path) const;

private:
    struct TensorSpec {
        std::string name;
        TfLiteType type;
        std::vector<int32_t> shape;
        int buffer;  // index into buffers_, 0 = none
        QuantParams quant;
    };
    struct OpSpec {
        int code_index;
        std::vector<int> inputs, outputs;
        Options options;
    };
    struct CodeSpec {
        int code;
        int version;
        std::string custom;
    };
    int codeIndex(int code, int version, const std::string& custom);

    struct GraphSpec {
        std::vector<TensorSpec> tensors;
        std::vector<OpSpec> ops;
        std::vector<int> inputs, outputs;
    };
    GraphSpec& current() { return graphs_.at(static_cast<size_t>(current_)); }
    const GraphSpec& current() const { return graphs_.at(static_cast<size_t>(current_)); }

    std::vector<GraphSpec> graphs_{1};
    int current_ = 0;
    std::vector<std::vector<uint8_t>> buffers_{{}};  // buffer 0 is the empty sentinel
    std::vector<CodeSpec> codes_;
};

// float32 -> float16 bits, rounding to nearest even.
uint16_t floatToHalf(float value);

}  // namespace quietlume::tflite
