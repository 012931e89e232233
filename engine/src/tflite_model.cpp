/*
 * Runs a TensorFlow Lite model through the C API and moves raw bytes in and out of its tensors. A
 * caller loads the file, fills the tensors from input() with write_tensor, calls invoke, then
 * reads those from output(). Before a successful load the accessors give null or zero and invoke
 * gives false, and the copy helpers turn a null tensor into false.
 */
#include "tflite_model.h"

#include <cstring>

namespace magentart::core {

bool TfliteModel::load(const std::string& path)
{
    // Releases the previous model first, so one object can load again without leaking.
    unload();
    model_ = TfLiteModelCreateFromFile(path.c_str());
    if (model_ == nullptr) return false;
    options_ = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsSetNumThreads(options_, 1);
    interpreter_ = TfLiteInterpreterCreate(model_, options_);
    // Tensors have no usable memory until allocation succeeds, so a failure here counts as a
    // failed load.
    if (interpreter_ == nullptr || TfLiteInterpreterAllocateTensors(interpreter_) != kTfLiteOk) {
        unload();
        return false;
    }
    return true;
}

void TfliteModel::unload()
{
    // The interpreter goes first because it still refers to the model.
    if (interpreter_ != nullptr) TfLiteInterpreterDelete(interpreter_);
    if (options_ != nullptr) TfLiteInterpreterOptionsDelete(options_);
    if (model_ != nullptr) TfLiteModelDelete(model_);
    // Cleared pointers make a second unload, such as the destructor's, do nothing.
    interpreter_ = nullptr;
    options_ = nullptr;
    model_ = nullptr;
}

TfLiteTensor* TfliteModel::input(int index) const
{
    return interpreter_ == nullptr ? nullptr : TfLiteInterpreterGetInputTensor(interpreter_, index);
}

const TfLiteTensor* TfliteModel::output(int index) const
{
    return interpreter_ == nullptr ? nullptr : TfLiteInterpreterGetOutputTensor(interpreter_, index);
}

int TfliteModel::input_count() const
{
    return interpreter_ == nullptr ? 0 : TfLiteInterpreterGetInputTensorCount(interpreter_);
}

int TfliteModel::output_count() const
{
    return interpreter_ == nullptr ? 0 : TfLiteInterpreterGetOutputTensorCount(interpreter_);
}

bool TfliteModel::invoke() const
{
    return interpreter_ != nullptr && TfLiteInterpreterInvoke(interpreter_) == kTfLiteOk;
}

std::size_t tensor_bytes(const TfLiteTensor* tensor) { return tensor == nullptr ? 0 : TfLiteTensorByteSize(tensor); }

bool write_tensor(TfLiteTensor* tensor, const void* data, std::size_t bytes)
{
    // Sizes are in bytes, not elements: a tensor of four 32-bit floats needs 16.
    if (tensor == nullptr || TfLiteTensorByteSize(tensor) != bytes) return false;
    void* target = TfLiteTensorData(tensor);
    if (target == nullptr) return false;
    std::memcpy(target, data, bytes);
    return true;
}

bool read_tensor(const TfLiteTensor* tensor, void* data, std::size_t bytes)
{
    // Adds the exact size check, then leaves the copy to the prefix version, whose looser check
    // passes too.
    if (tensor == nullptr || TfLiteTensorByteSize(tensor) != bytes) return false;
    return read_tensor_prefix(tensor, data, bytes);
}

bool read_tensor_prefix(const TfLiteTensor* tensor, void* data, std::size_t bytes)
{
    // Asking for 8 bytes of a 16-byte tensor copies the first 8; asking for 20 fails and leaves
    // data untouched.
    if (tensor == nullptr || TfLiteTensorByteSize(tensor) < bytes) return false;
    const void* source = TfLiteTensorData(tensor);
    if (source == nullptr) return false;
    std::memcpy(data, source, bytes);
    return true;
}

}  // namespace magentart::core
