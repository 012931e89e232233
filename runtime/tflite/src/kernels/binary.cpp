// Element-wise operators of two or more operands, with numpy broadcasting.
#include <algorithm>
#include <cmath>

#include "broadcast.h"
#include "kernels.h"
#include "wrapping.h"

namespace quietlume::tflite::kernels {
namespace {

// These values must equal the codes in the registry rows that point at the Binary and Select
// families, since the kernels compare them directly with ctx.op().code. Registering another code
// as Binary without a case in arithmetic would let it pass prepare and then fail in eval.
enum Code {
    kAdd = 0,
    kMul = 18,
    kSub = 41,
    kDiv = 42,
    kMaximum = 55,
    kMinimum = 57,
    kLess = 58,
    kGreater = 61,
    kGreaterEqual = 62,
    kLessEqual = 63,
    kEqual = 71,
    kNotEqual = 72,
    kPow = 78,
    kLogicalOr = 84,
    kLogicalAnd = 86,
    kFloorDiv = 90,
    kFloorMod = 95,
    kSquaredDifference = 99,
    kSelect = 64,
};

// Made by prepareBinary or preparePrelu and read back by the matching eval. The plan holds the
// output shape and both operands' strides, so eval does no shape work of its own. PRELU leaves the
// activation at None and does not read it.
struct BinaryState : OpState {
    BroadcastPlan<2> plan;
    Activation activation = Activation::None;
};

// Operand order in the plan is condition, x, y. prepareSelect and select must agree on it, because
// offsets are picked by position.
struct SelectState : OpState {
    BroadcastPlan<3> plan;
};

// These codes give a bool output whatever the operand type is. prepareBinary uses the answer to
// choose the output type and evalBinary to choose the template, so both have to ask the same
// function.
bool isComparison(int code)
{
    return code == kLess || code == kGreater || code == kGreaterEqual || code == kLessEqual || code == kEqual ||
           code == kNotEqual;
}
bool isLogic(int code) { return code == kLogicalOr || code == kLogicalAnd; }

// Square-and-multiply: the exponent may be as large as the type allows.
template <class T>
T intPow(T base, T exp)
{
    // The exponent must not be negative, which the POW case checks before calling. For 3 to the
    // 5th, binary 101, result becomes 3, base goes 9 then 81, and result ends as 3 * 81 = 243. An
    // exponent of 0 skips the loop and gives 1, also for base 0.
    T result = 1;
    while (exp > 0) {
        if (exp & 1) result = wrapMul(result, base);
        // Base is squared once more after the last set bit has been used. That surplus square can
        // overflow even when the result fits, so it has to go through wrapMul as well.
        base = wrapMul(base, base);
        exp >>= 1;
    }
    return result;
}

template <class T>
T floorDiv(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>) {
        // Floats need no zero check: dividing by zero gives an infinity or NaN, where the integer
        // branch has to throw.
        return std::floor(a / b);
    } else {
        if (b == 0) throw InvokeError("division by zero");
        // The lowest integer divided by -1 does not fit its own type, and the plain division would
        // be undefined. Returning a gives the wrapped quotient.
        if (quotientOverflows(a, b)) return a;
        T q = a / b;
        // C++ division truncates toward zero, so an inexact quotient with operands of different
        // sign is one too high. For -7 / 2, q is -3 with remainder -1, and the step down gives -4.
        if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
        return q;
    }
}

template <class T>
T floorMod(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>) {
        T r = std::fmod(a, b);
        // The result takes the sign of the divisor, where fmod takes that of the dividend. For -7
        // and 2 the remainder is -1 and becomes 1; for 7 and -2 it is 1 and becomes -1.
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return r;
    } else {
        if (b == 0) throw InvokeError("division by zero");
        // The remainder is 0 mathematically, but the % operator is undefined for this pair, so it
        // must not be reached.
        if (quotientOverflows(a, b)) return 0;
        T r = a % b;
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return r;
    }
}

template <class T, class O, class F>
void run(const BinaryState& s, const T* a, const T* b, O* out, F f)
{
    // The plan yields output indices in order and one offset per operand, and a broadcast operand
    // simply sees the same offset again. O is separate from T because comparisons read numbers and
    // write bools.
    s.plan.forEach([&](int64_t i, const std::array<int64_t, 2>& o) { out[i] = f(a[o[0]], b[o[1]]); });
}

