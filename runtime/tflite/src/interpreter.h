// Runs one of a model's graphs on the calling thread. On the main graph it is the
// object behind TfLiteInterpreter; control-flow operators own one per body graph.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kernel_context.h"
#include "kernel_registry.h"
#include "model.h"

namespace quietlume::tflite {

class Interpreter {
public:
    // A hostile file can claim enormous tensors; anything above this is refused.
    static constexpr size_t kDefaultMaxTensorBytes = size_t{1} << 32;

    // Throws ModelError naming the first operator without a kernel.
    explicit Interpreter(const Model& model, size_t max_tensor_bytes = kDefaultMaxTensorBytes, size_t graph = 0,
                         int depth = 0);

    // Works out shapes, computes everything that depends on constants only, and plans
    // the arena. Throws ModelError. `input_shapes`, when given, replaces the file's
    // input shapes (a body graph takes its caller's shapes).
    void allocate(const std::vector<Shape>* input_shapes = nullptr);
    // Throws InvokeError (or ModelError when not allocated).
    void invoke();

    bool allocated() const { return allocated_; }
    size_t inputCount() const { return graph_.inputs.size(); }
    size_t outputCount() const { return graph_.outputs.size(); }
    Tensor* input(size_t i) { return &tensors_[static_cast<size_t>(graph_.inputs[i])]; }
    Tensor* output(size_t i) { return &tensors_[static_cast<size_t>(graph_.outputs[i])]; }
    size_t arenaBytes() const { return arena_bytes_; }
    // Bytes held by values computed at AllocateTensors and still needed by Invoke.
    size_t foldedBytes() const;

private:
    struct Step {
        const KernelDef* kernel;
        std::unique_ptr<OpContext> ctx;
        bool folded = false;
    };
    void resetTensors();
    std::vector<Tensor*> tensorList(const std::vector<int>& indices);

    const Model& model_;
    const GraphDesc& graph_;
    RunEnv env_;
    std::vector<Tensor> tensors_;
    std::vector<Step> steps_;
    struct Folded {
        int tensor;
        std::unique_ptr<std::byte[], void (*)(void*)> block;
    };
    void releaseCopiedConstants();
    // Throws ModelError naming the producer when `tensor` has an output size left open
    // until Invoke (WHERE) and is used as `why` says.
    void refuseOpenShape(const std::vector<int>& open_shape_of, int tensor, const std::string& why) const;

    std::vector<Folded> owned_;
    std::unique_ptr<std::byte[], void (*)(void*)> arena_{nullptr, nullptr};
    size_t arena_bytes_ = 0;
    bool allocated_ = false;
};

}  // namespace quietlume::tflite
