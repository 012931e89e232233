#pragma once
// The dense matrix product shared by the kernels that multiply.
#include "program.h"

namespace qlmlx::detail {

// out = alpha * a @ b + beta * out, batched over the leading dims, which must
// already broadcast to out's. Float32/float64 go through BLAS.
void matmul_into(OpContext& ctx, const array& a, const array& b, array& out, float alpha, float beta);

}  // namespace qlmlx::detail
