#pragma once
// One non-template driver walks the operands and calls a small typed kernel per
// contiguous run, so each (op, dtype) pair compiles to a tight loop only.
#include <array>
#include <cstdint>

#include "qlmlx/array.h"

namespace qlmlx::ew {

// Kernels receive base pointers already offset to the run, the operands' element
// strides within the run (the output is always contiguous) and the run length.
using UnaryKernel = void (*)(const void* x, int64_t sx, void* out, int64_t n);
using BinaryKernel = void (*)(const void* x, int64_t sx, const void* y, int64_t sy, void* out, int64_t n);
using SelectKernel = void (*)(const bool* c, int64_t sc, const void* x, int64_t sx, const void* y, int64_t sy,
                              void* out, int64_t n);

void drive_unary(UnaryKernel kernel, const array& x, array& out);
void drive_binary(BinaryKernel kernel, const array& x, const array& y, array& out);
void drive_select(SelectKernel kernel, const array& c, const array& x, const array& y, array& out);

}  // namespace qlmlx::ew
