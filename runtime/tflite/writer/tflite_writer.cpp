/*
 * Collects a model as plain vectors and serializes it into a FlatBuffer in one go. The adding
 * methods only append to the current subgraph, while constant data and operator codes go into
 * lists shared by the whole model; tensors and operators refer to them by index. finish() then
 * walks those lists, writing children before the tables that point at them, and save() puts the
 * result on disk. Because entries are appended and not removed, an index handed out earlier keeps
 * its meaning, but a tensor index counts only within its own subgraph.
 */
#include "quietlume/tflite_writer.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tflite_subset_generated.h"

namespace quietlume::tflite {
namespace {

namespace fb = quietlume::tflite::fb;

// The schema numbers its types differently from the C API, so the value can't simply be cast.
// finish() makes this call, so an unsupported type throws there and not when the tensor is added.
int8_t schemaType(TfLiteType type)
{
    switch (type) {
        case kTfLiteFloat32: return 0;
        case kTfLiteFloat16: return 1;
        case kTfLiteInt32: return 2;
        case kTfLiteUInt8: return 3;
        case kTfLiteInt64: return 4;
        case kTfLiteString: return 5;
        case kTfLiteBool: return 6;
        case kTfLiteInt16: return 7;
        case kTfLiteComplex64: return 8;
        case kTfLiteInt8: return 9;
        case kTfLiteFloat64: return 10;
        default: throw std::invalid_argument("the writer has no schema type for TfLiteType " + std::to_string(type));
    }
}

template <class T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    // An empty vector may return a null data(), which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A FlatBuffers vtable opens with two 16-bit sizes, so field 0 sits at byte 4 and field 3 at 4 + 2
// * 3 = 10.
flatbuffers::voffset_t slot(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }

flatbuffers::Offset<fb::Opaque> writeOptions(flatbuffers::FlatBufferBuilder& fbb, const Options& options)
{
    // Vectors must exist before the table that points at them.
    std::vector<flatbuffers::Offset<flatbuffers::Vector<int32_t>>> lists;
    // Fields that are not lists get a 0 entry, so lists[i] lines up with fields()[i] in the loop
    // below.
    for (const auto& f : options.fields())
        lists.push_back(f.kind == Options::Kind::I32s ? fbb.CreateVector(f.list) : 0);
    const auto start = fbb.StartTable();
    for (size_t i = 0; i < options.fields().size(); ++i) {
        const auto& f = options.fields()[i];
        switch (f.kind) {
            // AddElement without a default argument stores the value even when it is zero, so a
            // field that was set is always present in the table.
            case Options::Kind::I8: fbb.AddElement<int8_t>(slot(f.id), static_cast<int8_t>(f.integer)); break;
            case Options::Kind::Bool: fbb.AddElement<uint8_t>(slot(f.id), static_cast<uint8_t>(f.integer)); break;
            case Options::Kind::I32: fbb.AddElement<int32_t>(slot(f.id), static_cast<int32_t>(f.integer)); break;
            case Options::Kind::F32: fbb.AddElement<float>(slot(f.id), f.real); break;
            case Options::Kind::I32s: fbb.AddOffset(slot(f.id), lists[i]); break;
        }
    }
    return flatbuffers::Offset<fb::Opaque>(fbb.EndTable(start));
}

}  // namespace

Options& Options::i32s(int id, std::vector<int32_t> v)
{
    fields_.push_back({id, Kind::I32s, 0, 0.0f, std::move(v)});
    return *this;
}

uint16_t floatToHalf(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xffu) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffffu;
    // Infinity and NaN share the all-ones exponent. A NaN keeps one mantissa bit set, or it would
    // turn into infinity; its payload is dropped.
    if (((bits >> 23) & 0xffu) == 0xffu) return static_cast<uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    // From 65536 upwards (exponent 16 + 15 = 31) the value is out of range and becomes infinity.
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
    if (exponent <= 0) {
        // Below 2^-25, half the smallest subnormal, everything rounds to a zero that keeps its
        // sign.
        if (exponent < -10) return static_cast<uint16_t>(sign);
        // Subnormal halves have no implied leading 1, so it is made explicit before shifting. For
        // 2^-24 the exponent is -9 and the shift 23, so 0x800000 becomes 1, the smallest
        // subnormal.
        mantissa |= 0x800000u;
        const auto shift = static_cast<uint32_t>(14 - exponent);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        // A tie goes up only when the kept part is odd. Rounding 0x3ff up gives 0x400, which is
        // already the correct smallest normal number.
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1fffu;
    // The 13 dropped bits have their halfway point at 0x1000. For 65520 half is 0x7bff with a tie,
    // so it rounds up to 0x7c00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent: correct
    return static_cast<uint16_t>(sign | half);
}

int ModelWriter::tensor(const std::string& name, TfLiteType type, std::vector<int32_t> shape)
{
    // Buffer 0 marks a tensor without stored data.
    current().tensors.push_back({name, type, std::move(shape), 0, {}});
    return static_cast<int>(current().tensors.size()) - 1;
}

int ModelWriter::input(const std::string& name, TfLiteType type, std::vector<int32_t> shape)
{
    const int t = tensor(name, type, std::move(shape));
    current().inputs.push_back(t);
    return t;
}

// Copies the data, so the caller's memory may go away afterwards. The size is not compared with
// the shape or type.
int ModelWriter::constant(const std::string& name, TfLiteType type, std::vector<int32_t> shape, const void* data,
                          size_t bytes, QuantParams quant)
{
    std::vector<uint8_t> copy(bytes);
    if (bytes) std::memcpy(copy.data(), data, bytes);
    buffers_.push_back(std::move(copy));
    // Buffer 0 is taken from the start, so the first constant gets buffer 1.
    current().tensors.push_back(
        {name, type, std::move(shape), static_cast<int>(buffers_.size()) - 1, std::move(quant)});
    return static_cast<int>(current().tensors.size()) - 1;
}

int ModelWriter::constantF32(const std::string& name, std::vector<int32_t> shape, const std::vector<float>& values)
{
    const auto bytes = bytesOf(values);
    return constant(name, kTfLiteFloat32, std::move(shape), bytes.data(), bytes.size());
}

int ModelWriter::constantF16(const std::string& name, std::vector<int32_t> shape, const std::vector<float>& values)
{
    std::vector<uint16_t> halves;
    for (float v : values) halves.push_back(floatToHalf(v));
    const auto bytes = bytesOf(halves);
    return constant(name, kTfLiteFloat16, std::move(shape), bytes.data(), bytes.size());
}

int ModelWriter::constantI32(const std::string& name, std::vector<int32_t> shape, const std::vector<int32_t>& values)
{
    const auto bytes = bytesOf(values);
    return constant(name, kTfLiteInt32, std::move(shape), bytes.data(), bytes.size());
}

int ModelWriter::constantI64(const std::string& name, std::vector<int32_t> shape, const std::vector<int64_t>& values)
{
    const auto bytes = bytesOf(values);
    return constant(name, kTfLiteInt64, std::move(shape), bytes.data(), bytes.size());
}

int ModelWriter::constantI8(const std::string& name, std::vector<int32_t> shape, const std::vector<int8_t>& values,
                            QuantParams quant)
{
    const auto bytes = bytesOf(values);
    return constant(name, kTfLiteInt8, std::move(shape), bytes.data(), bytes.size(), std::move(quant));
}

void ModelWriter::output(int t) { current().outputs.push_back(t); }

int ModelWriter::subgraph()
{
    graphs_.emplace_back();
    current_ = static_cast<int>(graphs_.size()) - 1;
    return current_;
}

void ModelWriter::useSubgraph(int index)
{
    // The call is made only for its range check: a bad index, negative ones included, throws
    // std::out_of_range before current_ changes.
    graphs_.at(static_cast<size_t>(index));
    current_ = index;
}

void ModelWriter::setShape(int t, std::vector<int32_t> shape)
{
    current().tensors.at(static_cast<size_t>(t)).shape = std::move(shape);
}

// The reference points into graphs_, so a later subgraph() call can invalidate it.
const std::vector<int>& ModelWriter::outputs() const { return current().outputs; }

// Operators with equal code, version and custom name share one entry: two version 1 kAdd operators
// both get the same index.
int ModelWriter::codeIndex(int code, int version, const std::string& custom)
{
    for (size_t i = 0; i < codes_.size(); ++i)
        if (codes_[i].code == code && codes_[i].version == version && codes_[i].custom == custom)
            return static_cast<int>(i);
    codes_.push_back({code, version, custom});
    return static_cast<int>(codes_.size()) - 1;
}

void ModelWriter::op(int code, std::vector<int> inputs, std::vector<int> outputs, Options options, int version)
{
    current().ops.push_back({codeIndex(code, version, ""), std::move(inputs), std::move(outputs), std::move(options)});
}

void ModelWriter::customOp(const std::string& name, std::vector<int> inputs, std::vector<int> outputs)
{
    current().ops.push_back({codeIndex(ops::kCustom, 1, name), std::move(inputs), std::move(outputs), Options()});
}

std::vector<uint8_t> ModelWriter::finish() const
{
    flatbuffers::FlatBufferBuilder fbb(1024);
    std::vector<flatbuffers::Offset<fb::Blob>> blobs;
    for (const auto& b : buffers_) {
        flatbuffers::Offset<flatbuffers::Vector<uint8_t>> data = 0;
        // An empty buffer still gets a blob, without data, so blob positions match the buffer
        // indices stored in the tensors.
        if (!b.empty()) {
            // Constant data starts 16-byte aligned, as converters write it.
            fbb.ForceVectorAlignment(b.size(), 1, 16);
            data = fbb.CreateVector(b);
        }
        blobs.push_back(fb::CreateBlob(fbb, data));
    }
    std::vector<flatbuffers::Offset<fb::Graph>> graphs;
    for (const GraphSpec& g : graphs_) {
        std::vector<flatbuffers::Offset<fb::TensorDesc>> tensors;
        for (const auto& t : g.tensors) {
            flatbuffers::Offset<fb::QuantParams> quant = 0;
            if (!t.quant.scale.empty()) {
                std::vector<int64_t> zp = t.quant.zero_point;
                // Scales without zero points get one 0 per scale: three scales give {0, 0, 0}.
                if (zp.empty()) zp.assign(t.quant.scale.size(), 0);
                quant = fb::CreateQuantParams(fbb, 0, 0, fbb.CreateVector(t.quant.scale), fbb.CreateVector(zp), 0, 0,
                                              t.quant.axis);
            }
            tensors.push_back(fb::CreateTensorDesc(fbb, fbb.CreateVector(t.shape), schemaType(t.type),
                                                   static_cast<uint32_t>(t.buffer), fbb.CreateString(t.name), quant));
        }
        std::vector<flatbuffers::Offset<fb::Node>> nodes;
        for (const auto& o : g.ops) {
            const auto ins = fbb.CreateVector(o.inputs);
            const auto outs = fbb.CreateVector(o.outputs);
            flatbuffers::Offset<fb::Opaque> options = 0;
            // A type without fields still gets an empty table, so the tag never stands without
            // one.
            if (o.options.type() != 0 || !o.options.fields().empty()) options = writeOptions(fbb, o.options);
            nodes.push_back(fb::CreateNode(fbb, static_cast<uint32_t>(o.code_index), ins, outs,
                                           static_cast<uint8_t>(o.options.type()), options));
        }
        // graphs is still empty only while the first subgraph is built, so that one alone is named
        // "main".
        graphs.push_back(fb::CreateGraph(fbb, fbb.CreateVector(tensors), fbb.CreateVector(g.inputs),
                                         fbb.CreateVector(g.outputs), fbb.CreateVector(nodes),
                                         fbb.CreateString(graphs.empty() ? "main" : "body")));
    }
    std::vector<flatbuffers::Offset<fb::OpKind>> kinds;
    for (const auto& c : codes_) {
        // Wide codes go in the int32 field; the old int8 field holds 127 for them.
        const auto narrow = static_cast<int8_t>(c.code < 127 ? c.code : 127);
        kinds.push_back(
            fb::CreateOpKind(fbb, narrow, c.custom.empty() ? 0 : fbb.CreateString(c.custom), c.version, c.code));
    }
    const auto root = fb::CreateRoot(fbb, 3, fbb.CreateVector(kinds), fbb.CreateVector(graphs),
                                     fbb.CreateString("Quietlume test model"), fbb.CreateVector(blobs));
    fb::FinishRootBuffer(fbb, root);
    // The builder owns its buffer and frees it on return, so the bytes are copied out.
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

void ModelWriter::save(const std::string& path) const
{
    // Serializing comes before opening, so an exception from finish() leaves an existing file
    // untouched.
    const std::vector<uint8_t> bytes = finish();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves an error state that write() does not clear, so it is caught here too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace quietlume::tflite
