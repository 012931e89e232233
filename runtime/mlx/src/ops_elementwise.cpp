// Element-wise primitives. Operands already have equal shapes (the graph holds
// explicit broadcasts), so a kernel may write into an operand's buffer when the
// operand is read for the last time.
#include "kernels.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::detail {
namespace {

// Finds the first operand whose shape and dtype both equal the output's, or -1. This is only a
// candidate for reuse: whether the operand is read for the last time is not tested here. Adding
// two float32 arrays gives 0, while comparing them into a bool output gives -1.
int donor_for(const OpContext& ctx)
{
    for (size_t k = 0; k < ctx.in.size(); ++k)
        if (ctx.in[k].shape() == ctx.out_shape() && ctx.in[k].dtype() == ctx.out_dtype()) return int(k);
    return -1;
}

void run_unary(OpContext& ctx, UnaryOp op)
{
    // out may share its buffer with the operand, so unary_into has to work when source and
    // destination are the same memory. The same holds for either operand of run_binary.
    array out = ctx.make_out(0, donor_for(ctx));
    unary_into(op, ctx.in[0], out);
    ctx.out[0] = std::move(out);
}

void run_binary(OpContext& ctx, BinaryOp op)
{
    array out = ctx.make_out(0, donor_for(ctx));
    binary_into(op, ctx.in[0], ctx.in[1], out);
    ctx.out[0] = std::move(out);
}

// The operation is a template argument, so each one becomes a plain function taking only the
// context, which the registry can hold as a pointer.
template <UnaryOp Op>
void unary_kernel(OpContext& ctx)
{
    run_unary(ctx, Op);
}

template <BinaryOp Op>
void binary_kernel(OpContext& ctx)
{
    run_binary(ctx, Op);
}

void sqrt_kernel(OpContext& ctx) { run_unary(ctx, ctx.attr(0).i ? UnaryOp::Rsqrt : UnaryOp::Sqrt); }

void log_kernel(OpContext& ctx)
{
    // The codes do not match the bases: 2 selects Log, while Log2 is 0.
    switch (ctx.attr(0).i) {
        case 0: return run_unary(ctx, UnaryOp::Log2);
        case 1: return run_unary(ctx, UnaryOp::Log10);
        case 2: return run_unary(ctx, UnaryOp::Log);
        default: ctx.fail("unknown base " + std::to_string(ctx.attr(0).i));
    }
}

void equal_kernel(OpContext& ctx) { run_binary(ctx, ctx.attr(0).i ? BinaryOp::NaNEqual : BinaryOp::Equal); }

void bitwise_kernel(OpContext& ctx)
{
    // The recorded operation number indexes this table directly, so the order is part of the file
    // format: 3 means LeftShift. The range check below must come before the lookup and has to grow
    // with the table.
    static constexpr BinaryOp kOps[] = {BinaryOp::BitwiseAnd, BinaryOp::BitwiseOr, BinaryOp::BitwiseXor,
                                        BinaryOp::LeftShift, BinaryOp::RightShift};
    const int64_t op = ctx.attr(0).i;
    if (op < 0 || op > 4) ctx.fail("unknown operation " + std::to_string(op));
    run_binary(ctx, kOps[op]);
}

// Files from MLX 0.32 on divide with floor semantics; 0.31 truncated.
void divmod_kernel(OpContext& ctx)
{
    // Quotient and remainder must follow the same rule, or q * b + r no longer gives back a. For
    // -7 and 2, flooring gives -4 and 1, truncation -3 and -1.
    const bool floor = !(ctx.program.file.version < MlxVersion{0, 32, 0, false});
    // No donor is offered for either output: both operands are read again for the remainder after
    // q has been written, so q must not overwrite them.
    array q = ctx.make_out(0);
    array r = ctx.make_out(1);
    // For floating operands Divide leaves a fraction, which the next step removes: -3.5 is below
    // zero and takes Ceil, giving -3, while 3.5 takes Floor, giving 3.
    binary_into(floor ? BinaryOp::FloorDivide : BinaryOp::Divide, ctx.in[0], ctx.in[1], q);
    // Truncation drops the fraction of a floating quotient too, towards zero.
    if (!floor && is_floating(q.dtype()))
        q = select(binary(BinaryOp::Less, q, astype(array(0.0f), q.dtype())), unary(UnaryOp::Ceil, q),
                   unary(UnaryOp::Floor, q));
    binary_into(floor ? BinaryOp::Remainder : BinaryOp::TruncRemainder, ctx.in[0], ctx.in[1], r);
    ctx.out[0] = std::move(q);
    ctx.out[1] = std::move(r);
}

void select_kernel(OpContext& ctx)
{
    int donor = -1;
    // Starts at 1 so that the condition is never the donor, even when a bool output would match
    // it. With no early exit the later match wins, so operand 2 is preferred when both fit.
    for (size_t k = 1; k < 3; ++k)
        if (ctx.in[k].shape() == ctx.out_shape() && ctx.in[k].dtype() == ctx.out_dtype()) donor = int(k);
    array out = ctx.make_out(0, donor);
    select_into(ctx.in[0], ctx.in[1], ctx.in[2], out);
    ctx.out[0] = std::move(out);
}

void astype_kernel(OpContext& ctx)
{
    if (ctx.in[0].dtype() == ctx.out_dtype()) {
        ctx.out[0] = ctx.in[0];
        return;
    }
    // Converting in place needs each result to fit exactly in its source's slot, so only the item
    // sizes are compared: float32 to int32 may reuse the buffer, float32 to float16 may not.
    array out = ctx.make_out(0, size_of(ctx.in[0].dtype()) == size_of(ctx.out_dtype()) ? 0 : -1);
    astype_into(ctx.in[0], out);
    ctx.out[0] = std::move(out);
}

// Reinterprets the bytes; the last dimension scales with the item size.
void view_kernel(OpContext& ctx)
{
    // Reinterpreting bytes makes sense only if they lie in one row-major run, so strided input is
    // packed first.
    array src = ctx.in[0].contiguous();
    // A slice may start inside an element of the target type; no offset in
    // target elements reaches its first byte, so it gets a buffer of its own.
    if (src.offset() * int64_t(src.itemsize()) % int64_t(size_of(ctx.out_dtype())) != 0) {
        // For example, a uint8 slice at offset 3 viewed as float32 starts at byte 3, and 3 % 4 is
        // not 0, so it is copied; one at offset 8 becomes float32 offset 2 without a copy.
        array own = array::empty(src.shape(), src.dtype());
        copy_into(src, own);
        src = std::move(own);
    }
    // Sizes are compared in bytes, since element counts may differ: float32 [2, 3] holds 24 bytes
    // and fits float16 [2, 6], but not float16 [2, 3].
    if (src.nbytes() != shape_size(ctx.out_shape()) * size_of(ctx.out_dtype()))
        ctx.fail("cannot view " + shape_to_string(src.shape()) + " " + dtype_name(src.dtype()) + " as " +
                 dtype_name(ctx.out_dtype()));
    // The result shares the source buffer; only the shape, strides, dtype and offset are new. The
    // offset is converted from source elements to bytes to target elements, and the alignment test
    // above makes that division exact.
    ctx.out[0] =
        array::view(src.buffer(), ctx.out_shape(), row_major_strides(ctx.out_shape()),
                    src.offset() * int64_t(src.itemsize()) / int64_t(size_of(ctx.out_dtype())), ctx.out_dtype());
}

}  // namespace

