#pragma once
// Element-wise kernels with NumPy broadcasting. Outputs are fresh contiguous
// arrays, or an array the caller owns (the *_into forms, for buffer reuse).
#include "qlmlx/array.h"

namespace qlmlx {

enum class UnaryOp {
    Abs,
    ArcCos,
    ArcCosh,
    ArcSin,
    ArcSinh,
    ArcTan,
    ArcTanh,
    BitwiseInvert,
    Ceil,
    Conjugate,
    Cos,
    Cosh,
    Erf,
    ErfInv,
    Exp,
    Expm1,
    Floor,
    Imag,
    Log,
    Log2,
    Log10,
    Log1p,
    LogicalNot,
    Negative,
    Real,
    Round,
    Rsqrt,
    Sigmoid,
    Sign,
    Sin,
    Sinh,
    Sqrt,
    Square,
    Tan,
    Tanh,
};

enum class BinaryOp {
    Add,
    ArcTan2,
    BitwiseAnd,
    BitwiseOr,
    BitwiseXor,
    Divide,
    Equal,
    FloorDivide,
    Greater,
    GreaterEqual,
    LeftShift,
    Less,
    LessEqual,
    LogAddExp,
    LogicalAnd,
    LogicalOr,
    Maximum,
    Minimum,
    Multiply,
    NaNEqual,
    NotEqual,
    Power,
    Remainder,
    RightShift,
    Subtract,
    TruncRemainder,
};

// The dtype each op produces from operands of dtype `in`.
Dtype unary_result_dtype(UnaryOp op, Dtype in);
Dtype binary_result_dtype(BinaryOp op, Dtype in);

Shape broadcast_shapes(const Shape& a, const Shape& b);
// A stride-0 view of `a` with the given shape (throws if not broadcastable).
array broadcast_to(const array& a, const Shape& shape);

array unary(UnaryOp op, const array& a);
array binary(BinaryOp op, const array& a, const array& b);  // operands of one dtype
array select(const array& condition, const array& a, const array& b);
array astype(const array& a, Dtype dtype);

// `out` must be contiguous, of the broadcast shape and the result dtype. It may
// share its buffer with an operand of the same shape and layout (in place).
// unary_into also takes any other dtype: the result is converted as astype does.
void unary_into(UnaryOp op, const array& a, array& out);
void binary_into(BinaryOp op, const array& a, const array& b, array& out);
void select_into(const array& condition, const array& a, const array& b, array& out);
void astype_into(const array& a, array& out);

// The typed loops the *_into forms run over each contiguous run: n elements read
// with element strides (0 repeats one element), written contiguously. For
// callers that walk the data themselves, e.g. several ops per pass over a block.
using UnarySpanKernel = void (*)(const void* x, int64_t sx, void* out, int64_t n);
using BinarySpanKernel = void (*)(const void* x, int64_t sx, const void* y, int64_t sy, void* out, int64_t n);
// out[i] = c[i] ? x[i] : y[i], for elements of one size.
using SelectSpanKernel = void (*)(const bool* c, int64_t sc, const void* x, int64_t sx, const void* y, int64_t sy,
                                  void* out, int64_t n);
// nullptr when the op does not take operands of dtype `in`.
UnarySpanKernel unary_span_kernel(UnaryOp op, Dtype in);
BinarySpanKernel binary_span_kernel(BinaryOp op, Dtype in);
UnarySpanKernel astype_span_kernel(Dtype from, Dtype to);
SelectSpanKernel select_span_kernel(Dtype in);

}  // namespace qlmlx
