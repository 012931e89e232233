/*
 * Decodes the parameter bytes stored with a primitive, driven by a table of field kinds built once
 * on first use. A caller looks a stored name up with find_schema, then hands the schema and the
 * file's version to read_state, which walks the fields in table order and turns each non-Null one
 * into an Attr. The format has no tags between fields, so the order of a row is the byte order and
 * one wrong kind shifts what is read after it. Dtypes go through read_dtype and write_dtype, which
 * share a special case for versions before 0.23.0.
 */
#include "primitive_schema.h"

#include <unordered_map>

namespace qlmlx::detail {
namespace {

using K = FieldKind;
constexpr MlxVersion v(int a, int b, int c) { return MlxVersion{a, b, c, false}; }

// Leaves the version range at its defaults, 0.0.0 up to 999.0.0, so read_state takes the field
// from the bytes of any file below 999.0.0.
FieldLayout f(K kind) { return FieldLayout{kind}; }
// `s` is the first version that stores the field; for older files read_state consumes nothing and
// supplies `fallback`.
FieldLayout since(K kind, MlxVersion s, double fallback = 0) { return FieldLayout{kind, s, v(999, 0, 0), fallback}; }

std::vector<Schema> make_table()
{
    std::vector<Schema> t;
    // These primitives have no stored parameters: their field list is empty, so read_state returns
    // no attributes and leaves the reader where it was.
    auto plain = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) t.push_back({n, n, {}});
    };
    plain({"Abs",       "ArcCos",        "ArcCosh",    "ArcSin",    "ArcSinh",      "ArcTan",       "ArcTanh",
           "Ceil",      "Conjugate",     "Cos",        "Cosh",      "Erf",          "ErfInv",       "Exp",
           "Expm1",     "Floor",         "Imag",       "Log1p",     "LogicalNot",   "Negative",     "Real",
           "Round",     "Sigmoid",       "Sign",       "Sin",       "Sinh",         "Square",       "Tan",
           "Tanh",      "Add",           "ArcTan2",    "Divide",    "Greater",      "GreaterEqual", "Less",
           "LessEqual", "LogAddExp",     "LogicalAnd", "LogicalOr", "Maximum",      "Minimum",      "Multiply",
           "NotEqual",  "Power",         "Remainder",  "Subtract",  "DivMod",       "Select",       "Matmul",
           "Full",      "MaskedScatter", "LogSumExp",  "Depends",   "StopGradient", "Copy",         "QRF"});
    auto add = [&](const char* n, std::vector<FieldLayout> fields) { t.push_back({n, n, std::move(fields)}); };
    add("Equal", {f(K::Bool)});
    add("Sqrt", {f(K::Bool)});
    add("Log", {f(K::I32)});
    add("BitwiseBinary", {f(K::I32)});
    add("AsType", {f(K::DtypeField)});
    add("View", {f(K::DtypeField)});
    add("AddMM", {f(K::F32), f(K::F32)});
    add("BlockMaskedMM", {f(K::I32)});
    // A file from before 0.25.0 has neither flag, and both then read as 0.
    add("GatherMM", {since(K::Bool, v(0, 25, 0)), since(K::Bool, v(0, 25, 0))});
    add("QuantizedMatmul", {f(K::I32), f(K::I32), since(K::I32, v(0, 29, 0)), f(K::Bool)});
    add("GatherQMM", {f(K::I32), f(K::I32), since(K::I32, v(0, 29, 0)), f(K::Bool), since(K::Bool, v(0, 25, 0)),
                      since(K::Bool, v(0, 25, 0))});
    add("Quantize", {f(K::Null), f(K::I32), f(K::I32), f(K::I32), f(K::Bool)});
    // Stored under one name and run under another. Its fourth field starts and ends at 999.0.0, an
    // empty range, so it is not read and yields 0. That placeholder keeps the Bool at attribute 3,
    // where Quantize has it too.
    t.push_back(
        {"AffineQuantize", "Quantize", {f(K::Null), f(K::I32), f(K::I32), since(K::I32, v(999, 0, 0)), f(K::Bool)}});
    add("Arange", {f(K::F64), f(K::F64), f(K::F64)});
    add("Broadcast", {f(K::I32Vec)});
    add("BroadcastAxes", {f(K::I32Vec)});
    add("Reshape", {f(K::I32Vec)});
    add("Flatten", {f(K::I32), f(K::I32)});
    add("Unflatten", {f(K::I32), f(K::I32Vec)});
    add("ExpandDims", {f(K::I32Vec)});
    add("Squeeze", {f(K::I32Vec)});
    add("Transpose", {f(K::I32Vec)});
    add("AsStrided", {f(K::I32Vec), f(K::I64Vec), f(K::U64)});
    add("Concatenate", {f(K::I32)});
    add("Split", {f(K::I32Vec), f(K::I32)});
    add("Slice", {f(K::I32Vec), f(K::I32Vec), f(K::I32Vec)});
    // Before 0.32.0 there is no reduce field: plain assignment (4).
    add("SliceUpdate", {since(K::I32, v(0, 32, 0), 4), f(K::I32Vec), f(K::I32Vec), f(K::I32Vec)});
    add("DynamicSlice", {f(K::I32Vec), f(K::I32Vec)});
    add("DynamicSliceUpdate", {f(K::I32Vec)});
    add("Pad", {f(K::I32Vec), f(K::I32Vec), f(K::I32Vec)});
    add("Gather", {f(K::I32Vec), f(K::I32Vec)});
    add("GatherAxis", {f(K::I32)});
    add("Scatter", {f(K::I32), f(K::I32Vec)});
    add("ScatterAxis", {f(K::I32), f(K::I32)});
    add("Reduce", {f(K::I32), f(K::I32Vec)});
    add("ArgReduce", {f(K::I32), f(K::I32)});
    add("Scan", {f(K::I32), f(K::I32), f(K::Bool), f(K::Bool)});
    add("Softmax", {f(K::Bool)});
    add("Sort", {f(K::I32)});
    add("ArgSort", {f(K::I32)});
    add("Partition", {f(K::I32), f(K::I32)});
    add("ArgPartition", {f(K::I32), f(K::I32)});
    add("SearchSorted", {f(K::Bool)});
    add("NumberOfElements", {f(K::I32Vec), f(K::Bool), f(K::DtypeField)});
    add("RandomBits", {f(K::I32Vec), f(K::I32)});
    add("Convolution",
        {f(K::I32Vec), f(K::I32Vec), f(K::I32Vec), f(K::I32Vec), since(K::I32Vec, v(0, 25, 2)), f(K::I32), f(K::Bool)});
    add("FFT", {f(K::U64Vec), f(K::Bool), f(K::Bool)});
    add("Hadamard", {f(K::F32)});
    // The fallback is 1 here, so a file from before 0.24.0 gets a true flag instead of the usual
    // 0.
    add("SVD", {since(K::Bool, v(0, 24, 0), 1)});
    add("Inverse", {f(K::Bool), f(K::Bool)});
    add("Cholesky", {f(K::Bool)});
    add("Eig", {f(K::Bool)});
    add("Eigh", {f(K::Str), f(K::Bool)});
    add("RMSNorm", {f(K::Null), f(K::F32)});
    add("RMSNormVJP", {f(K::Null), f(K::F32)});
    add("LayerNorm", {f(K::Null), f(K::F32)});
    add("LayerNormVJP", {f(K::Null), f(K::F32)});
    add("RoPE", {f(K::Null), f(K::I32), f(K::Bool), f(K::F32), f(K::F32), f(K::Bool)});
    add("ScaledDotProductAttention", {f(K::Null), f(K::F32), since(K::Bool, v(0, 24, 0)), since(K::Bool, v(0, 30, 0)),
                                      since(K::Bool, v(0, 30, 0)), since(K::Bool, v(0, 32, 2))});
    return t;
}

