#pragma once
// The .mlxfn container as read from disk: header, traces, tapes and the
// file-wide constant table. Reading validates the whole file; writing gives the
// same bytes back for every file that was read.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qlmlx/array.h"

namespace qlmlx {

struct MlxVersion {
    int major = 0, minor = 0, patch = 0;
    bool dev = false;  // a development build ("0.32.1.dev20260101+abc")
    auto operator<=>(const MlxVersion& o) const
    {
        if (auto c = major <=> o.major; c != 0) return c;
        if (auto c = minor <=> o.minor; c != 0) return c;
        return patch <=> o.patch;
    }
    bool operator==(const MlxVersion& o) const { return major == o.major && minor == o.minor && patch == o.patch; }
    static MlxVersion parse(const std::string& text);
};

// One primitive parameter, normalised to the newest layout of its primitive.
struct Attr {
    int64_t i = 0;           // integers, booleans, enumerations
    double f = 0;            // floats
    std::vector<int64_t> v;  // shapes, axis lists, strides
    std::string s;           // strings
    Dtype dtype = Dtype::Float32;
};

struct InputSignature {
    Shape shape;
    Dtype dtype;
};

struct TapeEntry {
    uint64_t id = 0;
    bool is_node = false;
    bool is_constant = false;  // leaves only: a constant, else a trace input
    // Nodes only:
    std::vector<uint64_t> inputs;
    std::array<int32_t, 3> stream{};
    std::string name;                  // as stored (e.g. "AffineQuantize")
    std::vector<uint8_t> state_bytes;  // the parameter bytes as stored
    std::vector<Attr> attrs;
    std::vector<uint64_t> output_ids;  // one or more; `id` is one of them
    std::vector<Shape> output_shapes;
    std::vector<Dtype> output_dtypes;
};

struct Trace {
    std::vector<std::string> kwarg_keys;
    std::vector<uint64_t> input_ids;
    std::vector<InputSignature> input_sigs;
    std::vector<uint64_t> output_ids;
    std::vector<TapeEntry> tape;

    size_t positional_count() const { return input_ids.size() - kwarg_keys.size(); }
};

struct MlxfnFile {
    std::string version_text;
    MlxVersion version;
    bool shapeless = false;
    bool has_metadata = false;  // the header layout of MLX >= 0.32.1
    std::string metadata;
    std::vector<Trace> traces;
    std::map<uint64_t, array> constants;  // file-wide, by id

    size_t constant_bytes() const;
};

// Throws std::runtime_error("[import_function] PATH: ...") on any defect.
MlxfnFile read_mlxfn(const std::string& path);
MlxfnFile parse_mlxfn(const uint8_t* data, size_t size);
std::vector<uint8_t> serialize_mlxfn(const MlxfnFile& file);
void write_mlxfn(const std::string& path, const MlxfnFile& file);

}  // namespace qlmlx
