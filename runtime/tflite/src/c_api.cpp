// The C door: converts every C++ failure into a null, a status and one stderr line.
#include "quietlume/tflite_c_api.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "interpreter.h"
#include "model.h"

using quietlume::tflite::Interpreter;
using quietlume::tflite::Model;

// Owns the parsed Model. An Interpreter keeps a reference into it and no copy, so deleting this
// handle first would leave the interpreter reading freed memory.
struct TfLiteModel {
    std::unique_ptr<Model> model;
};

struct TfLiteInterpreterOptions {
    int32_t num_threads = 1;
};

struct TfLiteInterpreter {
    std::unique_ptr<Interpreter> interpreter;
};

namespace {

void report(const char* what, const char* detail) { std::fprintf(stderr, "[tflite] %s: %s\n", what, detail); }

// Turns the outcome of body into a status: kTfLiteOk when it returns, kTfLiteError after one
// stderr line when it throws. ModelError, InvokeError and std::bad_alloc take the first handler
// and print their own text; the catch-all keeps anything else from escaping through an extern "C"
// function.
template <class F>
TfLiteStatus guarded(const char* what, F&& body)
{
    try {
        body();
        return kTfLiteOk;
    } catch (const std::exception& e) {
        report(what, e.what());
    } catch (...) {
        report(what, "unknown error");
    }
    return kTfLiteError;
}

}  // namespace

extern "C" {

TfLiteModel* TfLiteModelCreateFromFile(const char* model_path)
{
    if (!model_path) return nullptr;
    TfLiteModel* result = nullptr;
    // The assignment happens only once loading and allocation have both succeeded, so a throw
    // leaves result null and the returned status can be ignored. The path doubles as the label of
    // the error line.
    guarded(model_path, [&] { result = new TfLiteModel{Model::fromFile(model_path)}; });
    return result;
}

void TfLiteModelDelete(TfLiteModel* model) { delete model; }

// With nothrow, a failed allocation gives null instead of an exception, so this needs no
// guarded().
TfLiteInterpreterOptions* TfLiteInterpreterOptionsCreate(void) { return new (std::nothrow) TfLiteInterpreterOptions(); }

void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions* options) { delete options; }

void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions* options, int32_t num_threads)
{
    if (options) options->num_threads = num_threads;
}

TfLiteInterpreter* TfLiteInterpreterCreate(const TfLiteModel* model, const TfLiteInterpreterOptions*)
{
    if (!model || !model->model) return nullptr;
    TfLiteInterpreter* result = nullptr;
    guarded("TfLiteInterpreterCreate",
            [&] { result = new TfLiteInterpreter{std::make_unique<Interpreter>(*model->model)}; });
    return result;
}

void TfLiteInterpreterDelete(TfLiteInterpreter* interpreter) { delete interpreter; }

TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter* interpreter)
{
    if (!interpreter) return kTfLiteError;
    // A failed allocate() leaves the interpreter marked as not allocated, so a later Invoke
    // returns an error instead of running a half-made plan.
    return guarded("TfLiteInterpreterAllocateTensors", [&] { interpreter->interpreter->allocate(); });
}

TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter* interpreter)
{
    if (!interpreter) return kTfLiteError;
    return guarded("TfLiteInterpreterInvoke", [&] { interpreter->interpreter->invoke(); });
}

int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter* interpreter)
{
    return interpreter ? static_cast<int32_t>(interpreter->interpreter->inputCount()) : 0;
}

int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter* interpreter)
{
    return interpreter ? static_cast<int32_t>(interpreter->interpreter->outputCount()) : 0;
}

TfLiteTensor* TfLiteInterpreterGetInputTensor(const TfLiteInterpreter* interpreter, int32_t input_index)
{
    // The sign is tested before the cast, because -1 as a size_t would be a huge index. input()
    // does no range check of its own.
    if (!interpreter || input_index < 0 || static_cast<size_t>(input_index) >= interpreter->interpreter->inputCount())
        return nullptr;
    return interpreter->interpreter->input(static_cast<size_t>(input_index));
}

const TfLiteTensor* TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter* interpreter, int32_t output_index)
{
    if (!interpreter || output_index < 0 ||
        static_cast<size_t>(output_index) >= interpreter->interpreter->outputCount())
        return nullptr;
    return interpreter->interpreter->output(static_cast<size_t>(output_index));
}

TfLiteType TfLiteTensorType(const TfLiteTensor* tensor) { return tensor ? tensor->type : kTfLiteNoType; }

int32_t TfLiteTensorNumDims(const TfLiteTensor* tensor)
{
    return tensor ? static_cast<int32_t>(tensor->shape.size()) : 0;
}

int32_t TfLiteTensorDim(const TfLiteTensor* tensor, int32_t dim_index)
{
    if (!tensor || dim_index < 0 || static_cast<size_t>(dim_index) >= tensor->shape.size()) return -1;
    return tensor->shape[static_cast<size_t>(dim_index)];
}

size_t TfLiteTensorByteSize(const TfLiteTensor* tensor)
{
    if (!tensor) return 0;
    // Worked out from shape and type, not from the stored byte count, so it has an answer before
    // AllocateTensors: a float32 tensor of shape {1, 8, 8, 3} gives 192 * 4 = 768. A negative
    // count gives 0 instead of wrapping in the cast.
    const int64_t count = tensor->numel();
    return count < 0 ? 0 : static_cast<size_t>(count) * quietlume::tflite::elementSize(tensor->type);
}

void* TfLiteTensorData(const TfLiteTensor* tensor) { return tensor ? tensor->data : nullptr; }

const char* TfLiteTensorName(const TfLiteTensor* tensor) { return tensor ? tensor->name.c_str() : nullptr; }

TfLiteStatus TfLiteTensorCopyFromBuffer(TfLiteTensor* tensor, const void* input_data, size_t input_data_size)
{
    // bytes is the size the memory was planned with, so demanding an exact match keeps the copy
    // inside the tensor's block. Static tensors are refused because their data may be the model
    // file's own bytes, or a folded value that Invoke will not compute again.
    if (!tensor || !tensor->data || tensor->is_static || !input_data || input_data_size != tensor->bytes)
        return kTfLiteError;
    std::memcpy(tensor->data, input_data, input_data_size);
    return kTfLiteOk;
}

TfLiteStatus TfLiteTensorCopyToBuffer(const TfLiteTensor* output_tensor, void* output_data, size_t output_data_size)
{
    if (!output_tensor || output_data_size != output_tensor->bytes) return kTfLiteError;
    // An empty result (WHERE finding nothing) copies nothing, even into a null buffer.
    if (output_data_size == 0) return kTfLiteOk;
    // From here on there are bytes to copy, so both pointers must be real.
    if (!output_tensor->data || !output_data) return kTfLiteError;
    std::memcpy(output_data, output_tensor->data, output_data_size);
    return kTfLiteOk;
}

}  // extern "C"
