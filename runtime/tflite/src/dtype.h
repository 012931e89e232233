// Element types: the file's schema numbers, the C API numbers, sizes and names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quietlume/tflite_c_api.h"

namespace quietlume::tflite {

// C API type for a schema TensorType value; nullopt for values we do not know.
std::optional<TfLiteType> typeFromSchema(int schema_type);
// Bytes per element; 0 for types without a fixed size (strings, packed int4).
size_t elementSize(TfLiteType type);
const char* typeName(TfLiteType type);
// Types the kernels handle as tensors (constants of other types are refused).
bool isSupportedType(TfLiteType type);

float halfToFloat(uint16_t half);

struct Complex64 {
    float re;
    float im;
};

}  // namespace quietlume::tflite
