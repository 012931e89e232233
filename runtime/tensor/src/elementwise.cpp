/*
 * Runs two-operand ops, selection and dtype conversion over whole arrays. The allocating functions
 * size a fresh output and hand it to their _into counterpart, which validates the arrays, looks up
 * a span kernel by dtype and passes it to a strided driver. Broadcasting makes views with zero
 * strides instead of copying elements. Kernels take untyped pointers, so the dtype checks and
 * lookups made beforehand are what keep the casts inside them correct.
 */
#include "qlmlx/elementwise.h"

#include <string>

#include "elementwise_binary.h"
#include "elementwise_util.h"

namespace qlmlx {
namespace {

using namespace ew;

// Strides count elements, not bytes: sc steps over bools while sx and sy step over T. The output
// is written densely.
template <typename T>
void select_kernel(const bool* c, int64_t sc, const void* xv, int64_t sx, const void* yv, int64_t sy, void* ov,
                   int64_t n)
{
    const T* x = static_cast<const T*>(xv);
    const T* y = static_cast<const T*>(yv);
    T* o = static_cast<T*>(ov);
    for (int64_t i = 0; i < n; ++i) o[i] = c[i * sc] ? x[i * sx] : y[i * sy];
}

template <typename From, typename To>
void astype_kernel(const void* xv, int64_t sx, void* ov, int64_t n)
{
    const From* x = static_cast<const From*>(xv);
    To* o = static_cast<To*>(ov);
    if (sx == 1) {
        for (int64_t i = 0; i < n; ++i) o[i] = convert<To>(x[i]);
    } else {
        for (int64_t i = 0; i < n; ++i) o[i] = convert<To>(x[i * sx]);
    }
}

}  // namespace

const char* binary_name(BinaryOp op)
{
    // The enum value is the index, so the order here must follow the declaration order of
    // BinaryOp.
    static const char* names[] = {
        "add",          "arctan2",    "bitwise_and",   "bitwise_or", "bitwise_xor", "divide",     "equal",
        "floor_divide", "greater",    "greater_equal", "left_shift", "less",        "less_equal", "logaddexp",
        "logical_and",  "logical_or", "maximum",       "minimum",    "multiply",    "nan_equal",  "not_equal",
        "power",        "remainder",  "right_shift",   "subtract",   "remainder"};
    return names[int(op)];
}

// Must agree with the type binary_scalar returns for the op, because binary_kernel writes through
// a pointer of that type: comparisons and logical ops store bool, the others store the operand
// dtype.
Dtype binary_result_dtype(BinaryOp op, Dtype in)
{
    switch (op) {
        case BinaryOp::Equal:
        case BinaryOp::NaNEqual:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::LessEqual:
        case BinaryOp::Greater:
        case BinaryOp::GreaterEqual:
        case BinaryOp::LogicalAnd:
        case BinaryOp::LogicalOr: return bool_;
        default: return in;
    }
}

// Aligns the shapes at their last axis and treats missing leading axes as 1. For (3, 1) and (4), n
// is 2: axis 0 pairs 3 with the implied 1 and axis 1 pairs 1 with 4, giving (3, 4). An extent of 0
// against 1 gives 0.
Shape broadcast_shapes(const Shape& a, const Shape& b)
{
    const size_t n = std::max(a.size(), b.size());
    Shape out(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t da = i < n - a.size() ? 1 : a[i - (n - a.size())];
        const int32_t db = i < n - b.size() ? 1 : b[i - (n - b.size())];
        if (da != db && da != 1 && db != 1)
            throw std::invalid_argument("[broadcast_shapes] shapes " + shape_to_string(a) + " and " +
                                        shape_to_string(b) + " cannot be broadcast.");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

array broadcast_to(const array& a, const Shape& shape)
{
    if (a.shape() == shape) return a;
    if (shape.size() < a.ndim())
        throw std::invalid_argument("[broadcast_to] cannot broadcast " + shape_to_string(a.shape()) + " to " +
                                    shape_to_string(shape));
    const size_t lead = shape.size() - a.ndim();
    // Axes left at stride 0 repeat one element: the added leading ones and those stretched from 1.
    // A (3, 1) array with first stride s, viewed as (2, 3, 4), gets strides (0, s, 0). Several
    // indices then share an element, so such a view suits reading, not writing.
    Strides strides(shape.size(), 0);
    for (size_t i = 0; i < a.ndim(); ++i) {
        const int32_t d = a.shape()[i];
        if (d == shape[lead + i]) {
            strides[lead + i] = a.strides()[i];
        } else if (d != 1) {
            throw std::invalid_argument("[broadcast_to] cannot broadcast " + shape_to_string(a.shape()) + " to " +
                                        shape_to_string(shape));
        }
    }
    return array::view(a.buffer(), shape, std::move(strides), a.offset(), a.dtype());
}

namespace {
// `a` itself when it has the shape already (no copy of the handle), else a
// broadcast view kept in `view`.
const array& broadcast_operand(const array& a, const Shape& shape, array& view)
{
    if (a.shape() == shape) return a;
    view = broadcast_to(a, shape);
    return view;
}
}  // namespace

void binary_into(BinaryOp op, const array& a, const array& b, array& out)
{
    if (a.dtype() != b.dtype())
        throw std::invalid_argument(std::string("[") + binary_name(op) + "] operands differ in dtype: " +
                                    dtype_name(a.dtype()) + " and " + dtype_name(b.dtype()));
    check_out(binary_name(op), out, broadcast_shapes(a.shape(), b.shape()), binary_result_dtype(op, a.dtype()));
    const BinaryKernel k = binary_span_kernel(op, a.dtype());
    if (!k) unsupported(binary_name(op), a.dtype());
    // Declared in this scope so that the references from broadcast_operand stay valid until the
    // driver returns.
    array va, vb;
    drive_binary(k, broadcast_operand(a, out.shape(), va), broadcast_operand(b, out.shape(), vb), out);
}

void select_into(const array& condition, const array& a, const array& b, array& out)
{
    if (a.dtype() != b.dtype())
        throw std::invalid_argument(std::string("[where] operands differ in dtype: ") + dtype_name(a.dtype()) +
                                    " and " + dtype_name(b.dtype()));
    const Shape shape = broadcast_shapes(condition.shape(), broadcast_shapes(a.shape(), b.shape()));
    check_out("where", out, shape, a.dtype());
    // select_kernel reads the condition as bool, so another dtype is converted first. Converting
    // before broadcasting handles the condition's own elements instead of their repetitions.
    const array c = broadcast_to(condition.dtype() == bool_ ? condition : astype(condition, bool_), shape);
    array va, vb;
    drive_select(select_span_kernel(a.dtype()), c, broadcast_operand(a, shape, va), broadcast_operand(b, shape, vb),
                 out);
}

SelectSpanKernel select_span_kernel(Dtype in)
{
    // Selection moves bytes, so one kernel per element size serves every dtype.
    switch (size_of(in)) {
        case 1: return &select_kernel<uint8_t>;
        case 2: return &select_kernel<uint16_t>;
        case 4: return &select_kernel<uint32_t>;
        // Only 8-byte types get here, since size_of throws for an unknown code. The lookup
        // therefore never returns null, and select_into needs no check for it.
        default: return &select_kernel<uint64_t>;
    }
}

BinarySpanKernel binary_span_kernel(BinaryOp op, Dtype in)
{
    // The two tables hold separate ops, so at most one answers; null means that the op does not
    // take this dtype.
    const BinaryKernel k = arithmetic_kernel_for(op, in);
    return k ? k : logic_kernel_for(op, in);
}

UnarySpanKernel astype_span_kernel(Dtype from, Dtype to)
{
    return dispatch_dtype(from, [&](auto f) {
        return dispatch_dtype(to, [&](auto t) -> UnaryKernel { return &astype_kernel<decltype(f), decltype(t)>; });
    });
}

void astype_into(const array& a, array& out)
{
    // The dtype of out is passed back in, so only shape and contiguity can fail here; that dtype
    // then chooses the conversion.
    check_out("astype", out, a.shape(), out.dtype());
    drive_unary(astype_span_kernel(a.dtype(), out.dtype()), a, out);
}

array binary(BinaryOp op, const array& a, const array& b)
{
    array out = array::empty(broadcast_shapes(a.shape(), b.shape()), binary_result_dtype(op, a.dtype()));
    binary_into(op, a, b, out);
    return out;
}

array select(const array& condition, const array& a, const array& b)
{
    array out = array::empty(broadcast_shapes(condition.shape(), broadcast_shapes(a.shape(), b.shape())), a.dtype());
    select_into(condition, a, b, out);
    return out;
}

array astype(const array& a, Dtype dtype)
{
    if (a.dtype() == dtype) return a;
    array out = array::empty(a.shape(), dtype);
    astype_into(a, out);
    return out;
}

}  // namespace qlmlx
