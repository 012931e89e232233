/*
 * Gives kernels checked access to one operator's inputs, outputs and options, and applies the
 * activations fused into operators. Kernels use the checks while preparing, and a broken rule ends
 * in fail(), which throws a ModelError naming the operator. setOutput() records only type and
 * shape; Interpreter::allocate() derives the byte size from them afterwards and provides the
 * memory.
 */
#include "kernel_context.h"

#include <algorithm>
#include <cmath>

#include "op_names.h"
#include "shape.h"

namespace quietlume::tflite {

std::string OpContext::label() const
{
    std::string name = opName(op_.code);
    if (!op_.custom_name.empty()) name += " '" + op_.custom_name + "'";
    return "[" + name + "] operator " + std::to_string(op_.index);
}

void OpContext::fail(const std::string& message) const { throw ModelError(label() + ": " + message); }

Tensor& OpContext::in(size_t i) const
{
    // Covers both an index past the end and an optional input that was left out, which is stored
    // as null.
    if (i >= inputs_.size() || !inputs_[i])
        fail("input " + std::to_string(i) + " is missing (" + std::to_string(inputs_.size()) + " given)");
    return *inputs_[i];
}

Tensor& OpContext::out(size_t i) const
{
    if (i >= outputs_.size()) fail("output " + std::to_string(i) + " is missing");
    return *outputs_[i];
}

void OpContext::expectInputs(size_t min, size_t max) const
{
    if (inputs_.size() < min || inputs_.size() > max)
        fail("expected " + std::to_string(min) + (min == max ? "" : ".." + std::to_string(max)) + " inputs, found " +
             std::to_string(inputs_.size()));
    // The count includes left-out inputs, so the required ones are also checked for null. With a
    // range of 2..3, input 2 may be null and is not looked at.
    for (size_t i = 0; i < min; ++i) in(i);
}

void OpContext::expectOutputs(size_t count) const
{
    if (outputs_.size() != count)
        fail("expected " + std::to_string(count) + " outputs, found " + std::to_string(outputs_.size()));
}

void OpContext::expectType(const Tensor& t, std::initializer_list<TfLiteType> allowed, const char* what) const
{
    if (std::find(allowed.begin(), allowed.end(), t.type) != allowed.end()) return;
    std::string list;
    for (TfLiteType a : allowed) list += std::string(list.empty() ? "" : "/") + typeName(a);
    fail(std::string(what) + " must be " + list + ", found " + typeName(t.type) + " (tensor '" + t.name + "')");
}

// Reads a shape or axis list while planning, widening int32 to int64. Static covers constants in
// the file as well as outputs of steps already folded, so computed shapes work too.
std::vector<int64_t> OpContext::staticInts(size_t input) const
{
    const Tensor& t = in(input);
    expectType(t, {kTfLiteInt32, kTfLiteInt64}, "a shape or axis input");
    if (!t.is_static)
        fail("input " + std::to_string(input) + " ('" + t.name + "') decides a shape but is only known while running");
    std::vector<int64_t> values(static_cast<size_t>(t.numel()));
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = t.type == kTfLiteInt32 ? t.as<int32_t>()[k] : t.as<int64_t>()[k];
    return values;
}

void OpContext::setOutput(size_t i, TfLiteType type, Shape shape) const
{
    Tensor& t = out(i);
    if (checkedCount(shape) < 0) fail("output shape " + shapeText(shape) + " is invalid");
    // The kernels' index walks hold at most 8 dimensions.
    if (shape.size() > 8) fail("output rank " + std::to_string(shape.size()) + " exceeds 8");
    t.type = type;
    t.shape = std::move(shape);
}

void OpContext::checkSize(int64_t count, size_t element_bytes, const char* what) const
{
    // Dividing the limit avoids multiplying count, which could overflow. With a limit of 2^32
    // bytes, 4-byte elements allow 1073741824 of them. An element size of 0 is treated as 1 to
    // avoid dividing by zero.
    const auto limit = static_cast<int64_t>(env_.max_tensor_bytes / std::max<size_t>(element_bytes, 1));
    if (count < 0 || count > limit) fail(std::string(what) + " of " + std::to_string(count) + " elements is too large");
}

int OpContext::axis(int64_t value, int rank) const
{
    const int a = normalizeAxis(value, rank);
    if (a < 0) fail("axis " + std::to_string(value) + " is out of range for rank " + std::to_string(rank));
    return a;
}

Activation activationOption(const OpContext& ctx, int field_id)
{
    // An absent field reads as 0. The range check comes before the cast, so applyActivation() is
    // not handed a number from the file that it has no case for.
    const int8_t value = ctx.options().i8(field_id, 0);
    if (value < 0 || value > 4) ctx.fail("unsupported fused activation " + std::to_string(value));
    return static_cast<Activation>(value);
}

// Works in place, and a count of 0 changes nothing. Relu6 turns -2 into 0 and 7.5 into 6, while
// ReluN1To1 turns them into -1 and 1.
void applyActivation(Activation act, float* data, int64_t count)
{
    switch (act) {
        case Activation::None:
        case Activation::SignBit: return;
        case Activation::Relu:
            for (int64_t i = 0; i < count; ++i) data[i] = std::max(data[i], 0.0f);
            return;
        case Activation::ReluN1To1:
            for (int64_t i = 0; i < count; ++i) data[i] = std::clamp(data[i], -1.0f, 1.0f);
            return;
        case Activation::Relu6:
            for (int64_t i = 0; i < count; ++i) data[i] = std::clamp(data[i], 0.0f, 6.0f);
            return;
        case Activation::Tanh:
            for (int64_t i = 0; i < count; ++i) data[i] = std::tanh(data[i]);
            return;
    }
}

}  // namespace quietlume::tflite
