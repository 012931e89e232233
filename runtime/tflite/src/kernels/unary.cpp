// Element-wise operators of one operand, and CAST.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels.h"
#include "wrapping.h"

namespace quietlume::tflite::kernels {
namespace {

// TensorFlow Lite's builtin operator numbers, compared directly with the code in the model, so the
// values must not be renumbered.
enum Code {
    kFloor = 8,
    kLogistic = 14,
    kRelu = 19,
    kReluN1To1 = 20,
    kRelu6 = 21,
    kTanh = 28,
    kExp = 47,
    kNeg = 59,
    kSin = 66,
    kLog = 73,
    kSqrt = 75,
    kRsqrt = 76,
    kLogicalNot = 87,
    kSquare = 92,
    kZerosLike = 93,
    kLeakyRelu = 98,
    kAbs = 101,
    kCeil = 104,
    kCos = 108,
    kRound = 116,
    kHardSwish = 117,
    kGelu = 150,
    kSign = 158,
};

// Options are read once at prepare time; operators other than these two leave the defaults
// untouched.
struct UnaryState : OpState {
    float alpha = 0.0f;        // LEAKY_RELU
    bool approximate = false;  // GELU
};

template <class F>
void map(const OpContext& ctx, F f)
{
    const float* x = ctx.in(0).as<float>();
    float* y = ctx.out(0).as<float>();
    const int64_t n = ctx.out(0).numel();
    for (int64_t i = 0; i < n; ++i) y[i] = f(x[i]);
}

template <class T, class F>
void mapInt(const OpContext& ctx, F f)
{
    const T* x = ctx.in(0).as<T>();
    T* y = ctx.out(0).as<T>();
    const int64_t n = ctx.out(0).numel();
    for (int64_t i = 0; i < n; ++i) y[i] = f(x[i]);
}

// The cases here must match the integer-capable list in prepareUnary. An operator added to that
// list alone would pass prepare and fail at eval.
template <class T>
void integerUnary(const OpContext& ctx)
{
    switch (ctx.op().code) {
        // Negating the lowest integer has no representable result and is undefined with a plain
        // minus, hence the helper; kAbs needs it for the same value.
        case kNeg: mapInt<T>(ctx, [](T v) { return wrapSub(T{0}, v); }); break;
        case kAbs: mapInt<T>(ctx, [](T v) { return v < 0 ? wrapSub(T{0}, v) : v; }); break;
        case kSquare: mapInt<T>(ctx, [](T v) { return wrapMul(v, v); }); break;
        case kSign: mapInt<T>(ctx, [](T v) { return static_cast<T>((v > 0) - (v < 0)); }); break;
        case kRelu: mapInt<T>(ctx, [](T v) { return std::max<T>(v, 0); }); break;
        case kZerosLike: mapInt<T>(ctx, [](T) { return T{0}; }); break;
        default: ctx.fail("integer operands are not supported");
    }
}

// Weights x by the normal distribution's cumulative probability, computed with erf or with the
// cheaper tanh approximation. At x = 1 both give about 0.841.
float gelu(float x, bool approximate)
{
    if (approximate) {
        constexpr float kSqrt2OverPi = 0.7978845608028654f;
        return 0.5f * x * (1.0f + std::tanh(kSqrt2OverPi * (x + 0.044715f * x * x * x)));
    }
    return 0.5f * x * (1.0f + std::erf(x * 0.7071067811865476f));
}

}  // namespace

// Settles which types each operator accepts, and evalUnary relies on it: past its bool and integer
// branches, the operand is taken to be float32.
void prepareUnary(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const int code = ctx.op().code;
    if (code == kLogicalNot) {
        ctx.expectType(x, {kTfLiteBool}, "the input");
    } else if (code == kNeg || code == kAbs || code == kSquare || code == kSign || code == kRelu ||
               code == kZerosLike) {
        ctx.expectType(x, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64}, "the input");
    } else {
        ctx.expectType(x, {kTfLiteFloat32}, "the input");
    }
    // Made for each operator, with or without options, because the float path of evalUnary fetches
    // it unconditionally.
    auto& s = ctx.makeState<UnaryState>();
    if (code == kLeakyRelu) s.alpha = ctx.options().f32(0, 0.0f);
    if (code == kGelu) s.approximate = ctx.options().flag(0, false);
    ctx.setOutput(0, x.type, x.shape);
}

