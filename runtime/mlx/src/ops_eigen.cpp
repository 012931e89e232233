// Eigen-decompositions through LAPACK: general square matrices (complex
// results) and symmetric or Hermitian ones (real, ascending eigenvalues).
#include <algorithm>
#include <complex>
#include <type_traits>
#include <utility>
#include <vector>

#include "linalg_batch.h"

namespace qlmlx::detail::linalg {
namespace {

// Which output holds the eigenvalues. The vectors' output is the one with the
// operand's rank, so the recorded shapes settle the order.
size_t values_slot(const OpContext& ctx, const MatrixBatch& m, bool with_vectors)
{
    if (ctx.out.size() != (with_vectors ? 2u : 1u)) ctx.fail("the node records the wrong number of outputs");
    return with_vectors && ctx.out_shape(0).size() == m.data.ndim() ? 1 : 0;
}

// One real matrix: LAPACK returns a complex pair of eigenvectors as the real
// and imaginary parts in two adjacent columns; they are unpacked here.
template <typename T>
void eig_real(const OpContext& ctx, int n, T* a, complex64_t* w, complex64_t* v)
{
    const size_t un = size_t(n);
    std::vector<T> wr(un), wi(un), vr(v ? un * un : 0);
    check_info(ctx, geev(v != nullptr, n, a, wr.data(), wi.data(), v ? vr.data() : nullptr),
               "the eigenvalues did not converge");
    for (size_t j = 0; j < un; ++j) w[j] = complex64_t(float(wr[j]), float(wi[j]));
    if (!v) return;
    auto at = [&](int i, int j) { return vr[size_t(i) * un + size_t(j)]; };
    for (int j = 0; j < n; ++j) {
        const bool pair = wi[size_t(j)] != T(0) && j + 1 < n;
        for (int i = 0; i < n; ++i) {
            const float re = float(at(i, j)), im = pair ? float(at(i, j + 1)) : 0.0f;
            v[int64_t(i) * n + j] = complex64_t(re, im);
            if (pair) v[int64_t(i) * n + j + 1] = complex64_t(re, -im);
        }
        if (pair) ++j;
    }
}

// Eigenvalues as complex64 in LAPACK's order and, when asked, the unit right
// eigenvectors as columns.
template <typename T>
void eig(OpContext& ctx, const MatrixBatch& m, bool with_vectors)
{
    const int n = m.rows;
    const size_t w_slot = values_slot(ctx, m, with_vectors), v_slot = 1 - w_slot;
    array w = make_output(ctx, w_slot, m.batch_shape_with({n}), complex64);
    array v;
    if (with_vectors) v = make_output(ctx, v_slot, m.data.shape(), complex64);
    const size_t nn = size_t(n) * size_t(n);
    std::vector<T> work(nn);
    for (int64_t b = 0; b < (n > 0 ? m.count : 0); ++b) {
        std::copy_n(m.matrix<T>(b), nn, work.data());
        complex64_t* wb = w.mutable_data<complex64_t>() + b * n;
        complex64_t* vb = with_vectors ? v.mutable_data<complex64_t>() + b * int64_t(nn) : nullptr;
        if constexpr (std::is_same_v<T, complex64_t>)
            check_info(ctx, geev(with_vectors, n, work.data(), wb, vb), "the eigenvalues did not converge");
        else
            eig_real(ctx, n, work.data(), wb, vb);
    }
    ctx.out[w_slot] = std::move(w);
    if (with_vectors) ctx.out[v_slot] = std::move(v);
}

void eig_kernel(OpContext& ctx)
{
    const MatrixBatch m = matrices(ctx, true, true);
    const bool with_vectors = ctx.attr(0).i != 0;
    with_precision<true>(m, [&](auto t) { eig<decltype(t)>(ctx, m, with_vectors); });
}

// Ascending real eigenvalues of the symmetric (Hermitian) matrix held in one
// triangle and, when asked, the orthonormal eigenvectors as columns.
template <typename T>
void eigh(OpContext& ctx, const MatrixBatch& m, char uplo, bool with_vectors)
{
    using Real = decltype(std::real(T{}));
    const int n = m.rows;
    const size_t w_slot = values_slot(ctx, m, with_vectors), v_slot = 1 - w_slot;
    array w = make_output(ctx, w_slot, m.batch_shape_with({n}), dtype_of<Real>);
    array v;
    if (with_vectors) v = make_output(ctx, v_slot, m.data.shape(), dtype_of<T>);
    const size_t nn = size_t(n) * size_t(n);
    std::vector<T> scratch(with_vectors ? 0 : nn);
    for (int64_t b = 0; b < (n > 0 ? m.count : 0); ++b) {
        // LAPACK leaves the eigenvectors where the matrix was.
        T* a = with_vectors ? v.mutable_data<T>() + b * int64_t(nn) : scratch.data();
        std::copy_n(m.matrix<T>(b), nn, a);
        check_info(ctx, syevd(with_vectors, uplo, n, a, w.mutable_data<Real>() + b * n),
                   "the eigenvalues did not converge");
    }
    ctx.out[w_slot] = std::move(w);
    if (with_vectors) ctx.out[v_slot] = std::move(v);
}

void eigh_kernel(OpContext& ctx)
{
    const std::string& uplo = ctx.attr(0).s;
    if (uplo != "L" && uplo != "U") ctx.fail("UPLO must be \"L\" or \"U\", not \"" + uplo + "\"");
    const MatrixBatch m = matrices(ctx, true, true);
    const bool with_vectors = ctx.attr(1).i != 0;
    with_precision<true>(m, [&](auto t) { eigh<decltype(t)>(ctx, m, uplo[0], with_vectors); });
}

}  // namespace

void register_eigen_kernels(KernelRegistry& r)
{
    r["Eig"] = {&eig_kernel, 1, 1, 1, 2};
    r["Eigh"] = {&eigh_kernel, 1, 1, 1, 2};
}

}  // namespace qlmlx::detail::linalg