const std::vector<Schema>& table()
{
    // index() keeps pointers to the elements of this vector, so it must stay unchanged once built.
    static const std::vector<Schema> t = make_table();
    return t;
}

const std::unordered_map<std::string, const Schema*>& index()
{
    static const auto idx = [] {
        std::unordered_map<std::string, const Schema*> m;
        // emplace keeps the first entry on a repeated name, so a second row with the same stored
        // name would be ignored here while schema_count still counted it.
        for (const auto& s : table()) m.emplace(s.name, &s);
        return m;
    }();
    return idx;
}

// Reads a count, then that many items of `item` bytes. Four-byte items are sign-extended; any
// other size is read as int64_t, so a U64Vec element of 2^63 or more comes out negative with its
// bits intact.
std::vector<int64_t> read_vec(ByteReader& r, size_t item, const char* field)
{
    const uint64_t n = r.read_count(field, item);
    std::vector<int64_t> out(static_cast<size_t>(n));
    for (auto& x : out) {
        if (item == 4)
            x = r.read<int32_t>(field);
        else
            x = r.read<int64_t>(field);
    }
    return out;
}

}  // namespace

const Schema* find_schema(const std::string& name)
{
    auto it = index().find(name);
    return it == index().end() ? nullptr : it->second;
}

size_t schema_count() { return table().size(); }

