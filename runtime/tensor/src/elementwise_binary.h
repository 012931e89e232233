/*
 * Builds the typed loops behind the two-operand ops. The per-op tables call pick_binary, which
 * turns a runtime dtype into a type and returns the matching binary_kernel, and that applies
 * binary_scalar to each element pair.
 */
#pragma once
#include "elementwise_ops.h"
#include "strided_driver.h"

namespace qlmlx::ew {

// Half elements are widened to float, and a float result is stored back as the half type. A
// comparison of halves still returns bool, so R stays bool there.
template <BinaryOp Op, typename T>
void binary_kernel(const void* xv, int64_t sx, const void* yv, int64_t sy, void* ov, int64_t n)
{
    using C = compute_t<T>;
    using Res = decltype(binary_scalar<Op>(C{}, C{}));
    using R = std::conditional_t<is_half_v<T> && std::is_same_v<Res, float>, T, Res>;
    const T* x = static_cast<const T*>(xv);
    const T* y = static_cast<const T*>(yv);
    R* o = static_cast<R*>(ov);
    if (sx == 1 && sy == 1) {
        for (int64_t i = 0; i < n; ++i) o[i] = convert<R>(binary_scalar<Op>(C(x[i]), C(y[i])));
    } else if (sy == 0) {
        // Stride 0 means one repeated right operand, as in x + 1, so it is loaded and widened
        // once.
        const C yv0 = C(*y);
        for (int64_t i = 0; i < n; ++i) o[i] = convert<R>(binary_scalar<Op>(C(x[i * sx]), yv0));
    } else {
        for (int64_t i = 0; i < n; ++i) o[i] = convert<R>(binary_scalar<Op>(C(x[i * sx]), C(y[i * sy])));
    }
}

template <BinaryOp Op>
BinaryKernel pick_binary(Dtype dtype)
{
    return dispatch_dtype(dtype, [&](auto tag) -> BinaryKernel {
        using T = decltype(tag);
        // The test must be if constexpr: an unsupported pair, such as & on float, would not
        // compile if its kernel were instantiated.
        if constexpr (binary_supported<Op, compute_t<T>>())
            return &binary_kernel<Op, T>;
        else
            return nullptr;
    });
}

// Each returns nullptr for ops it does not hold or dtypes the op does not take.
BinaryKernel arithmetic_kernel_for(BinaryOp op, Dtype dtype);
BinaryKernel logic_kernel_for(BinaryOp op, Dtype dtype);

}  // namespace qlmlx::ew
