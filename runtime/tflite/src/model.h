// A verified .tflite file and the main graph read out of it: the object behind the
// C API's TfLiteModel handle. Reading never trusts the file: every offset is checked
// by the flatbuffers verifier and every index and size by us.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options_view.h"
#include "tensor.h"

namespace quietlume::tflite {

struct TensorDesc {
    TfLiteType type = kTfLiteNoType;
    Shape shape;
    std::string name;
    // Constant bytes inside the file (or in `aligned_copies`), null for activations.
    const std::byte* constant = nullptr;
    size_t constant_bytes = 0;
    uint32_t buffer = 0;
    Quantization quant;
    bool is_variable = false;
};

struct OpDesc {
    int index = 0;
    int code = 0;
    int version = 1;
    std::string custom_name;
    std::vector<int> inputs;  // -1 = optional input left out
    std::vector<int> outputs;
    int options_type = 0;
    OptionsView options;
};

struct BufferDesc {
    size_t bytes = 0;
    size_t file_offset = 0;  // where the data sits in the file (for the inspector)
};

// One subgraph: index 0 is the main graph, the others are bodies of control flow.
struct GraphDesc {
    std::vector<TensorDesc> tensors;
    std::vector<OpDesc> ops;
    std::vector<int> inputs;
    std::vector<int> outputs;
};

class Model {
public:
    // Throws ModelError with a line that names the fault.
    static std::unique_ptr<Model> fromFile(const std::string& path);
    static std::unique_ptr<Model> fromBytes(const void* data, size_t size);

    uint32_t version() const { return version_; }
    const std::string& description() const { return description_; }
    const GraphDesc& graph(size_t index) const { return graphs_.at(index); }
    size_t subgraphCount() const { return graphs_.size(); }
    // The main graph's parts.
    const std::vector<TensorDesc>& tensors() const { return graphs_[0].tensors; }
    const std::vector<OpDesc>& ops() const { return graphs_[0].ops; }
    const std::vector<int>& inputs() const { return graphs_[0].inputs; }
    const std::vector<int>& outputs() const { return graphs_[0].outputs; }
    const std::vector<BufferDesc>& buffers() const { return buffers_; }
    size_t fileSize() const { return size_; }

private:
    Model() = default;
    void parse();
    GraphDesc readGraph(const void* root, const void* graph, size_t index) const;
    void readTensors(const void* graph, GraphDesc& out, const std::string& where) const;
    void readOps(const void* root, const void* graph, GraphDesc& out, const std::string& where) const;
    static void checkDataFlow(const GraphDesc& g, const std::string& where);

    std::unique_ptr<std::byte[], void (*)(void*)> bytes_{nullptr, nullptr};
    size_t size_ = 0;
    uint32_t version_ = 0;
    std::string description_;
    std::vector<BufferDesc> buffers_;
    std::vector<GraphDesc> graphs_;
};

}  // namespace quietlume::tflite
