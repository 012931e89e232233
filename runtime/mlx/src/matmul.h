#pragma once
// The dense matrix product shared by the kernels that multiply.
#include "program.h"

namespace qlmlx::detail {

// out = alpha * a @ b + beta * out, batched over the leading dims, which must
// already broadcast to out's. Float32/float64 go through BLAS.
void matmul_into(OpContext& ctx, const array& a, const array& b, array& out, float alpha, float beta);

// out[m, n] = sum_k a[m * lda + k] * b(k, n), where b(k, n) is b[k * ldb + n],
// or b[n * ldb + k] when b_transposed; float32, for a few rows.
struct SmallProduct {
    const float* a = nullptr;
    const float* b = nullptr;
    float* out = nullptr;
    int64_t M = 0, N = 0, K = 0, lda = 0, ldb = 0, ldo = 0;
    bool b_transposed = false;
};
// Output columns [n0, n1) of the product.
void small_product(const SmallProduct& p, int64_t n0, int64_t n1);

// OpenBLAS's own threads spin (sched_yield) between calls and fight our pool on
// the many small products of a frame; every BLAS and LAPACK call runs on the
// calling thread and large work is split across our pool instead. Called once
// before any kernel runs.
void use_single_threaded_blas();

}  // namespace qlmlx::detail
