// Drives a .tflite model through the C functions the engine uses, with inputs and
// outputs as runtime arrays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlmlx/array.h"
#include "quietlume/tflite_c_api.h"

namespace quietlume::tflite::test_support {

// Owns a model, its options and its interpreter; deletes them in the right order.
class LoadedModel {
public:
    // Empty (ok() false) when creation or allocation fails.
    explicit LoadedModel(const std::string& path);
    ~LoadedModel();
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;

    bool ok() const { return interpreter_ != nullptr; }
    TfLiteInterpreter* interpreter() const { return interpreter_; }

    // Copies `inputs[i]` into input i, invokes, and returns every output. Throws
    // std::runtime_error on a size mismatch or a failed invoke.
    std::vector<qlmlx::array> run(const std::vector<qlmlx::array>& inputs) const;

private:
    TfLiteModel* model_ = nullptr;
    TfLiteInterpreterOptions* options_ = nullptr;
    TfLiteInterpreter* interpreter_ = nullptr;
};

// The runtime's dtype for a TfLiteType (float32, int32, int64, bool, uint8, int8).
qlmlx::Dtype dtypeOf(TfLiteType type);

}  // namespace quietlume::tflite::test_support
