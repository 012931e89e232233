// Matrix factorizations and inverses through LAPACK, batched over the leading
// dimensions, in the operand's own precision (float32 or float64).
#include <algorithm>
#include <utility>
#include <vector>

#include "linalg_batch.h"

namespace qlmlx::detail {
namespace {

using namespace linalg;

// Reduced QR: Q [..., M, K] with orthonormal columns and R [..., K, N] upper
// triangular, K = min(M, N), with LAPACK's Householder signs as MLX returns them.
template <typename T>
void qrf(OpContext& ctx, const MatrixBatch& m)
{
    const int rows = m.rows, cols = m.cols, k = std::min(rows, cols);
    array q = make_output(ctx, 0, m.batch_shape_with({rows, k}), dtype_of<T>);
    array r = make_output(ctx, 1, m.batch_shape_with({k, cols}), dtype_of<T>);
    T* q_out = q.mutable_data<T>();
    T* r_out = r.mutable_data<T>();
    std::vector<T> work(size_t(rows) * size_t(cols)), tau(size_t(std::max(k, 1)));
    for (int64_t b = 0; b < (k > 0 ? m.count : 0); ++b) {
        std::copy_n(m.matrix<T>(b), work.size(), work.data());
        check_info(ctx, geqrf(rows, cols, work.data(), tau.data()), "the factorization failed");
        // geqrf leaves R on and above the diagonal, the reflectors below it.
        T* rb = r_out + b * k * cols;
        for (int64_t i = 0; i < k; ++i)
            for (int64_t j = 0; j < cols; ++j) rb[i * cols + j] = j >= i ? work[size_t(i * cols + j)] : T(0);
        check_info(ctx, orgqr(rows, k, k, work.data(), cols, tau.data()), "forming Q failed");
        T* qb = q_out + b * rows * k;
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = 0; j < k; ++j) qb[i * k + j] = work[size_t(i * cols + j)];
    }
    ctx.out[0] = std::move(q);
    ctx.out[1] = std::move(r);
}

void qrf_kernel(OpContext& ctx)
{
    const MatrixBatch m = matrices(ctx, false);
    with_precision(m, [&](auto t) { qrf<decltype(t)>(ctx, m); });
}

template <typename T>
void set_identity(T* a, int n)
{
    std::fill_n(a, size_t(n) * size_t(n), T(0));
    for (int i = 0; i < n; ++i) a[int64_t(i) * n + i] = T(1);
}

// Full SVD: U [..., M, M], S [..., K] descending, Vt [..., N, N]; or S alone.
template <typename T>
void svd(OpContext& ctx, const MatrixBatch& m, bool with_vectors)
{
    const int rows = m.rows, cols = m.cols, k = std::min(rows, cols);
    if (ctx.out.size() != (with_vectors ? 3u : 1u)) ctx.fail("the node records the wrong number of outputs");
    const size_t s_slot = with_vectors ? 1 : 0;
    array s = make_output(ctx, s_slot, m.batch_shape_with({k}), dtype_of<T>);
    array u, vt;
    if (with_vectors) {
        u = make_output(ctx, 0, m.batch_shape_with({rows, rows}), dtype_of<T>);
        vt = make_output(ctx, 2, m.batch_shape_with({cols, cols}), dtype_of<T>);
    }
    std::vector<T> work(size_t(rows) * size_t(cols)), superb(size_t(std::max(k, 1)));
    for (int64_t b = 0; b < m.count; ++b) {
        T* ub = with_vectors ? u.mutable_data<T>() + b * rows * rows : nullptr;
        T* vtb = with_vectors ? vt.mutable_data<T>() + b * cols * cols : nullptr;
        if (k == 0) {
            // An empty matrix has no singular values; its singular bases are any orthonormal ones.
            if (with_vectors) {
                set_identity(ub, rows);
                set_identity(vtb, cols);
            }
            continue;
        }
        std::copy_n(m.matrix<T>(b), work.size(), work.data());
        check_info(ctx,
                   gesvd(with_vectors ? 'A' : 'N', rows, cols, work.data(), s.mutable_data<T>() + b * k, ub, vtb,
                         superb.data()),
                   "the singular value decomposition did not converge");
    }
    ctx.out[s_slot] = std::move(s);
    if (with_vectors) {
        ctx.out[0] = std::move(u);
        ctx.out[2] = std::move(vt);
    }
}

void svd_kernel(OpContext& ctx)
{
    const MatrixBatch m = matrices(ctx, false);
    const bool with_vectors = ctx.attr(0).i != 0;
    with_precision(m, [&](auto t) { svd<decltype(t)>(ctx, m, with_vectors); });
}

// Runs `factor` in place on a copy of every matrix of a square batch, giving one same-shaped output.
template <typename T, typename Factor>
void per_square_matrix(OpContext& ctx, const MatrixBatch& m, Factor&& factor)
{
    const int n = m.rows;
    array out = make_output(ctx, 0, m.data.shape(), dtype_of<T>);
    T* o = out.mutable_data<T>();
    for (int64_t b = 0; b < (n > 0 ? m.count : 0); ++b) {
        T* a = o + b * n * n;
        std::copy_n(m.matrix<T>(b), size_t(n) * size_t(n), a);
        factor(a, n);
    }
    ctx.out[0] = std::move(out);
}

// A general inverse by LU, or a triangular one that reads only the named triangle.
void inverse_kernel(OpContext& ctx)
{
    const MatrixBatch m = matrices(ctx, true);
    const bool triangular = ctx.attr(0).i != 0, upper = ctx.attr(1).i != 0;
    with_precision(m, [&](auto t) {
        using T = decltype(t);
        std::vector<lapack_int> pivots(size_t(std::max(m.rows, 1)));
        per_square_matrix<T>(ctx, m, [&](T* a, int n) {
            if (triangular) {
                zero_other_triangle(a, n, upper);
                check_info(ctx, trtri(upper ? 'U' : 'L', n, a), "the matrix is singular");
            } else {
                check_info(ctx, getrf(n, a, pivots.data()), "the matrix is singular");
                check_info(ctx, getri(n, a, pivots.data()), "the matrix is singular");
            }
        });
    });
}

// The lower factor L with L L^T = A, or the upper U with U^T U = A; the other triangle is zero.
void cholesky_kernel(OpContext& ctx)
{
    const MatrixBatch m = matrices(ctx, true);
    const bool upper = ctx.attr(0).i != 0;
    with_precision(m, [&](auto t) {
        using T = decltype(t);
        per_square_matrix<T>(ctx, m, [&](T* a, int n) {
            check_info(ctx, potrf(upper ? 'U' : 'L', n, a), "the matrix is not positive definite");
            zero_other_triangle(a, n, upper);
        });
    });
}

}  // namespace

void register_linalg_kernels(KernelRegistry& r)
{
    r["QRF"] = {&qrf_kernel, 1, 1, 2, 2};
    r["SVD"] = {&svd_kernel, 1, 1, 1, 3};
    r["Inverse"] = {&inverse_kernel, 1, 1, 1, 1};
    r["Cholesky"] = {&cholesky_kernel, 1, 1, 1, 1};
    linalg::register_eigen_kernels(r);
}

}  // namespace qlmlx::detail
