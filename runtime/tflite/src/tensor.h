// The tensor behind the C API's TfLiteTensor handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dtype.h"
#include "quietlume/tflite_c_api.h"

namespace quietlume::tflite {

// Affine quantization of a constant: real = scale[c] * (q - zero_point[c]).
struct Quantization {
    std::vector<float> scale;
    std::vector<int64_t> zero_point;
    int32_t axis = 0;
    bool present() const { return !scale.empty(); }
};

using Shape = std::vector<int32_t>;

}  // namespace quietlume::tflite

struct TfLiteTensor {
    TfLiteType type = kTfLiteNoType;
    quietlume::tflite::Shape shape;
    std::string name;
    std::byte* data = nullptr;
    size_t bytes = 0;
    quietlume::tflite::Quantization quant;
    // The value is known before Invoke (a constant, or computed from constants only).
    bool is_static = false;

    template <class T>
    T* as() const
    {
        return reinterpret_cast<T*>(data);
    }
    int64_t numel() const
    {
        int64_t n = 1;
        for (int32_t d : shape) n *= d;
        return n;
    }
    int rank() const { return static_cast<int>(shape.size()); }
};

namespace quietlume::tflite {
using Tensor = ::TfLiteTensor;
}
