/*
 * Runs a model once through the TensorFlow Lite C API, with inputs and outputs held in safetensors
 * files. runModel does the work in a fixed order: read the arrays, create the interpreter,
 * allocate tensors, fill the inputs, invoke, save. Failures it detects are thrown as exceptions,
 * which run turns into an error line and status 1.
 */
#include <cstdio>
#include <exception>

#include "commands.h"
#include "qlmlx/safetensors.h"
#include "quietlume/tflite_c_api.h"

namespace quietlume::tflite::tool {
namespace {

// Serves both directions: an unlisted input type stops the run before the invoke, an unlisted
// output type only after it, while the results are being collected.
qlmlx::Dtype dtypeOf(TfLiteType type)
{
    switch (type) {
        case kTfLiteFloat32: return qlmlx::Dtype::Float32;
        case kTfLiteInt32: return qlmlx::Dtype::Int32;
        case kTfLiteInt64: return qlmlx::Dtype::Int64;
        case kTfLiteBool: return qlmlx::Dtype::Bool;
        case kTfLiteUInt8: return qlmlx::Dtype::UInt8;
        case kTfLiteInt8: return qlmlx::Dtype::Int8;
        case kTfLiteFloat16: return qlmlx::Dtype::Float16;
        case kTfLiteComplex64: return qlmlx::Dtype::Complex64;
        default: throw std::runtime_error(std::string("tensor type ") + std::to_string(type) + " cannot be stored");
    }
}

// Owns the two C handles so that a throw anywhere in runModel still releases them, interpreter
// first, then the model it was built from. Either pointer may still be null at that point.
struct Handles {
    TfLiteModel* model = nullptr;
    TfLiteInterpreter* interpreter = nullptr;
    ~Handles()
    {
        TfLiteInterpreterDelete(interpreter);
        TfLiteModelDelete(model);
    }
};

void runModel(const std::string& path, const std::string& inputs_path, const std::string& output_path)
{
    // Read before the model, so an unreadable inputs file ends the run before any handle exists.
    auto [arrays, metadata] = qlmlx::load_safetensors(inputs_path);
    Handles h;
    h.model = TfLiteModelCreateFromFile(path.c_str());
    if (!h.model) throw std::runtime_error("cannot load model " + path);
    TfLiteInterpreterOptions* options = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsSetNumThreads(options, 1);
    h.interpreter = TfLiteInterpreterCreate(h.model, options);
    // The options are needed only while the interpreter is created, so they go before the check
    // that may throw.
    TfLiteInterpreterOptionsDelete(options);
    if (!h.interpreter || TfLiteInterpreterAllocateTensors(h.interpreter) != kTfLiteOk)
        throw std::runtime_error("cannot prepare model " + path);
    for (int32_t i = 0; i < TfLiteInterpreterGetInputTensorCount(h.interpreter); ++i) {
        TfLiteTensor* t = TfLiteInterpreterGetInputTensor(h.interpreter, i);
        const std::string key = "input_" + std::to_string(i);
        const auto found = arrays.find(key);
        if (found == arrays.end())
            throw std::runtime_error(inputs_path + " has no array '" + key + "' for input '" + TfLiteTensorName(t) +
                                     "'");
        // The copy below reads nbytes() in one run from raw(), so the elements have to lie next to
        // each other.
        const qlmlx::array value = found->second.contiguous();
        // Compares type and byte size, not shape: a float32 array of shape [2, 3] has 24 bytes and
        // also fits an input of shape [3, 2] or [6]. Arrays in the file that match no input are
        // ignored.
        if (value.dtype() != dtypeOf(TfLiteTensorType(t)) || value.nbytes() != TfLiteTensorByteSize(t))
            throw std::runtime_error("array '" + key + "' (" + qlmlx::shape_to_string(value.shape()) + ", " +
                                     qlmlx::safetensors_dtype_tag(value.dtype()) + ") does not fit input '" +
                                     TfLiteTensorName(t) + "' (" + std::to_string(TfLiteTensorByteSize(t)) +
                                     " bytes of type " + std::to_string(TfLiteTensorType(t)) + ")");
        TfLiteTensorCopyFromBuffer(t, value.raw(), value.nbytes());
    }
    if (TfLiteInterpreterInvoke(h.interpreter) != kTfLiteOk) throw std::runtime_error("invoke failed");
    qlmlx::SafetensorsMap outputs;
    for (int32_t o = 0; o < TfLiteInterpreterGetOutputTensorCount(h.interpreter); ++o) {
        const TfLiteTensor* t = TfLiteInterpreterGetOutputTensor(h.interpreter, o);
        qlmlx::Shape shape;
        // A tensor with no dimensions leaves the shape empty, which describes a scalar.
        for (int32_t d = 0; d < TfLiteTensorNumDims(t); ++d) shape.push_back(TfLiteTensorDim(t, d));
        // Reads the interpreter's own tensor data. h is declared before outputs and so outlives
        // it, keeping that memory valid until the save is done.
        outputs.emplace("output_" + std::to_string(o),
                        qlmlx::array(TfLiteTensorData(t), shape, dtypeOf(TfLiteTensorType(t))));
    }
    // Reached only after a successful invoke and once every output is collected, so an earlier
    // failure leaves output_path untouched.
    qlmlx::save_safetensors(output_path, outputs, {{"model", path}});
}

}  // namespace

int run(const std::string& path, const std::string& inputs_path, const std::string& output_path)
{
    try {
        runModel(path, inputs_path, output_path);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qlm-tflite: %s\n", e.what());
        return 1;
    }
}

}  // namespace quietlume::tflite::tool
