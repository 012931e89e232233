#pragma once
// The parameter layout of every primitive MLX can write, by stored name, with
// the MLX versions in which each field exists.
#include <string>
#include <vector>

#include "byte_reader.h"
#include "qlmlx/mlxfn_file.h"

namespace qlmlx::detail {

enum class FieldKind { Null, I32, F32, F64, Bool, I32Vec, I64Vec, U64Vec, U64, DtypeField, Str };

struct FieldLayout {
    FieldKind kind;
    MlxVersion since{0, 0, 0};
    MlxVersion until{999, 0, 0};  // first version without the field
    double fallback = 0;          // value given when the file's version lacks the field
};

struct Schema {
    const char* name;
    const char* canonical;  // the name the runtime executes it as
    std::vector<FieldLayout> fields;
};

// nullptr for names MLX never writes.
const Schema* find_schema(const std::string& name);
size_t schema_count();

// Reads the parameters of `schema` as laid out by `version`; Null fields are not kept.
std::vector<Attr> read_state(ByteReader& r, const Schema& schema, const MlxVersion& version);
// (code, itemsize) as stored; the itemsize tells 0.22's codes from today's.
Dtype read_dtype(ByteReader& r, const char* field);
void write_dtype(ByteWriter& w, Dtype dtype, const MlxVersion& version);

}  // namespace qlmlx::detail