// Fills the table that maps a primitive's name to its kernel. The counts in each row agree with
// what the kernel uses: select_kernel reads three operands and writes one output, divmod_kernel
// reads two and writes two.
void register_elementwise_kernels(KernelRegistry& r)
{
    // clang-format off: one table entry per line
#define QL_U(name, op) r[name] = {&unary_kernel<UnaryOp::op>, 1, 1, 1, 1};
    QL_U("Abs", Abs)
    QL_U("ArcCos", ArcCos)
    QL_U("ArcCosh", ArcCosh)
    QL_U("ArcSin", ArcSin)
    QL_U("ArcSinh", ArcSinh)
    QL_U("ArcTan", ArcTan)
    QL_U("ArcTanh", ArcTanh)
    QL_U("Ceil", Ceil)
    QL_U("Conjugate", Conjugate)
    QL_U("Cos", Cos)
    QL_U("Cosh", Cosh)
    QL_U("Erf", Erf)
    QL_U("ErfInv", ErfInv)
    QL_U("Exp", Exp)
    QL_U("Expm1", Expm1)
    QL_U("Floor", Floor)
    QL_U("Imag", Imag)
    QL_U("Log1p", Log1p)
    QL_U("LogicalNot", LogicalNot)
    QL_U("Negative", Negative)
    QL_U("Real", Real)
    QL_U("Round", Round)
    QL_U("Sigmoid", Sigmoid)
    QL_U("Sign", Sign)
    QL_U("Sin", Sin)
    QL_U("Sinh", Sinh)
    QL_U("Square", Square)
    QL_U("Tan", Tan)
    QL_U("Tanh", Tanh)
#undef QL_U
    // clang-format on
    // clang-format off: one table entry per line
#define QL_B(name, op) r[name] = {&binary_kernel<BinaryOp::op>, 2, 2, 1, 1};
    QL_B("Add", Add)
    QL_B("ArcTan2", ArcTan2)
    QL_B("Divide", Divide)
    QL_B("Greater", Greater)
    QL_B("GreaterEqual", GreaterEqual)
    QL_B("Less", Less)
    QL_B("LessEqual", LessEqual)
    QL_B("LogAddExp", LogAddExp)
    QL_B("LogicalAnd", LogicalAnd)
    QL_B("LogicalOr", LogicalOr)
    QL_B("Maximum", Maximum)
    QL_B("Minimum", Minimum)
    QL_B("Multiply", Multiply)
    QL_B("NotEqual", NotEqual)
    QL_B("Power", Power)
    QL_B("Remainder", Remainder)
    QL_B("Subtract", Subtract)
#undef QL_B
    // clang-format on
    r["Sqrt"] = {&sqrt_kernel, 1, 1, 1, 1};
    // Like Sqrt, the names Log, Equal and BitwiseBinary each cover several operations, so their
    // kernels choose one from attribute 0 at run time instead of through a template argument.
    r["Log"] = {&log_kernel, 1, 1, 1, 1};
    r["Equal"] = {&equal_kernel, 2, 2, 1, 1};
    r["BitwiseBinary"] = {&bitwise_kernel, 2, 2, 1, 1};
    r["DivMod"] = {&divmod_kernel, 2, 2, 2, 2};
    r["Select"] = {&select_kernel, 3, 3, 1, 1};
    r["AsType"] = {&astype_kernel, 1, 1, 1, 1};
    r["View"] = {&view_kernel, 1, 1, 1, 1};
}

}  // namespace qlmlx::detail
