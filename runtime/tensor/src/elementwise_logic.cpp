/*
 * Maps comparison, logical, bitwise and shift ops to their compiled kernels. Comparisons and
 * logical ops give kernels that write bool; bitwise ops and shifts keep the operand dtype.
 */
#include "elementwise_binary.h"

namespace qlmlx::ew {

BinaryKernel logic_kernel_for(BinaryOp op, Dtype dtype)
{
    switch (op) {
        // clang-format off: one table entry per line
#define QL_BINARY(name) \
    case BinaryOp::name: return pick_binary<BinaryOp::name>(dtype);
        // Ops not listed return null, as do listed ones whose dtype pick_binary refuses, such as
        // BitwiseAnd on float32.
        QL_BINARY(BitwiseAnd)
        QL_BINARY(BitwiseOr)
        QL_BINARY(BitwiseXor)
        QL_BINARY(Equal)
        QL_BINARY(Greater)
        QL_BINARY(GreaterEqual)
        QL_BINARY(LeftShift)
        QL_BINARY(Less)
        QL_BINARY(LessEqual)
        QL_BINARY(LogicalAnd)
        QL_BINARY(LogicalOr)
        QL_BINARY(NaNEqual)
        QL_BINARY(NotEqual)
        QL_BINARY(RightShift)
#undef QL_BINARY
            // clang-format on
        default: return nullptr;
    }
}

}  // namespace qlmlx::ew