Dtype read_dtype(ByteReader& r, const char* field)
{
    const int32_t code = r.read<int32_t>(field);
    const uint8_t itemsize = r.read<uint8_t>(field);
    // MLX 0.22 had no float64: its 11 and 12 are bfloat16 and complex64.
    if (code == 11 && itemsize == 2) return Dtype::BFloat16;
    if (code == 12 && itemsize == 8) return Dtype::Complex64;
    // The code is checked before size_of sees it, as the cast to Dtype means something only for a
    // valid code.
    if (!is_valid_dtype_code(code) || size_of(Dtype(code)) != itemsize)
        r.fail(std::string(field) + " has dtype code " + std::to_string(code) + " with item size " +
               std::to_string(itemsize) + ", which no MLX version uses");
    return Dtype(code);
}

// Inverse of read_dtype: a four-byte code, then a one-byte item size. The two renumbered types get
// their old codes back when the target is older than 0.23.0.
void write_dtype(ByteWriter& w, Dtype dtype, const MlxVersion& version)
{
    int32_t code = int32_t(dtype);
    if (version < MlxVersion{0, 23, 0, false}) {
        if (dtype == Dtype::BFloat16) code = 11;
        if (dtype == Dtype::Complex64) code = 12;
    }
    w.write<int32_t>(code);
    w.write<uint8_t>(uint8_t(size_of(dtype)));
}

std::vector<Attr> read_state(ByteReader& r, const Schema& schema, const MlxVersion& version)
{
    std::vector<Attr> attrs;
    for (const auto& layout : schema.fields) {
        // Null fields take no bytes and no place in the result, so attribute numbers can differ
        // from table positions: the F32 of RMSNorm is field 1 but attribute 0.
        if (layout.kind == K::Null) continue;
        Attr a;
        // `since` is inclusive and `until` exclusive. For SliceUpdate, version 0.31.0 is below
        // 0.32.0, so attribute 0 becomes 4 without touching the reader, and the first I32Vec is
        // read from the same position.
        if (version < layout.since || !(version < layout.until)) {
            // Both number members are set, so the fallback is found whichever of them the field's
            // kind would have filled.
            a.i = int64_t(layout.fallback);
            a.f = layout.fallback;
            attrs.push_back(std::move(a));
            continue;
        }
        // Fields have no names of their own, so the reader is given the primitive's name as the
        // label.
        const char* field = schema.name;
        switch (layout.kind) {
            case K::I32: a.i = r.read<int32_t>(field); break;
            case K::F32: a.f = double(r.read<float>(field)); break;
            case K::F64: a.f = r.read<double>(field); break;
            case K::Bool: a.i = r.read_bool(field); break;
            // Stored in the signed member: values of 2^63 and above turn negative and need a cast
            // back to uint64_t.
            case K::U64: a.i = int64_t(r.read<uint64_t>(field)); break;
            case K::I32Vec: a.v = read_vec(r, 4, field); break;
            case K::I64Vec:
            case K::U64Vec: a.v = read_vec(r, 8, field); break;
            case K::DtypeField: a.dtype = read_dtype(r, field); break;
            case K::Str: a.s = r.read_string(field); break;
            case K::Null: break;
        }
        attrs.push_back(std::move(a));
    }
    return attrs;
}

}  // namespace qlmlx::detail
