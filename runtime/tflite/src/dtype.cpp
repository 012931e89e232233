/*
 * Translates element type numbers from the model file into those of the C API, and tells each
 * type's size, name and whether tensors may use it. Size and support are separate questions:
 * float64 has a size of 8 but is not supported. The functions keep no state. Half floats are
 * widened purely by moving bits, with no arithmetic on floating-point values.
 */
#include "dtype.h"

#include <bit>
#include <cstring>

namespace quietlume::tflite {

std::optional<TfLiteType> typeFromSchema(int schema_type)
{
    // Index = schema TensorType, value = C API TfLiteType (the two numberings differ).
    static constexpr TfLiteType kMap[] = {kTfLiteFloat32,   kTfLiteFloat16,  kTfLiteInt32,   kTfLiteUInt8,
                                          kTfLiteInt64,     kTfLiteString,   kTfLiteBool,    kTfLiteInt16,
                                          kTfLiteComplex64, kTfLiteInt8,     kTfLiteFloat64, kTfLiteComplex128,
                                          kTfLiteUInt64,    kTfLiteResource, kTfLiteVariant, kTfLiteUInt32,
                                          kTfLiteUInt16,    kTfLiteInt4,     kTfLiteBFloat16};
    // The bounds come from the table itself, so a new schema type needs just a new entry at its
    // own index. Schema 1 gives kTfLiteFloat16, which is 10 in the C API.
    if (schema_type < 0 || schema_type >= static_cast<int>(std::size(kMap))) return std::nullopt;
    return kMap[schema_type];
}

size_t elementSize(TfLiteType type)
{
    switch (type) {
        case kTfLiteBool:
        case kTfLiteInt8:
        case kTfLiteUInt8: return 1;
        case kTfLiteInt16:
        case kTfLiteUInt16:
        case kTfLiteFloat16:
        case kTfLiteBFloat16: return 2;
        case kTfLiteFloat32:
        case kTfLiteInt32:
        case kTfLiteUInt32: return 4;
        case kTfLiteInt64:
        case kTfLiteUInt64:
        case kTfLiteFloat64:
        case kTfLiteComplex64: return 8;
        case kTfLiteComplex128: return 16;
        // Callers multiply by this, so a type without a fixed size yields a byte count of 0.
        default: return 0;
    }
}

const char* typeName(TfLiteType type)
{
    switch (type) {
        case kTfLiteNoType: return "none";
        case kTfLiteFloat32: return "float32";
        case kTfLiteInt32: return "int32";
        case kTfLiteUInt8: return "uint8";
        case kTfLiteInt64: return "int64";
        case kTfLiteString: return "string";
        case kTfLiteBool: return "bool";
        case kTfLiteInt16: return "int16";
        case kTfLiteComplex64: return "complex64";
        case kTfLiteInt8: return "int8";
        case kTfLiteFloat16: return "float16";
        case kTfLiteFloat64: return "float64";
        case kTfLiteComplex128: return "complex128";
        case kTfLiteUInt64: return "uint64";
        case kTfLiteResource: return "resource";
        case kTfLiteVariant: return "variant";
        case kTfLiteUInt32: return "uint32";
        case kTfLiteUInt16: return "uint16";
        case kTfLiteInt4: return "int4";
        case kTfLiteBFloat16: return "bfloat16";
    }
    // Reached for a number outside the enum, which a cast can produce.
    return "unknown";
}

bool isSupportedType(TfLiteType type)
{
    switch (type) {
        case kTfLiteFloat32:
        case kTfLiteFloat16:
        case kTfLiteInt32:
        case kTfLiteInt64:
        case kTfLiteBool:
        case kTfLiteInt8:
        case kTfLiteUInt8:
        case kTfLiteComplex64: return true;
        default: return false;
    }
}

// Moves the sign from bit 15 to bit 31 and widens the mantissa from 10 to 23 bits, hence the shift
// by 13.
float halfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1fu;
    uint32_t mantissa = half & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f) {
        // Infinity and NaN keep an all-ones exponent; a NaN stays one because its mantissa bits
        // are carried over.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // The exponent bias grows from 15 to 127, a difference of 112. For 0x3c00 the exponent 15
        // becomes 127, which is 1.0.
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: shift the mantissa up until its leading one is implicit.
        uint32_t e = 113;
        // Ends because the mantissa is not zero here. For 0x0001 it takes 10 shifts, so e drops
        // from 113 to 103 and the result is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(bits);
}

}  // namespace quietlume::tflite