template <class T>
void arithmetic(const OpContext& ctx, const BinaryState& s)
{
    const T* a = ctx.in(0).as<T>();
    const T* b = ctx.in(1).as<T>();
    T* out = ctx.out(0).as<T>();
    switch (ctx.op().code) {
        // Lambdas rather than function pointers, so the per-element call inlines.
        case kAdd: run(s, a, b, out, [](T x, T y) { return wrapAdd(x, y); }); break;
        case kSub: run(s, a, b, out, [](T x, T y) { return wrapSub(x, y); }); break;
        case kMul: run(s, a, b, out, [](T x, T y) { return wrapMul(x, y); }); break;
        case kDiv:
            run(s, a, b, out, [](T x, T y) {
                if constexpr (!std::is_floating_point_v<T>) {
                    // An integer zero divisor would be undefined behaviour, so it ends the call
                    // with InvokeError. Elements computed before it have already been written to
                    // the output.
                    if (y == 0) throw InvokeError("division by zero");
                    if (quotientOverflows(x, y)) return x;
                }
                return static_cast<T>(x / y);
            });
            break;
        case kSquaredDifference:
            run(s, a, b, out, [](T x, T y) { return wrapMul(wrapSub(x, y), wrapSub(x, y)); });
            break;
        // A NaN makes the comparison false, so the second operand is returned: (NaN, 1) gives 1
        // and (1, NaN) gives NaN. MINIMUM behaves the same way.
        case kMaximum: run(s, a, b, out, [](T x, T y) { return x > y ? x : y; }); break;
        case kMinimum: run(s, a, b, out, [](T x, T y) { return x < y ? x : y; }); break;
        case kFloorDiv: run(s, a, b, out, [](T x, T y) { return floorDiv(x, y); }); break;
        case kFloorMod: run(s, a, b, out, [](T x, T y) { return floorMod(x, y); }); break;
        case kPow:
            run(s, a, b, out, [](T x, T y) {
                if constexpr (std::is_floating_point_v<T>) {
                    return std::pow(x, y);
                } else {
                    if (y < 0) throw InvokeError("integer POW with a negative exponent");
                    return intPow(x, y);
                }
            });
            break;
        default: ctx.fail("not an arithmetic operator");
    }
}

template <class T>
void compare(const OpContext& ctx, const BinaryState& s)
{
    const T* a = ctx.in(0).as<T>();
    const T* b = ctx.in(1).as<T>();
    bool* out = ctx.out(0).as<bool>();
    switch (ctx.op().code) {
        case kLess: run(s, a, b, out, [](T x, T y) { return x < y; }); break;
        case kLessEqual: run(s, a, b, out, [](T x, T y) { return x <= y; }); break;
        case kGreater: run(s, a, b, out, [](T x, T y) { return x > y; }); break;
        case kGreaterEqual: run(s, a, b, out, [](T x, T y) { return x >= y; }); break;
        case kEqual: run(s, a, b, out, [](T x, T y) { return x == y; }); break;
        case kNotEqual: run(s, a, b, out, [](T x, T y) { return x != y; }); break;
        default: ctx.fail("not a comparison");
    }
}

template <class T>
void select(const OpContext& ctx, const SelectState& s)
{
    const bool* c = ctx.in(0).as<bool>();
    const T* x = ctx.in(1).as<T>();
    const T* y = ctx.in(2).as<T>();
    T* out = ctx.out(0).as<T>();
    // The condition's offset decides which value is read; the other operand's element is not
    // touched.
    s.plan.forEach([&](int64_t i, const std::array<int64_t, 3>& o) { out[i] = c[o[0]] ? x[o[1]] : y[o[2]]; });
}

}  // namespace

void prepareBinary(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& a = ctx.in(0);
    const Tensor& b = ctx.in(1);
    const int code = ctx.op().code;
    // With equal types settled first, the checks below need to look at a alone.
    if (a.type != b.type)
        ctx.fail(std::string("operand types differ: ") + typeName(a.type) + " and " + typeName(b.type));
    if (isLogic(code)) {
        ctx.expectType(a, {kTfLiteBool}, "operands");
    } else if (code == kEqual || code == kNotEqual) {
        ctx.expectType(a, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteBool}, "operands");
    } else {
        ctx.expectType(a, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64}, "operands");
    }
    // evalBinary fetches this state by an unchecked cast, so the type given here and there must
    // stay the same.
    auto& s = ctx.makeState<BinaryState>();
    if (!s.plan.init({&a.shape, &b.shape}))
        ctx.fail("shapes " + shapeText(a.shape) + " and " + shapeText(b.shape) + " do not broadcast");
    // These four operators carry a fused activation in option field 0. For the others that field
    // would belong to a different options table or to none, so they keep None.
    if (code == kAdd || code == kSub || code == kMul || code == kDiv) s.activation = activationOption(ctx, 0);
    const bool to_bool = isComparison(code) || isLogic(code);
    ctx.setOutput(0, to_bool ? kTfLiteBool : a.type, s.plan.out);
}

void evalBinary(OpContext& ctx)
{
    const auto& s = ctx.state<BinaryState>();
    const int code = ctx.op().code;
    const TfLiteType type = ctx.in(0).type;
    if (isLogic(code)) {
        const bool* a = ctx.in(0).as<bool>();
        const bool* b = ctx.in(1).as<bool>();
        bool* out = ctx.out(0).as<bool>();
        if (code == kLogicalAnd)
            run(s, a, b, out, [](bool x, bool y) { return x && y; });
        else
            run(s, a, b, out, [](bool x, bool y) { return x || y; });
        return;
    }
    if (isComparison(code)) {
        switch (type) {
            case kTfLiteFloat32: compare<float>(ctx, s); break;
            case kTfLiteInt32: compare<int32_t>(ctx, s); break;
            case kTfLiteInt64: compare<int64_t>(ctx, s); break;
            // The type can be bool here for EQUAL and NOT_EQUAL alone, as prepareBinary refuses
            // bool operands for the ordering comparisons.
            default: compare<bool>(ctx, s); break;
        }
        return;
    }
    switch (type) {
        case kTfLiteFloat32:
            arithmetic<float>(ctx, s);
            applyActivation(s.activation, ctx.out(0).as<float>(), ctx.out(0).numel());
            break;
        case kTfLiteInt32: arithmetic<int32_t>(ctx, s); break;
        default: arithmetic<int64_t>(ctx, s); break;
    }
}

