/*
 * Loads a model through the TensorFlow Lite C API and runs it on arrays. The constructor does not
 * throw on a load failure but leaves the interpreter null, which run() reports as an exception.
 * Tensors are allocated once during construction; each run() then copies inputs, invokes, and
 * builds arrays from the outputs. Runs share the one interpreter and its tensors, so they must not
 * overlap.
 */
#include "run_model.h"

#include <stdexcept>

namespace quietlume::tflite::test_support {

LoadedModel::LoadedModel(const std::string& path)
{
    model_ = TfLiteModelCreateFromFile(path.c_str());
    if (!model_) return;
    options_ = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsSetNumThreads(options_, 1);
    interpreter_ = TfLiteInterpreterCreate(model_, options_);
    if (interpreter_ && TfLiteInterpreterAllocateTensors(interpreter_) != kTfLiteOk) {
        // An interpreter whose tensors could not be allocated is dropped, so a non-null pointer
        // means it is ready to invoke.
        TfLiteInterpreterDelete(interpreter_);
        interpreter_ = nullptr;
    }
}

LoadedModel::~LoadedModel()
{
    // Released in reverse order of creation; the interpreter goes before the model it was built
    // from.
    TfLiteInterpreterDelete(interpreter_);
    TfLiteInterpreterOptionsDelete(options_);
    TfLiteModelDelete(model_);
}

qlmlx::Dtype dtypeOf(TfLiteType type)
{
    switch (type) {
        case kTfLiteFloat32: return qlmlx::Dtype::Float32;
        case kTfLiteInt32: return qlmlx::Dtype::Int32;
        case kTfLiteInt64: return qlmlx::Dtype::Int64;
        case kTfLiteBool: return qlmlx::Dtype::Bool;
        case kTfLiteUInt8: return qlmlx::Dtype::UInt8;
        case kTfLiteInt8: return qlmlx::Dtype::Int8;
        // Types without a case here, float16 for instance, raise an error rather than being read
        // with the wrong element size.
        default: throw std::runtime_error("no array dtype for tensor type " + std::to_string(type));
    }
}

std::vector<qlmlx::array> LoadedModel::run(const std::vector<qlmlx::array>& inputs) const
{
    if (!interpreter_) throw std::runtime_error("model not loaded");
    const int32_t input_count = TfLiteInterpreterGetInputTensorCount(interpreter_);
    if (static_cast<size_t>(input_count) != inputs.size())
        throw std::runtime_error("model takes " + std::to_string(input_count) + " inputs, given " +
                                 std::to_string(inputs.size()));
    for (int32_t i = 0; i < input_count; ++i) {
        TfLiteTensor* t = TfLiteInterpreterGetInputTensor(interpreter_, i);
        const qlmlx::array in = inputs[static_cast<size_t>(i)].contiguous();
        // Only the byte count is checked. An int32 array passed for a float32 input of the same
        // size is accepted and its bits are read as floats.
        if (TfLiteTensorCopyFromBuffer(t, in.raw(), in.nbytes()) != kTfLiteOk)
            throw std::runtime_error("input " + std::to_string(i) + " ('" + TfLiteTensorName(t) + "') needs " +
                                     std::to_string(TfLiteTensorByteSize(t)) + " bytes, given " +
                                     std::to_string(in.nbytes()));
    }
    if (TfLiteInterpreterInvoke(interpreter_) != kTfLiteOk) throw std::runtime_error("invoke failed");
    std::vector<qlmlx::array> outputs;
    for (int32_t o = 0; o < TfLiteInterpreterGetOutputTensorCount(interpreter_); ++o) {
        const TfLiteTensor* t = TfLiteInterpreterGetOutputTensor(interpreter_, o);
        qlmlx::Shape shape;
        // Dimensions are read after Invoke because operators such as WHERE settle their result
        // size only while running.
        for (int32_t d = 0; d < TfLiteTensorNumDims(t); ++d) shape.push_back(TfLiteTensorDim(t, d));
        outputs.emplace_back(TfLiteTensorData(t), shape, dtypeOf(TfLiteTensorType(t)));
    }
    return outputs;
}

}  // namespace quietlume::tflite::test_support
