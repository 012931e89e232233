// What a kernel sees of its operator: tensors, options, a private state and scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "model.h"
#include "tensor.h"

namespace quietlume::tflite {

// Data a kernel works out once in prepare (re-laid weights, parsed options) and reuses.
struct OpState {
    virtual ~OpState() = default;
};

// What control-flow kernels need to run the model's other graphs.
struct RunEnv {
    const Model* model = nullptr;
    int depth = 0;  // nesting of body graphs, bounded against self-referencing files
    size_t max_tensor_bytes = 0;
};

class OpContext {
public:
    OpContext(const OpDesc& op, std::vector<Tensor*> inputs, std::vector<Tensor*> outputs, RunEnv env)
        : op_(op), inputs_(std::move(inputs)), outputs_(std::move(outputs)), env_(env)
    {}

    const OpDesc& op() const { return op_; }
    const RunEnv& env() const { return env_; }
    const OptionsView& options() const { return op_.options; }
    size_t inputCount() const { return inputs_.size(); }
    size_t outputCount() const { return outputs_.size(); }
    // Throws ModelError when the input is missing or left out (-1).
    Tensor& in(size_t i) const;
    // Null when the input is absent or left out.
    Tensor* optionalIn(size_t i) const { return i < inputs_.size() ? inputs_[i] : nullptr; }
    Tensor& out(size_t i) const;

    // --- prepare helpers: each throws ModelError naming the operator ---
    [[noreturn]] void fail(const std::string& message) const;
    void expectInputs(size_t min, size_t max) const;
    void expectOutputs(size_t count) const;
    void expectType(const Tensor& t, std::initializer_list<TfLiteType> allowed, const char* what) const;
    // Values of an integer tensor that decides shapes: must be known before Invoke.
    std::vector<int64_t> staticInts(size_t input) const;
    void setOutput(size_t i, TfLiteType type, Shape shape) const;
    // Refuses work that a damaged file sizes from its own values (window tables, FFT
    // buffers) when it would exceed the interpreter's tensor size limit.
    void checkSize(int64_t count, size_t element_bytes, const char* what) const;
    int axis(int64_t axis, int rank) const;

    template <class S>
    S& makeState()
    {
        auto s = std::make_unique<S>();
        S& ref = *s;
        state_ = std::move(s);
        return ref;
    }
    template <class S>
    S& state() const
    {
        return static_cast<S&>(*state_);
    }

    // Prepare kept its own copy of a constant input (re-laid weights): the interpreter may
    // then free the input's folded buffer when no other operator reads it.
    void markCopied(size_t input)
    {
        if (copied_.size() <= input) copied_.resize(input + 1, false);
        copied_[input] = true;
    }
    bool copied(size_t input) const { return input < copied_.size() && copied_[input]; }

    size_t scratch_bytes = 0;      // set by prepare
    std::byte* scratch = nullptr;  // valid during eval
    std::string label() const;

private:
    const OpDesc& op_;
    std::vector<Tensor*> inputs_;
    std::vector<Tensor*> outputs_;
    RunEnv env_;
    std::unique_ptr<OpState> state_;
    std::vector<bool> copied_;
};

// Fused activation of ADD, MUL, CONV_2D, ... applied to a float output in place.
enum class Activation { None = 0, Relu = 1, ReluN1To1 = 2, Relu6 = 3, Tanh = 4, SignBit = 5 };
Activation activationOption(const OpContext& ctx, int field_id);
void applyActivation(Activation act, float* data, int64_t count);

}  // namespace quietlume::tflite
