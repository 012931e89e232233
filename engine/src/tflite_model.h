#pragma once

#include <cstddef>
#include <string>

#include "quietlume/tflite_c_api.h"

namespace magentart::core {

// One TensorFlow Lite model with its options and interpreter, run on one
// thread so that prompt encoding leaves the other cores to generation.
class TfliteModel {
public:
    TfliteModel() = default;
    ~TfliteModel() { unload(); }
    TfliteModel(const TfliteModel&) = delete;
    TfliteModel& operator=(const TfliteModel&) = delete;

    // False, with nothing left loaded, when the file cannot be read or its
    // interpreter cannot be built and allocated.
    bool load(const std::string& path);
    void unload();
    bool loaded() const { return model_ != nullptr; }
    TfLiteInterpreter* interpreter() const { return interpreter_; }

    TfLiteTensor* input(int index) const;
    const TfLiteTensor* output(int index) const;
    int input_count() const;
    int output_count() const;
    bool invoke() const;

private:
    TfLiteModel* model_ = nullptr;
    TfLiteInterpreterOptions* options_ = nullptr;
    TfLiteInterpreter* interpreter_ = nullptr;
};

// Copies exactly bytes into the tensor; false (nothing written) when the
// tensor is missing, unallocated or not exactly that size.
bool write_tensor(TfLiteTensor* tensor, const void* data, std::size_t bytes);
// Copies exactly bytes out of the tensor, with the same checks.
bool read_tensor(const TfLiteTensor* tensor, void* data, std::size_t bytes);
// Copies the first bytes of a tensor that holds at least that many.
bool read_tensor_prefix(const TfLiteTensor* tensor, void* data, std::size_t bytes);
std::size_t tensor_bytes(const TfLiteTensor* tensor);

}  // namespace magentart::core
