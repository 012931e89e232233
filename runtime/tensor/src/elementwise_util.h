/*
 * Shares the op names and the error checks of the element-wise sources, so that their exceptions
 * have one format.
 */
#pragma once
#include <string>

#include "qlmlx/array.h"
#include "qlmlx/elementwise.h"

namespace qlmlx {
const char* unary_name(UnaryOp op);
const char* binary_name(BinaryOp op);
}  // namespace qlmlx

namespace qlmlx::ew {

[[noreturn]] inline void unsupported(const char* op, Dtype dtype)
{
    throw std::invalid_argument(std::string("[") + op + "] " + dtype_name(dtype) + " is not supported.");
}

// Runs before a kernel is driven, because kernels write densely through untyped pointers and
// cannot notice a wrong layout, shape or dtype.
inline void check_out(const char* op, const array& out, const Shape& shape, Dtype dtype)
{
    if (!out.is_contiguous() || out.shape() != shape || out.dtype() != dtype)
        throw std::invalid_argument(std::string("[") + op + "] output must be a contiguous " + dtype_name(dtype) + " " +
                                    shape_to_string(shape) + " array");
}

}  // namespace qlmlx::ew
