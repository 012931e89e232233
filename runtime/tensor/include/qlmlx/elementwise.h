#pragma once
// Element-wise kernels with NumPy broadcasting. Outputs are fresh contiguous
// arrays, or an array the caller owns (the *_into forms, for buffer reuse).
#include "qlmlx/array.h"

namespace qlmlx {

enum class UnaryOp {
  Abs, ArcCos, ArcCosh, ArcSin, ArcSinh, ArcTan, ArcTanh, BitwiseInvert, Ceil, Conjugate, Cos, Cosh,
  Erf, ErfInv, Exp, Expm1, Floor, Imag, Log, Log2, Log10, Log1p, LogicalNot, Negative, Real, Round,
  Rsqrt, Sigmoid, Sign, Sin, Sinh, Sqrt, Square, Tan, Tanh,
};

enum class BinaryOp {
  Add, ArcTan2, BitwiseAnd, BitwiseOr, BitwiseXor, Divide, Equal, FloorDivide, Greater, GreaterEqual,
  LeftShift, Less, LessEqual, LogAddExp, LogicalAnd, LogicalOr, Maximum, Minimum, Multiply, NaNEqual,
  NotEqual, Power, Remainder, RightShift, Subtract, TruncRemainder,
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
void unary_into(UnaryOp op, const array& a, array& out);
void binary_into(BinaryOp op, const array& a, const array& b, array& out);
void select_into(const array& condition, const array& a, const array& b, array& out);
void astype_into(const array& a, array& out);

}  // namespace qlmlx
