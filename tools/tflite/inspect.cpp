/*
 * Loads a model through Model::fromFile and prints a text listing of it to stdout, without
 * creating an interpreter or running anything. inspect walks the tensors, the operators, the
 * buffers and then the further subgraphs, with indexList and printTensor formatting the pieces.
 * One count of operators without a kernel runs through both operator loops and decides whether a
 * closing warning appears.
 */
#include <cstdio>
#include <exception>

#include "commands.h"
#include "kernel_registry.h"
#include "model.h"
#include "op_names.h"
#include "shape.h"

namespace quietlume::tflite::tool {
namespace {

// Joins the indices with single spaces inside brackets: {0, 3, 7} becomes "[0 3 7]" and an empty
// list becomes "[]".
std::string indexList(const std::vector<int>& indices)
{
    std::string text = "[";
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i) text += ' ';
        text += std::to_string(indices[i]);
    }
    return text + "]";
}

// Builds one line from several printf calls, so the newline comes last and the optional parts must
// stay before it. The caller keeps index below tensors().size().
void printTensor(const Model& model, size_t index)
{
    const TensorDesc& t = model.tensors()[index];
    std::printf("  %4zu '%s' %s %s", index, t.name.c_str(), typeName(t.type), shapeText(t.shape).c_str());
    if (t.constant) std::printf(" const buffer %u (%zu bytes)", t.buffer, t.constant_bytes);
    if (t.quant.present()) {
        std::printf(" quant %zu scale%s", t.quant.scale.size(), t.quant.scale.size() == 1 ? "" : "s");
        // The axis matters only with several scales: one scale prints "quant 1 scale", three on
        // axis 0 print "quant 3 scales along axis 0".
        if (t.quant.scale.size() > 1) std::printf(" along axis %d", t.quant.axis);
    }
    std::printf("\n");
}

}  // namespace

int inspect(const std::string& path)
{
    // Declared outside the try block because the listing below still needs the model after loading
    // has succeeded.
    std::unique_ptr<Model> model;
    try {
        model = Model::fromFile(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qlm-tflite: %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    std::printf("model %s: %zu bytes, schema version %u, %zu subgraph(s), \"%s\"\n", path.c_str(), model->fileSize(),
                model->version(), model->subgraphCount(), model->description().c_str());
    std::printf("inputs %s, outputs %s\n", indexList(model->inputs()).c_str(), indexList(model->outputs()).c_str());
    std::printf("tensors (%zu):\n", model->tensors().size());
    for (size_t i = 0; i < model->tensors().size(); ++i) printTensor(*model, i);
    std::printf("operators (%zu):\n", model->ops().size());
    size_t unsupported = 0;
    for (const OpDesc& op : model->ops()) {
        std::string name = opName(op.code);
        if (!op.custom_name.empty()) name += " '" + op.custom_name + "'";
        // A null result from findKernel marks the operator as not runnable; the listing carries on
        // so that every such operator gets shown.
        const bool runnable = findKernel(op.code) != nullptr;
        unsupported += runnable ? 0 : 1;
        std::printf("  %4d %s v%d (code %d, options %d) in %s out %s%s\n", op.index, name.c_str(), op.version, op.code,
                    op.options_type, indexList(op.inputs).c_str(), indexList(op.outputs).c_str(),
                    runnable ? "" : "  <- no kernel");
    }
    size_t total = 0, used = 0;
    for (const BufferDesc& b : model->buffers()) {
        total += b.bytes;
        // Counts non-empty buffers: sizes 0, 16, 0, 400 give used 2 and total 416, and the loop
        // below prints only entries 1 and 3, keeping their positions in the full list.
        used += b.bytes ? 1 : 0;
    }
    std::printf("buffers (%zu, %zu with data, %zu bytes):\n", model->buffers().size(), used, total);
    for (size_t i = 0; i < model->buffers().size(); ++i)
        if (model->buffers()[i].bytes)
            std::printf("  %4zu %zu bytes at offset %zu\n", i, model->buffers()[i].bytes,
                        model->buffers()[i].file_offset);
    // Starts at 1 and adds to the same unsupported count. Tensors of these subgraphs are counted
    // but not listed.
    for (size_t g = 1; g < model->subgraphCount(); ++g) {
        const GraphDesc& body = model->graph(g);
        std::printf("subgraph %zu: %zu tensors, %zu operators, inputs %s, outputs %s\n", g, body.tensors.size(),
                    body.ops.size(), indexList(body.inputs).c_str(), indexList(body.outputs).c_str());
        for (const OpDesc& op : body.ops) {
            const bool runnable = findKernel(op.code) != nullptr;
            unsupported += runnable ? 0 : 1;
            std::printf("  %4d %s v%d in %s out %s%s\n", op.index, opName(op.code).c_str(), op.version,
                        indexList(op.inputs).c_str(), indexList(op.outputs).c_str(), runnable ? "" : "  <- no kernel");
        }
    }
    // Missing kernels do not change the exit status; 1 is returned only when loading fails.
    if (unsupported) std::printf("%zu operator(s) have no kernel: the model cannot run\n", unsupported);
    return 0;
}

}  // namespace quietlume::tflite::tool
