#pragma once
// The dense matrix product shared by the kernels that multiply.
#include "program.h"

namespace qlmlx::detail {

// out = alpha * a @ b + beta * out, batched over the leading dims, which must
// already broadcast to out's. Float32/float64 go through BLAS.
void matmul_into(OpContext& ctx, const array& a, const array& b, array& out, float alpha, float beta);

// OpenBLAS's own threads spin (sched_yield) between calls and fight our pool on
// the many small products of a frame; every BLAS and LAPACK call runs on the
// calling thread and large work is split across our pool instead. Called once
// before any kernel runs.
void use_single_threaded_blas();

}  // namespace qlmlx::detail
