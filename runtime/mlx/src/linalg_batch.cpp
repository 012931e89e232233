/*
 * Prepares operands and outputs for LAPACK kernels and reports their failures. `matrices`
 * validates operand 0 and lays it out as a contiguous batch, `make_output` checks what the node
 * recorded before allocating, and `check_info` interprets the status a routine returned.
 */
#include "linalg_batch.h"

#include <algorithm>
#include <cmath>

namespace qlmlx::detail::linalg {

// Relies on `data` having at least 2 dimensions, which `matrices` ensures: [5, 2, 3, 4] with tail
// {3, 3} gives [5, 2, 3, 3].
Shape MatrixBatch::batch_shape_with(std::initializer_list<int> tail) const
{
    Shape s(data.shape().begin(), data.shape().end() - 2);
    for (int t : tail) s.push_back(int32_t(t));
    return s;
}

MatrixBatch matrices(const OpContext& ctx, bool square, bool complex_allowed)
{
    const array& a = ctx.in[0];
    if (a.ndim() < 2) ctx.fail("needs an array of at least 2 dimensions, not " + shape_to_string(a.shape()));
    if (a.dtype() != float32 && a.dtype() != float64 && !(complex_allowed && a.dtype() == complex64))
        ctx.fail(std::string(complex_allowed ? "supports float32, float64 and complex64 arrays, not "
                                             : "supports float32 and float64 arrays, not ") +
                 dtype_name(a.dtype()));
    MatrixBatch m;
    m.rows = a.shape(-2);
    m.cols = a.shape(-1);
    if (square && m.rows != m.cols) ctx.fail("needs square matrices, not " + shape_to_string(a.shape()));
    // `matrix(b)` steps b * rows * cols elements from the start, which is right only for
    // contiguous data.
    m.data = a.contiguous();
    // A plain 2-d operand is a batch of one; [5, 2, 3, 4] gives 10 matrices, and a batch dimension
    // of 0 gives none.
    m.count = 1;
    for (size_t i = 0; i + 2 < a.ndim(); ++i) m.count *= a.shape()[i];
    return m;
}

array make_output(const OpContext& ctx, size_t k, const Shape& shape, Dtype dtype)
{
    if (k >= ctx.out.size()) ctx.fail("the node records too few outputs");
    if (ctx.out_shape(k) != shape || ctx.out_dtype(k) != dtype)
        ctx.fail("output " + std::to_string(k) + " is recorded as " + shape_to_string(ctx.out_shape(k)) + " " +
                 dtype_name(ctx.out_dtype(k)) + " but the input gives " + shape_to_string(shape) + " " +
                 dtype_name(dtype));
    return array::empty(shape, dtype);
}

template <typename T>
bool all_finite(const array& a)
{
    const T* p = a.data<T>();
    return std::all_of(p, p + a.size(), [](T x) {
        if constexpr (std::is_same_v<T, complex64_t>)
            return std::isfinite(x.real()) && std::isfinite(x.imag());
        else
            return std::isfinite(x);
    });
}

// Zero passes silently. The input is scanned only after a rejection, to tell bad values from a bad
// argument: with finite input, info -4 reports argument 4.
void check_info(const OpContext& ctx, lapack_int info, const std::string& failure)
{
    if (info > 0) ctx.fail(failure);
    if (info < 0) {
        // LAPACKE refuses matrices holding NaN as invalid arguments, including
        // intermediate ones that an infinity in the input turned into NaN.
        const array& a = ctx.in[0];
        // Float32 can be the fallback because `matrices` admits no types beyond these three.
        const bool finite = a.dtype() == float64     ? all_finite<double>(a)
                            : a.dtype() == complex64 ? all_finite<complex64_t>(a)
                                                     : all_finite<float>(a);
        ctx.fail(finite ? "LAPACK rejected argument " + std::to_string(-info)
                        : "the input holds NaN or infinite values");
    }
}

}  // namespace qlmlx::detail::linalg
