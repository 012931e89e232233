#pragma once
// Shared pieces of the LAPACK-backed kernels: the operand seen as a batch of
// row-major matrices in its compute precision, typed entry points into
// LAPACKE, and LAPACK's status codes turned into errors naming the primitive.
#include <complex>

// LAPACKE's own complex types are C99 `_Complex`, which C++ does not have.
#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

#include <string>
#include <type_traits>

#include "kernels.h"

namespace qlmlx::detail::linalg {

// The operand as contiguous float32 or float64 matrices [..., rows, cols].
struct MatrixBatch {
    array data;
    int64_t count = 0;
    int rows = 0, cols = 0;

    template <typename T>
    const T* matrix(int64_t b) const
    {
        return static_cast<const T*>(data.raw()) + b * int64_t(rows) * cols;
    }
    // The leading (batch) dimensions followed by `tail`.
    Shape batch_shape_with(std::initializer_list<int> tail) const;
};

// Refuses operands that are not at least 2-d float32/float64 (or complex64
// when allowed), and non-square ones when asked.
MatrixBatch matrices(const OpContext& ctx, bool square, bool complex_allowed = false);

// A fresh output, after checking that the node recorded this shape and dtype.
array make_output(const OpContext& ctx, size_t k, const Shape& shape, Dtype dtype);

// Turns LAPACK's status into an error: negative codes mean a rejected argument
// (LAPACKE rejects matrices holding NaN that way), positive ones the
// routine-specific failure described by `failure`.
void check_info(const OpContext& ctx, lapack_int info, const std::string& failure);

// Runs `fn(T{})` with T the batch's compute type; complex64 only for kernels that take it.
template <bool Complex = false, typename Fn>
void with_precision(const MatrixBatch& m, Fn&& fn)
{
    if constexpr (Complex) {
        if (m.data.dtype() == complex64) return fn(std::complex<float>{});
    }
    if (m.data.dtype() == float64)
        fn(double{});
    else
        fn(float{});
}

inline int ld(int cols) { return cols > 0 ? cols : 1; }

// Typed LAPACKE calls, all on row-major storage.
template <typename T>
lapack_int geqrf(int m, int n, T* a, T* tau)
{
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_sgeqrf(LAPACK_ROW_MAJOR, m, n, a, ld(n), tau);
    else
        return LAPACKE_dgeqrf(LAPACK_ROW_MAJOR, m, n, a, ld(n), tau);
}
// Forms the first n columns of Q from geqrf's reflectors; `a` keeps its leading dimension lda.
template <typename T>
lapack_int orgqr(int m, int n, int k, T* a, int lda, const T* tau)
{
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_sorgqr(LAPACK_ROW_MAJOR, m, n, k, a, ld(lda), tau);
    else
        return LAPACKE_dorgqr(LAPACK_ROW_MAJOR, m, n, k, a, ld(lda), tau);
}
template <typename T>
lapack_int gesvd(char job, int m, int n, T* a, T* s, T* u, T* vt, T* superb)
{
    const int ldu = job == 'A' ? m : 1, ldvt = job == 'A' ? n : 1;
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_sgesvd(LAPACK_ROW_MAJOR, job, job, m, n, a, ld(n), s, u, ld(ldu), vt, ld(ldvt), superb);
    else
        return LAPACKE_dgesvd(LAPACK_ROW_MAJOR, job, job, m, n, a, ld(n), s, u, ld(ldu), vt, ld(ldvt), superb);
}
template <typename T>
lapack_int getrf(int n, T* a, lapack_int* pivots)
{
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_sgetrf(LAPACK_ROW_MAJOR, n, n, a, ld(n), pivots);
    else
        return LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, a, ld(n), pivots);
}
template <typename T>
lapack_int getri(int n, T* a, const lapack_int* pivots)
{
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_sgetri(LAPACK_ROW_MAJOR, n, a, ld(n), pivots);
    else
        return LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, a, ld(n), pivots);
}
template <typename T>
lapack_int trtri(char uplo, int n, T* a)
{
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_strtri(LAPACK_ROW_MAJOR, uplo, 'N', n, a, ld(n));
    else
        return LAPACKE_dtrtri(LAPACK_ROW_MAJOR, uplo, 'N', n, a, ld(n));
}
template <typename T>
lapack_int potrf(char uplo, int n, T* a)
{
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_spotrf(LAPACK_ROW_MAJOR, uplo, n, a, ld(n));
    else
        return LAPACKE_dpotrf(LAPACK_ROW_MAJOR, uplo, n, a, ld(n));
}
// Real matrices: eigenvalues as real and imaginary parts, complex pairs of
// eigenvectors packed into two real columns.
template <typename T>
lapack_int geev(bool vectors, int n, T* a, T* wr, T* wi, T* vr)
{
    const char jobvr = vectors ? 'V' : 'N';
    const int ldvr = vectors ? n : 1;
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_sgeev(LAPACK_ROW_MAJOR, 'N', jobvr, n, a, ld(n), wr, wi, nullptr, 1, vr, ld(ldvr));
    else
        return LAPACKE_dgeev(LAPACK_ROW_MAJOR, 'N', jobvr, n, a, ld(n), wr, wi, nullptr, 1, vr, ld(ldvr));
}
inline lapack_int geev(bool vectors, int n, std::complex<float>* a, std::complex<float>* w, std::complex<float>* vr)
{
    return LAPACKE_cgeev(LAPACK_ROW_MAJOR, 'N', vectors ? 'V' : 'N', n, a, ld(n), w, nullptr, 1, vr,
                         ld(vectors ? n : 1));
}
// Symmetric (Hermitian for complex T) matrices; R is T's real type.
template <typename T, typename R>
lapack_int syevd(bool vectors, char uplo, int n, T* a, R* w)
{
    const char jobz = vectors ? 'V' : 'N';
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_ssyevd(LAPACK_ROW_MAJOR, jobz, uplo, n, a, ld(n), w);
    else if constexpr (std::is_same_v<T, double>)
        return LAPACKE_dsyevd(LAPACK_ROW_MAJOR, jobz, uplo, n, a, ld(n), w);
    else
        return LAPACKE_cheevd(LAPACK_ROW_MAJOR, jobz, uplo, n, a, ld(n), w);
}

// Zeroes the triangle strictly below (upper = true) or above the diagonal of an n x n matrix.
template <typename T>
void zero_other_triangle(T* a, int n, bool upper)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (upper ? j < i : j > i) a[int64_t(i) * n + j] = T(0);
}

void register_eigen_kernels(KernelRegistry& r);

}  // namespace qlmlx::detail::linalg
