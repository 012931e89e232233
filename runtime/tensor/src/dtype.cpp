/*
 * Answers questions about element types with plain switches and comparisons and keeps no state.
 * The predicates split the types into floating, complex and the rest; the rest counts as integral,
 * so Bool is both integral and unsigned here.
 */
#include "qlmlx/dtype.h"

namespace qlmlx {

size_t size_of(Dtype dtype)
{
    switch (dtype) {
        case Dtype::Bool:
        case Dtype::UInt8:
        case Dtype::Int8: return 1;
        case Dtype::UInt16:
        case Dtype::Int16:
        case Dtype::Float16:
        case Dtype::BFloat16: return 2;
        case Dtype::UInt32:
        case Dtype::Int32:
        case Dtype::Float32: return 4;
        case Dtype::UInt64:
        case Dtype::Int64:
        case Dtype::Float64:
        case Dtype::Complex64: return 8;
    }
    // Reached for a value outside the enumerators, such as an unchecked cast from an integer code.
    // No size would be a usable fallback, so this throws, while dtype_name returns a placeholder
    // text and so can be used while building error messages.
    throw std::invalid_argument("unknown dtype code " + std::to_string(int(dtype)));
}

const char* dtype_name(Dtype dtype)
{
    switch (dtype) {
        case Dtype::Bool: return "bool";
        case Dtype::UInt8: return "uint8";
        case Dtype::UInt16: return "uint16";
        case Dtype::UInt32: return "uint32";
        case Dtype::UInt64: return "uint64";
        case Dtype::Int8: return "int8";
        case Dtype::Int16: return "int16";
        case Dtype::Int32: return "int32";
        case Dtype::Int64: return "int64";
        case Dtype::Float16: return "float16";
        case Dtype::Float32: return "float32";
        case Dtype::Float64: return "float64";
        case Dtype::BFloat16: return "bfloat16";
        case Dtype::Complex64: return "complex64";
    }
    return "unknown";
}

// Relies on the codes being dense from 0, which makes kDtypeCount itself the first value rejected
// at the top.
bool is_valid_dtype_code(int32_t code) { return code >= 0 && code < kDtypeCount; }

bool is_floating(Dtype d)
{
    return d == Dtype::Float16 || d == Dtype::BFloat16 || d == Dtype::Float32 || d == Dtype::Float64;
}

bool is_integral(Dtype d) { return !is_floating(d) && d != Dtype::Complex64; }

bool is_unsigned(Dtype d)
{
    return d == Dtype::Bool || d == Dtype::UInt8 || d == Dtype::UInt16 || d == Dtype::UInt32 || d == Dtype::UInt64;
}

}  // namespace qlmlx