void prepareSelect(OpContext& ctx)
{
    ctx.expectInputs(3, 3);
    ctx.expectOutputs(1);
    const Tensor& c = ctx.in(0);
    const Tensor& x = ctx.in(1);
    const Tensor& y = ctx.in(2);
    ctx.expectType(c, {kTfLiteBool}, "the condition");
    ctx.expectType(x, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteBool}, "values");
    if (x.type != y.type) ctx.fail("value types differ");
    auto& s = ctx.makeState<SelectState>();
    Shape cond_shape = c.shape;
    // The old SELECT takes a rank-1 condition that picks whole rows of x and y.
    if (ctx.op().code == kSelect && c.rank() == 1 && x.rank() > 1 && c.shape[0] == x.shape[0]) {
        // Padding the shape with trailing ones turns a condition of [3] into [3, 1], which spreads
        // over x of [3, 4] row by row. Left as [3], it would be lined up with the last dimension,
        // 4, and be rejected. The condition's data stays as it is, since the added dimensions hold
        // one element each.
        cond_shape.resize(static_cast<size_t>(x.rank()), 1);
    }
    if (!s.plan.init({&cond_shape, &x.shape, &y.shape}))
        ctx.fail("shapes " + shapeText(c.shape) + ", " + shapeText(x.shape) + " and " + shapeText(y.shape) +
                 " do not broadcast");
    ctx.setOutput(0, x.type, s.plan.out);
}

void evalSelect(OpContext& ctx)
{
    const auto& s = ctx.state<SelectState>();
    switch (ctx.in(1).type) {
        case kTfLiteFloat32: select<float>(ctx, s); break;
        case kTfLiteInt32: select<int32_t>(ctx, s); break;
        case kTfLiteInt64: select<int64_t>(ctx, s); break;
        default: select<bool>(ctx, s); break;
    }
}

void prepareAddN(OpContext& ctx)
{
    ctx.expectInputs(1, 64);
    ctx.expectOutputs(1);
    const Tensor& first = ctx.in(0);
    ctx.expectType(first, {kTfLiteFloat32, kTfLiteInt32}, "operands");
    for (size_t i = 1; i < ctx.inputCount(); ++i) {
        const Tensor& t = ctx.in(i);
        // ADD_N does not broadcast. Equal shapes let evalAddN walk all operands with one flat
        // index and no stored plan.
        if (t.type != first.type || t.shape != first.shape) ctx.fail("operands differ in type or shape");
    }
    ctx.setOutput(0, first.type, first.shape);
}

void evalAddN(OpContext& ctx)
{
    const int64_t n = ctx.out(0).numel();
    // The argument is a dummy whose type alone matters: it selects T, so one body serves both
    // float and int32.
    auto sum = [&](auto tag) {
        using T = decltype(tag);
        T* out = ctx.out(0).as<T>();
        // The first operand seeds the output and the rest are added onto it, so a single input
        // comes out as a plain copy.
        std::copy_n(ctx.in(0).as<T>(), n, out);
        for (size_t i = 1; i < ctx.inputCount(); ++i) {
            const T* x = ctx.in(i).as<T>();
            for (int64_t k = 0; k < n; ++k) out[k] = wrapAdd(out[k], x[k]);
        }
    };
    if (ctx.out(0).type == kTfLiteFloat32)
        sum(float{});
    else
        sum(int32_t{});
}

void preparePrelu(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    ctx.expectType(ctx.in(0), {kTfLiteFloat32}, "the input");
    ctx.expectType(ctx.in(1), {kTfLiteFloat32}, "alpha");
    auto& s = ctx.makeState<BinaryState>();
    // Alpha usually holds one slope per channel: an input of [1, 4, 4, 8] with alpha [1, 1, 8]
    // keeps the input's shape, and each slope is reused at all 16 positions.
    if (!s.plan.init({&ctx.in(0).shape, &ctx.in(1).shape})) ctx.fail("alpha does not broadcast to the input");
    ctx.setOutput(0, kTfLiteFloat32, s.plan.out);
}

void evalPrelu(OpContext& ctx)
{
    // Values of zero and above pass through and negative ones are scaled, so -2 with alpha 0.25
    // gives -0.5.
    run(ctx.state<BinaryState>(), ctx.in(0).as<float>(), ctx.in(1).as<float>(), ctx.out(0).as<float>(),
        [](float x, float alpha) { return x >= 0.0f ? x : alpha * x; });
}

}  // namespace quietlume::tflite::kernels
