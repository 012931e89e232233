/*
 * Loads a TensorFlow Lite flatbuffer into memory the model owns, verifies it, and turns it into
 * plain descriptors. Both factories fill bytes_ and size_ and then call parse, which checks the
 * header and buffer table before reading the subgraphs. Within a subgraph, tensors come first,
 * then operators, then a data-flow check, since each step relies on indices the previous one has
 * validated. Constants and operator options stay as pointers into bytes_, so they are valid only
 * while the Model lives. Faults in the file are reported by throwing ModelError.
 */
#include "model.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "errors.h"
#include "shape.h"
#include "tflite_subset_generated.h"

namespace quietlume::tflite {
namespace {

namespace fb = quietlume::tflite::fb;

// Also the granularity that allocation sizes are rounded to, as aligned_alloc expects a size that
// is a multiple of the alignment.
constexpr size_t kAlignment = 64;
// Operators with this code are told apart by their custom_name, which readOps fills in for this
// code alone.
constexpr int kCustomCode = 32;

std::string tensorLabel(size_t index, const std::string& name)
{
    return "tensor " + std::to_string(index) + " '" + name + "'";
}

template <class T>
std::vector<int> toIndices(const flatbuffers::Vector<T>* vec)
{
    // Flatbuffers returns null for a vector the file leaves out; here that means the same as an
    // empty one.
    if (!vec) return {};
    return {vec->begin(), vec->end()};
}

}  // namespace

std::unique_ptr<Model> Model::fromFile(const std::string& path)
{
    // Opening at the end lets tellg report the file size; the seek back to 0 below must come
    // before the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw ModelError("cannot open " + path);
    const std::streamoff end = in.tellg();
    if (end < 0) throw ModelError("cannot read " + path);
    const auto size = static_cast<size_t>(end);
    auto model = std::unique_ptr<Model>(new Model());
    // Aligned storage keeps constant data aligned as the writer laid it out.
    const size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment + kAlignment;
    // The size is rounded up plus one extra block, so 100 bytes reserve 192 and an empty file
    // still gets a nonzero allocation. Memory from aligned_alloc has to be released with free,
    // hence the deleter.
    model->bytes_ = {static_cast<std::byte*>(std::aligned_alloc(kAlignment, rounded)), std::free};
    if (!model->bytes_) throw ModelError("out of memory reading " + path);
    in.seekg(0);
    // An empty file skips the read and is turned down by the length check in parse.
    if (size && !in.read(reinterpret_cast<char*>(model->bytes_.get()), static_cast<std::streamsize>(size)))
        throw ModelError("cannot read " + path);
    model->size_ = size;
    model->parse();
    return model;
}

// Copies the caller's bytes, so the caller may release or change them once this returns.
std::unique_ptr<Model> Model::fromBytes(const void* data, size_t size)
{
    auto model = std::unique_ptr<Model>(new Model());
    const size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment + kAlignment;
    model->bytes_ = {static_cast<std::byte*>(std::aligned_alloc(kAlignment, rounded)), std::free};
    if (!model->bytes_) throw ModelError("out of memory");
    if (size) std::memcpy(model->bytes_.get(), data, size);
    model->size_ = size;
    model->parse();
    return model;
}

// Needs bytes_ and size_ set. Buffers are read before the graphs because readTensors looks up
// constants in buffers_ by index.
void Model::parse()
{
    const auto* base = reinterpret_cast<const uint8_t*>(bytes_.get());
    // The identifier occupies bytes 4 to 7 and is read before the verifier runs, so those 8 bytes
    // must exist.
    if (size_ < 8) throw ModelError("file too short (" + std::to_string(size_) + " bytes)");
    if (!fb::RootBufferHasIdentifier(base)) {
        throw ModelError("not a TensorFlow Lite model: identifier '" +
                         std::string(reinterpret_cast<const char*>(base) + 4, 4) + "', expected 'TFL3'");
    }
    // The last two arguments cap table nesting at 64 and the number of tables at 10 million, which
    // bounds the work a damaged file can cause.
    flatbuffers::Verifier verifier(base, size_, 64, 10'000'000);
    if (!fb::VerifyRootBuffer(verifier))
        throw ModelError("file is damaged: the flatbuffer does not verify (" + std::to_string(size_) + " bytes)");
    const fb::Root* root = fb::GetRoot(base);
    version_ = root->version();
    if (version_ != 3) throw ModelError("schema version " + std::to_string(version_) + ", expected 3");
    if (root->description()) description_ = root->description()->str();
    if (root->external_buffers() && root->external_buffers()->size() > 0)
        throw ModelError("weights kept in external files are not supported");
    if (!root->subgraphs() || root->subgraphs()->size() == 0) throw ModelError("no subgraphs");

    if (root->buffers()) {
        for (const fb::Blob* blob : *root->buffers()) {
            if (!blob) throw ModelError("null buffer entry");
            if (blob->offset() > 1)
                throw ModelError("buffer data stored outside the flatbuffer (models over 2 GB) is not supported");
            BufferDesc desc;
            // An entry without data is still pushed, with zero bytes, so that positions in
            // buffers_ keep matching the buffer indices stored in tensors. The offset is relative
            // to the start of the file.
            if (blob->data()) {
                desc.bytes = blob->data()->size();
                desc.file_offset = static_cast<size_t>(blob->data()->data() - base);
            }
            buffers_.push_back(desc);
        }
    }
    for (size_t g = 0; g < root->subgraphs()->size(); ++g)
        graphs_.push_back(readGraph(root, root->subgraphs()->Get(static_cast<flatbuffers::uoffset_t>(g)), g));
}

// The void pointers carry the generated flatbuffer types, which model.h does not include; the
// callees cast them back. Tensors must be read before operators, whose tensor indices are checked
// against g.tensors.
GraphDesc Model::readGraph(const void* root, const void* graph, size_t index) const
{
    // Messages about the main graph keep their short form.
    const std::string where = index == 0 ? "" : "subgraph " + std::to_string(index) + ": ";
    if (!graph) throw ModelError(where + "null subgraph");
    GraphDesc g;
    readTensors(graph, g, where);
    readOps(root, graph, g, where);
    checkDataFlow(g, where);
    return g;
}

void Model::readTensors(const void* graph_ptr, GraphDesc& g, const std::string& where) const
{
    const auto* graph = static_cast<const fb::Graph*>(graph_ptr);
    // A graph with neither tensors nor operators is accepted, and its input and output lists stay
    // empty.
    if (!graph->tensors()) {
        if (graph->operators() && graph->operators()->size() > 0) throw ModelError(where + "operators but no tensors");
        return;
    }
    // Turns file offsets back into addresses inside bytes_; buffers without data stay null.
    std::vector<const std::byte*> buffer_data(buffers_.size(), nullptr);
    for (size_t b = 0; b < buffers_.size(); ++b)
        if (buffers_[b].bytes) buffer_data[b] = bytes_.get() + buffers_[b].file_offset;

    size_t index = 0;
    for (const fb::TensorDesc* t : *graph->tensors()) {
        if (!t) throw ModelError(where + "null tensor entry " + std::to_string(index));
        TensorDesc desc;
        desc.name = t->name() ? t->name()->str() : std::string();
        const std::string label = where + tensorLabel(index, desc.name);
        const auto type = typeFromSchema(t->type());
        if (!type) throw ModelError(label + " has unknown type " + std::to_string(t->type()));
        desc.type = *type;
        if (!isSupportedType(desc.type))
            throw ModelError(label + " has type " + typeName(desc.type) + ", which is not supported");
        if (t->shape()) desc.shape.assign(t->shape()->begin(), t->shape()->end());
        if (desc.shape.size() > 8)
            throw ModelError(label + " has rank " + std::to_string(desc.shape.size()) + " (at most 8)");
        if (t->sparsity()) throw ModelError(label + " is sparse, which is not supported");
        if (t->external_buffer() != 0) throw ModelError(label + " uses an external buffer, which is not supported");
        desc.is_variable = t->is_variable();
        desc.buffer = t->buffer();
        // Buffer 0 stands for no constant data, so it is accepted even when the file has no buffer
        // table. Other indices must be in range, because buffers_ is indexed directly below.
        if (desc.buffer >= buffers_.size() && desc.buffer != 0)
            throw ModelError(label + " refers to buffer " + std::to_string(desc.buffer) + " of " +
                             std::to_string(buffers_.size()));
        // A tensor that names an empty buffer keeps a null constant, so checkDataFlow treats it as
        // a value that has to be fed or written.
        if (desc.buffer != 0 && buffers_[desc.buffer].bytes > 0) {
            const int64_t count = checkedCount(desc.shape);
            if (count < 0) throw ModelError(label + " is a constant with an invalid shape " + shapeText(desc.shape));
            // The stored size must match exactly: shape [2, 3] of float32 needs 24 bytes. Kernels
            // can then rely on the shape when reading a constant.
            const size_t expected = static_cast<size_t>(count) * elementSize(desc.type);
            if (buffers_[desc.buffer].bytes != expected)
                throw ModelError(label + " holds " + std::to_string(buffers_[desc.buffer].bytes) +
                                 " bytes, its shape " + shapeText(desc.shape) + " of " + typeName(desc.type) +
                                 " needs " + std::to_string(expected));
            desc.constant = buffer_data[desc.buffer];
            desc.constant_bytes = expected;
            // bytes_ itself starts on a 64-byte boundary, so this depends on where the writer put
            // the data in the file.
            if (reinterpret_cast<uintptr_t>(desc.constant) % elementSize(desc.type) != 0)
                throw ModelError(label + " has misaligned constant data");
        }
        if (const fb::QuantParams* q = t->quantization()) {
            if (q->details_type() != 0 || q->details())
                throw ModelError(label + " uses blockwise or custom quantization, which is not supported");
            // Without scales the quantization stays at its defaults, and zero points on their own
            // are not read.
            if (q->scale() && q->scale()->size() > 0) {
                desc.quant.scale.assign(q->scale()->begin(), q->scale()->end());
                if (const auto* zp = q->zero_point()) {
                    // The verifier checks this vector's length field, not 8-byte alignment of its
                    // elements, so copy the bytes rather than reading int64 in place.
                    desc.quant.zero_point.resize(zp->size());
                    if (zp->size() > 0)
                        std::memcpy(desc.quant.zero_point.data(), zp->Data(), zp->size() * sizeof(int64_t));
                }
                desc.quant.axis = q->quantized_dimension();
                for (int64_t zp : desc.quant.zero_point)
                    if (zp < -65536 || zp > 65536) throw ModelError(label + " has zero point " + std::to_string(zp));
                // One scale covers the whole tensor; more than one means a scale per channel. Zero
                // points may be left out, but if present there must be one for each scale.
                const size_t channels = desc.quant.scale.size();
                if (!desc.quant.zero_point.empty() && desc.quant.zero_point.size() != channels)
                    throw ModelError(label + " has " + std::to_string(channels) + " scales but " +
                                     std::to_string(desc.quant.zero_point.size()) + " zero points");
                // With 16 scales along axis 0, dimension 0 must be 16; a mismatch would let
                // per-channel code index past the scales.
                if (channels > 1) {
                    const int axis = desc.quant.axis;
                    if (axis < 0 || axis >= static_cast<int>(desc.shape.size()) ||
                        desc.shape[static_cast<size_t>(axis)] != static_cast<int32_t>(channels))
                        throw ModelError(label + " has " + std::to_string(channels) + " scales along axis " +
                                         std::to_string(axis) + " of shape " + shapeText(desc.shape));
                }
            }
        }
        g.tensors.push_back(std::move(desc));
        ++index;
    }
    // Read after the tensor loop so that the range check below sees the final tensor count. Unlike
    // operator inputs, -1 is not accepted here.
    g.inputs = toIndices(graph->inputs());
    g.outputs = toIndices(graph->outputs());
    for (const auto* list : {&g.inputs, &g.outputs})
        for (int i : *list)
            if (i < 0 || static_cast<size_t>(i) >= g.tensors.size())
                throw ModelError(where + "graph input or output refers to tensor " + std::to_string(i) + " of " +
                                 std::to_string(g.tensors.size()));
}

// Expects g.tensors to be complete. Operators keep their file order, which checkDataFlow takes as
// the order of execution.
void Model::readOps(const void* root_ptr, const void* graph_ptr, GraphDesc& g, const std::string& where) const
{
    const auto* root = static_cast<const fb::Root*>(root_ptr);
    const auto* graph = static_cast<const fb::Graph*>(graph_ptr);
    if (!graph->operators()) return;
    const auto* base = reinterpret_cast<const uint8_t*>(bytes_.get());
    const size_t code_count = root->operator_codes() ? root->operator_codes()->size() : 0;
    int index = 0;
    for (const fb::Node* node : *graph->operators()) {
        const std::string label = where + "operator " + std::to_string(index);
        if (!node) throw ModelError("null " + label);
        // Must come before the lookup, as Get does not return null for an index past the end. With
        // no code table the count is 0, so the first operator fails here.
        if (node->opcode_index() >= code_count)
            throw ModelError(label + " uses operator code " + std::to_string(node->opcode_index()) + " of " +
                             std::to_string(code_count));
        const fb::OpKind* kind = root->operator_codes()->Get(node->opcode_index());
        if (!kind) throw ModelError(label + " has a null operator code");
        OpDesc op;
        op.index = index;
        // Old files only fill the narrow field, new ones clamp it to 127 and fill the wide one.
        op.code = std::max<int>(kind->narrow_code(), kind->wide_code());
        op.version = kind->version();
        if (op.code == kCustomCode && kind->custom_code()) op.custom_name = kind->custom_code()->str();
        op.inputs = toIndices(node->inputs());
        op.outputs = toIndices(node->outputs());
        // Inputs may be -1, meaning an optional input is left out, so code that follows must test
        // for it before indexing. Outputs have no such case.
        for (int i : op.inputs)
            if (i < -1 || i >= static_cast<int>(g.tensors.size()))
                throw ModelError(label + " reads tensor " + std::to_string(i) + " of " +
                                 std::to_string(g.tensors.size()));
        for (int o : op.outputs)
            if (o < 0 || o >= static_cast<int>(g.tensors.size()))
                throw ModelError(label + " writes tensor " + std::to_string(o) + " of " +
                                 std::to_string(g.tensors.size()));
        op.options_type = node->options_type();
        // The view gets the file's start and size because option fields are bounds-checked when
        // they are read, not here. Without options it stays empty and yields fallbacks.
        if (node->options())
            op.options = OptionsView(reinterpret_cast<const flatbuffers::Table*>(node->options()), base, size_);
        g.ops.push_back(std::move(op));
        ++index;
    }
}

// Walks the operators once in order, tracking which tensors hold a value. Indices must already be
// validated, as they are used here without range checks.
void Model::checkDataFlow(const GraphDesc& g, const std::string& where)
{
    // Every tensor an operator reads must already hold a value when it runs.
    const auto& tensors = g.tensors;
    // The two flags differ for constants: they are ready to read but not produced. Writes to them
    // are caught by a separate test.
    std::vector<char> ready(tensors.size(), 0);
    for (size_t t = 0; t < tensors.size(); ++t) ready[t] = tensors[t].constant != nullptr;
    std::vector<char> produced(tensors.size(), 0);
    // Graph inputs count as produced too, so an operator that writes to one is refused.
    for (int i : g.inputs) ready[static_cast<size_t>(i)] = produced[static_cast<size_t>(i)] = 1;
    for (const OpDesc& op : g.ops) {
        // Variable tensors keep state and may be read before a write. Inputs are checked before
        // this operator's outputs are marked, so reading its own fresh output fails: an operator
        // that reads and writes plain tensor 5 is refused.
        for (int i : op.inputs)
            if (i >= 0 && !ready[static_cast<size_t>(i)] && !tensors[static_cast<size_t>(i)].is_variable)
                throw ModelError(where + "operator " + std::to_string(op.index) + " reads tensor " + std::to_string(i) +
                                 " before any operator writes it");
        for (int o : op.outputs) {
            const auto u = static_cast<size_t>(o);
            // Gives each tensor at most one writer. Listing the same output twice in one operator
            // fails as well, since the first pass sets produced.
            if (produced[u] || tensors[u].constant)
                throw ModelError(where + "operator " + std::to_string(op.index) + " writes tensor " +
                                 std::to_string(o) + ", which already has a value");
            produced[u] = 1;
            ready[u] = 1;
        }
    }
    // A constant or a graph input may serve directly as a graph output, because both are ready
    // from the start.
    for (int o : g.outputs)
        if (!ready[static_cast<size_t>(o)])
            throw ModelError(where + "graph output tensor " + std::to_string(o) + " is never written");
}

}  // namespace quietlume::tflite