// Dispatches on type first and on operator second. The integer branches must return before the
// float switch, since map would read integer bits as floats.
void evalUnary(OpContext& ctx)
{
    const int code = ctx.op().code;
    const TfLiteType type = ctx.in(0).type;
    if (code == kLogicalNot) {
        const bool* x = ctx.in(0).as<bool>();
        bool* y = ctx.out(0).as<bool>();
        for (int64_t i = 0, n = ctx.out(0).numel(); i < n; ++i) y[i] = !x[i];
        return;
    }
    if (type == kTfLiteInt32) return integerUnary<int32_t>(ctx);
    if (type == kTfLiteInt64) return integerUnary<int64_t>(ctx);
    const auto& s = ctx.state<UnaryState>();
    switch (code) {
        case kFloor: map(ctx, [](float v) { return std::floor(v); }); break;
        case kCeil: map(ctx, [](float v) { return std::ceil(v); }); break;
        // Halves go to the even neighbour, as the default rounding mode does.
        case kRound: map(ctx, [](float v) { return std::nearbyint(v); }); break;
        // For very negative inputs exp(-v) becomes infinite and the quotient is a clean 0: v =
        // -100 gives 1 / inf.
        case kLogistic: map(ctx, [](float v) { return 1.0f / (1.0f + std::exp(-v)); }); break;
        case kRelu: map(ctx, [](float v) { return std::max(v, 0.0f); }); break;
        case kReluN1To1: map(ctx, [](float v) { return std::clamp(v, -1.0f, 1.0f); }); break;
        case kRelu6: map(ctx, [](float v) { return std::clamp(v, 0.0f, 6.0f); }); break;
        case kTanh: map(ctx, [](float v) { return std::tanh(v); }); break;
        case kExp: map(ctx, [](float v) { return std::exp(v); }); break;
        case kNeg: map(ctx, [](float v) { return -v; }); break;
        case kSin: map(ctx, [](float v) { return std::sin(v); }); break;
        case kCos: map(ctx, [](float v) { return std::cos(v); }); break;
        case kLog: map(ctx, [](float v) { return std::log(v); }); break;
        case kSqrt: map(ctx, [](float v) { return std::sqrt(v); }); break;
        case kRsqrt: map(ctx, [](float v) { return 1.0f / std::sqrt(v); }); break;
        case kSquare: map(ctx, [](float v) { return v * v; }); break;
        case kAbs: map(ctx, [](float v) { return std::fabs(v); }); break;
        // Both comparisons are false for zero and for NaN, so either gives 0.
        case kSign: map(ctx, [](float v) { return static_cast<float>((v > 0.0f) - (v < 0.0f)); }); break;
        case kZerosLike: map(ctx, [](float) { return 0.0f; }); break;
        // Zero up to -3, the identity from 3 on, and a curve between: v = 1 gives 1 * 4 / 6, about
        // 0.67.
        case kHardSwish: map(ctx, [](float v) { return v * std::clamp(v + 3.0f, 0.0f, 6.0f) / 6.0f; }); break;
        // Alpha scales the negative side only: with 0.1, -2 becomes -0.2. The default of 0 makes
        // this a plain ReLU.
        case kLeakyRelu: map(ctx, [a = s.alpha](float v) { return v >= 0.0f ? v : a * v; }); break;
        case kGelu: map(ctx, [ap = s.approximate](float v) { return gelu(v, ap); }); break;
        default: ctx.fail("no float kernel");
    }
}

namespace {

// Picks the conversion rule at compile time from the two types: a zero test for bool, saturation
// from float to integer, and a plain cast for the rest.
template <class To, class From>
To convert(From v)
{
    if constexpr (std::is_same_v<To, bool>) {
        // Anything nonzero is true, so 0.5 gives true where truncation would give false. NaN is
        // also true, as it compares unequal to zero.
        return v != From{};
    } else if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
        // Truncates toward zero; values outside the target range saturate instead of
        // being undefined behaviour.
        if (std::isnan(v)) return To{0};
        constexpr auto kLowest = static_cast<double>(std::numeric_limits<To>::lowest());
        constexpr auto kHighest = static_cast<double>(std::numeric_limits<To>::max());
        const double d = static_cast<double>(v);
        if (d <= kLowest) return std::numeric_limits<To>::lowest();
        // The comparison must include equality: the int64 maximum rounds up to 2^63 as a double,
        // and 2^63 itself does not fit. For int8, 300.7 gives 127 and -3.9 gives -3.
        if (d >= kHighest) return std::numeric_limits<To>::max();
        return static_cast<To>(d);
    } else {
        // Narrowing between integers wraps instead of saturating: int32 300 becomes uint8 44.
        return static_cast<To>(v);
    }
}

// Second half of a two-step dispatch: evalCast fixes the source type, and the switch here fixes
// the target, so each pair gets its own loop.
template <class From>
void castFrom(const Tensor& in, Tensor& out)
{
    const From* x = in.as<From>();
    const int64_t n = in.numel();
    auto to = [&](auto tag) {
        using To = decltype(tag);
        To* y = out.as<To>();
        for (int64_t i = 0; i < n; ++i) y[i] = convert<To>(x[i]);
    };
    switch (out.type) {
        case kTfLiteFloat32: to(float{}); break;
        case kTfLiteInt32: to(int32_t{}); break;
        case kTfLiteInt64: to(int64_t{}); break;
        case kTfLiteUInt8: to(uint8_t{}); break;
        case kTfLiteInt8: to(int8_t{}); break;
        default: to(bool{}); break;
    }
}

}  // namespace

void prepareCast(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    // One list guards both sides. A type added here also needs a case in castFrom and in evalCast,
    // because their default branches treat whatever is left as bool.
    const std::initializer_list<TfLiteType> types = {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64,
                                                     kTfLiteBool,    kTfLiteUInt8, kTfLiteInt8};
    ctx.expectType(ctx.in(0), types, "the input");
    // The output type comes from the output tensor (the options may be absent).
    ctx.expectType(ctx.out(0), types, "the output");
    ctx.setOutput(0, ctx.out(0).type, ctx.in(0).shape);
}

void evalCast(OpContext& ctx)
{
    const Tensor& in = ctx.in(0);
    Tensor& out = ctx.out(0);
    switch (in.type) {
        case kTfLiteFloat32: castFrom<float>(in, out); break;
        case kTfLiteInt32: castFrom<int32_t>(in, out); break;
        case kTfLiteInt64: castFrom<int64_t>(in, out); break;
        case kTfLiteUInt8: castFrom<uint8_t>(in, out); break;
        case kTfLiteInt8: castFrom<int8_t>(in, out); break;
        default: castFrom<bool>(in, out); break;
    }
}

}  // namespace quietlume::tflite::kernels
