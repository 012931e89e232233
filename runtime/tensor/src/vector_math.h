#pragma once
// Float32 exp, log, sigmoid, tanh and erf sixteen lanes at a time with AVX-512
// or eight with AVX2 and FMA, chosen at run time: the library is built for plain x86-64, so only these
// functions carry the wider target. Each lane's value depends on its input
// only: a run's tail is padded into a full vector and goes through the same
// code, so an element never changes with where a range or block starts.
#include "qlmlx/elementwise.h"
#include "strided_driver.h"

namespace qlmlx::ew {

// The float32 loop for `op` when this CPU has AVX-512, or AVX2 and FMA, and the
// op has a vector form; nullptr otherwise (the portable loop runs). Both
// instruction sets give the same bits.
UnaryKernel vector_unary_kernel(UnaryOp op);
// The loop of one instruction set, nullptr where this CPU lacks it.
UnaryKernel vector_unary_kernel_avx2(UnaryOp op);
UnaryKernel vector_unary_kernel_avx512(UnaryOp op);

}  // namespace qlmlx::ew
