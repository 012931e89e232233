/*
 * Maps an arithmetic op known at run time to its compiled kernel, one pick_binary instantiation
 * per case, which then resolves the dtype.
 */
#include "elementwise_binary.h"

namespace qlmlx::ew {

BinaryKernel arithmetic_kernel_for(BinaryOp op, Dtype dtype)
{
    switch (op) {
        // clang-format off: one table entry per line
#define QL_BINARY(name) \
    case BinaryOp::name: return pick_binary<BinaryOp::name>(dtype);
        // An op missing from this list falls to default, and the null result makes
        // binary_span_kernel ask the logic table.
        QL_BINARY(Add)
        QL_BINARY(ArcTan2)
        QL_BINARY(Divide)
        QL_BINARY(FloorDivide)
        QL_BINARY(LogAddExp)
        QL_BINARY(Maximum)
        QL_BINARY(Minimum)
        QL_BINARY(Multiply)
        QL_BINARY(Power)
        QL_BINARY(Remainder)
        QL_BINARY(Subtract)
        QL_BINARY(TruncRemainder)
#undef QL_BINARY
            // clang-format on
        default: return nullptr;
    }
}

}  // namespace qlmlx::ew
