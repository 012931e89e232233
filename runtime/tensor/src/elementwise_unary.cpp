/*
 * Runs one-operand ops over whole arrays. unary allocates an output of the op's own result dtype
 * and calls unary_into, which validates it, looks up a kernel and hands it to the strided driver.
 * The lookup tries a vector version for float32 and otherwise instantiates a loop around
 * unary_scalar. An output of another dtype goes through a temporary array and a conversion.
 */
#include <string>

#include "elementwise_ops.h"
#include "elementwise_util.h"
#include "strided_driver.h"
#include "vector_math.h"

namespace qlmlx {
namespace {

using namespace ew;

// R is what the loop stores: float results of half inputs return to the half type, while bool from
// LogicalNot and the real type from a complex Abs stay as they are. The output pointer is cast to
// R without a check, so callers must supply matching storage.
template <UnaryOp Op, typename T>
void unary_kernel(const void* xv, int64_t sx, void* ov, int64_t n)
{
    using C = compute_t<T>;
    using Res = decltype(unary_scalar<Op>(C{}));
    using R = std::conditional_t<is_half_v<T> && std::is_same_v<Res, float>, T, Res>;
    const T* x = static_cast<const T*>(xv);
    R* o = static_cast<R*>(ov);
    if (sx == 1) {
        for (int64_t i = 0; i < n; ++i) o[i] = convert<R>(unary_scalar<Op>(C(x[i])));
    } else {
        for (int64_t i = 0; i < n; ++i) o[i] = convert<R>(unary_scalar<Op>(C(x[i * sx])));
    }
}

template <UnaryOp Op>
UnaryKernel pick(Dtype dtype)
{
    return dispatch_dtype(dtype, [&](auto tag) -> UnaryKernel {
        using T = decltype(tag);
        // Keeps unsupported pairs from being instantiated, since many would not compile; callers
        // see null and report the dtype.
        if constexpr (unary_supported<Op, compute_t<T>>())
            return &unary_kernel<Op, T>;
        else
            return nullptr;
    });
}

UnaryKernel unary_kernel_for(UnaryOp op, Dtype dtype)
{
    // The vector table covers float32 only and may return null for an op, in which case the scalar
    // table below supplies the kernel.
    if (dtype == float32)
        if (UnaryKernel k = vector_unary_kernel(op)) return k;
    switch (op) {
        // clang-format off: one table entry per line
#define QL_UNARY(name) \
    case UnaryOp::name: return pick<UnaryOp::name>(dtype);
        QL_UNARY(Abs)
        QL_UNARY(ArcCos)
        QL_UNARY(ArcCosh)
        QL_UNARY(ArcSin)
        QL_UNARY(ArcSinh)
        QL_UNARY(ArcTan)
        QL_UNARY(ArcTanh)
        QL_UNARY(BitwiseInvert)
        QL_UNARY(Ceil)
        QL_UNARY(Conjugate)
        QL_UNARY(Cos)
        QL_UNARY(Cosh)
        QL_UNARY(Erf)
        QL_UNARY(ErfInv)
        QL_UNARY(Exp)
        QL_UNARY(Expm1)
        QL_UNARY(Floor)
        QL_UNARY(Imag)
        QL_UNARY(Log)
        QL_UNARY(Log2)
        QL_UNARY(Log10)
        QL_UNARY(Log1p)
        QL_UNARY(LogicalNot)
        QL_UNARY(Negative)
        QL_UNARY(Real)
        QL_UNARY(Round)
        QL_UNARY(Rsqrt)
        QL_UNARY(Sigmoid)
        QL_UNARY(Sign)
        QL_UNARY(Sin)
        QL_UNARY(Sinh)
        QL_UNARY(Sqrt)
        QL_UNARY(Square)
        QL_UNARY(Tan)
        QL_UNARY(Tanh)
#undef QL_UNARY
        // clang-format on
    }
    // Reached only for a value outside the listed ops; the caller treats it like an unsupported
    // dtype.
    return nullptr;
}

}  // namespace

UnarySpanKernel unary_span_kernel(UnaryOp op, Dtype in) { return unary_kernel_for(op, in); }

const char* unary_name(UnaryOp op)
{
    // Indexed by the enum value, so the order must follow the declaration order of UnaryOp.
    static const char* names[] = {"abs",     "arccos",         "arccosh", "arcsin",    "arcsinh",     "arctan",
                                  "arctanh", "bitwise_invert", "ceil",    "conjugate", "cos",         "cosh",
                                  "erf",     "erfinv",         "exp",     "expm1",     "floor",       "imag",
                                  "log",     "log2",           "log10",   "log1p",     "logical_not", "negative",
                                  "real",    "round",          "rsqrt",   "sigmoid",   "sign",        "sin",
                                  "sinh",    "sqrt",           "square",  "tan",       "tanh"};
    return names[int(op)];
}

// Mirrors the return types of unary_scalar. If the two disagree, a kernel writes elements of a
// different size or format than the array expects.
Dtype unary_result_dtype(UnaryOp op, Dtype in)
{
    if (op == UnaryOp::LogicalNot) return bool_;
    if (in == complex64 && (op == UnaryOp::Abs || op == UnaryOp::Real || op == UnaryOp::Imag)) return float32;
    return in;
}

void unary_into(UnaryOp op, const array& a, array& out)
{
    const Dtype natural = unary_result_dtype(op, a.dtype());
    // Passing the dtype of out back in leaves only shape and contiguity to be checked; a dtype
    // other than natural is handled further down.
    ew::check_out(unary_name(op), out, a.shape(), out.dtype());
    UnaryKernel k = unary_kernel_for(op, a.dtype());
    if (!k) ew::unsupported(unary_name(op), a.dtype());
    if (out.dtype() == natural) return drive_unary(k, a, out);
    // Graphs may keep the operand's dtype where the op's own is narrower (a
    // complex magnitude stored as complex64): compute, then store as AsType does.
    array result = array::empty(a.shape(), natural);
    // The kernel for a complex Abs writes 4-byte floats, so it cannot fill 8-byte complex64 slots
    // directly. It fills the temporary, and astype_into then converts each element.
    drive_unary(k, a, result);
    astype_into(result, out);
}

array unary(UnaryOp op, const array& a)
{
    array out = array::empty(a.shape(), unary_result_dtype(op, a.dtype()));
    unary_into(op, a, out);
    return out;
}

}  // namespace qlmlx
