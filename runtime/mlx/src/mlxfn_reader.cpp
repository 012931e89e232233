/*
 * Reads an exported function file into an `MlxfnFile`. `read_mlxfn` maps the file and hands the
 * bytes to `parse_mlxfn`, which picks the header layout from the version and runs a `Parser` over
 * them. The parser moves one reader forward through the header and then the traces, so the order
 * of the reads is the file format itself. Constants are collected per file and shared by its
 * traces, while the set of defined ids starts anew for each trace. Malformed input ends the parse
 * with an error instead of a partial result.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "byte_reader.h"
#include "primitive_schema.h"
#include "qlmlx/mlxfn_file.h"

namespace qlmlx {

using detail::ByteReader;
using detail::FormatError;

// Reads up to three dot-separated numbers and stops at the first part not followed by a dot.
// "0.32.1.dev2" gives 0, 32, 1 with `dev` set; "0.31" leaves `patch` at its default.
MlxVersion MlxVersion::parse(const std::string& text)
{
    MlxVersion v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    size_t pos = 0;
    for (int k = 0; k < 3 && pos < text.size(); ++k) {
        size_t end = pos;
        int value = 0;
        // The bound on `value` stops the digits before the int can overflow: the largest result is
        // 999999.
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && value < 100000)
            value = value * 10 + (text[end++] - '0');
        *parts[k] = value;
        if (end < text.size() && text[end] == '.')
            ++end;
        else {
            pos = end;
            break;
        }
        pos = end;
    }
    v.dev = text.find("dev") != std::string::npos;
    return v;
}

// Constants are keyed by id, so one used by several traces counts once.
size_t MlxfnFile::constant_bytes() const
{
    size_t n = 0;
    for (const auto& [id, a] : constants) n += a.nbytes();
    return n;
}

namespace {

Shape read_shape(ByteReader& r, const char* field)
{
    const uint64_t n = r.read_count(field, 4);
    Shape s(static_cast<size_t>(n));
    for (auto& d : s) {
        d = r.read<int32_t>(field);
        // Rejected here because later size computations take dimensions as non-negative.
        if (d < 0) r.fail(std::string(field) + " has a negative dimension " + std::to_string(d));
    }
    return s;
}

class Parser {
public:
    Parser(const uint8_t* data, size_t size, bool with_metadata) : r_(data, size), with_metadata_(with_metadata) {}

    MlxfnFile parse()
    {
        MlxfnFile file;
        file.version_text = r_.read_string("version");
        file.version = MlxVersion::parse(file.version_text);
        const int32_t count = r_.read<int32_t>("trace count");
        // A trace takes at least one byte, so a larger count cannot be true; refusing it here
        // gives a clear error before any trace is read.
        if (count < 0 || uint64_t(count) > r_.remaining())
            r_.fail("trace count " + std::to_string(count) + " is impossible for a file of this size");
        file.shapeless = r_.read_bool("shapeless flag");
        file.has_metadata = with_metadata_;
        if (with_metadata_) file.metadata = r_.read_string("metadata");
        // `read_entry` passes the version to `read_state`, so it must be set before the first
        // trace.
        version_ = file.version;
        for (int32_t t = 0; t < count; ++t) {
            trace_index_ = t;
            file.traces.push_back(read_trace(file));
        }
        // Leftover bytes mean the layout was misread, which also lets `parse_mlxfn` notice a wrong
        // guess about the metadata string.
        if (r_.remaining() != 0) r_.fail(std::to_string(r_.remaining()) + " bytes follow the last trace");
        return file;
    }

private:
    std::string where() const { return "trace " + std::to_string(trace_index_) + ": "; }

    Trace read_trace(MlxfnFile& file)
    {
        Trace t;
        const uint64_t nk = r_.read_count("kwarg names", 8);
        for (uint64_t i = 0; i < nk; ++i) t.kwarg_keys.push_back(r_.read_string("kwarg name"));
        const uint64_t ni = r_.read_count("input ids", 8);
        for (uint64_t i = 0; i < ni; ++i) t.input_ids.push_back(r_.read<uint64_t>("input id"));
        // Keyword inputs are the last ones in the input list, so there cannot be more names than
        // inputs.
        if (nk > ni) r_.fail(where() + std::to_string(nk) + " kwarg names for " + std::to_string(ni) + " inputs");
        const uint64_t ns = r_.read_count("input signatures", 13);
        if (ns != ni) r_.fail(where() + std::to_string(ns) + " input signatures for " + std::to_string(ni) + " inputs");
        for (uint64_t i = 0; i < ns; ++i) {
            InputSignature sig;
            sig.shape = read_shape(r_, "input shape");
            sig.dtype = detail::read_dtype(r_, "input dtype");
            t.input_sigs.push_back(std::move(sig));
        }
        const uint64_t no = r_.read_count("output ids", 8);
        for (uint64_t i = 0; i < no; ++i) t.output_ids.push_back(r_.read<uint64_t>("output id"));
        const uint64_t tape_len = r_.read_count("tape length", 10);

        // `inputs` stays fixed and decides which leaves are legal; `defined` starts with the same
        // ids and grows as the tape is read, so operands can refer only to inputs and earlier
        // entries.
        std::unordered_set<uint64_t> inputs(t.input_ids.begin(), t.input_ids.end());
        std::unordered_set<uint64_t> defined(t.input_ids.begin(), t.input_ids.end());
        for (uint64_t e = 0; e < tape_len; ++e) {
            TapeEntry entry = read_entry(file, inputs, defined);
            t.tape.push_back(std::move(entry));
        }
        // Output ids come before the tape in the file, so they can be checked only once the tape
        // has been read.
        for (uint64_t id : t.output_ids)
            if (!defined.count(id)) r_.fail(where() + "output id " + std::to_string(id) + " is never defined");
        return t;
    }

    TapeEntry read_entry(MlxfnFile& file, const std::unordered_set<uint64_t>& inputs,
                         std::unordered_set<uint64_t>& defined)
    {
        TapeEntry e;
        e.id = r_.read<uint64_t>("tape entry id");
        e.is_node = r_.read_bool("tape entry kind");
        if (!e.is_node) {
            e.is_constant = r_.read_bool("leaf kind");
            if (!e.is_constant) {
                if (!inputs.count(e.id)) r_.fail(where() + "leaf " + std::to_string(e.id) + " is not a declared input");
                // An input leaf has no further fields; its id is in `defined` from the start.
                return e;
            }
            // Shape, dtype and data are stored only at an id's first appearance in the file. Later
            // traces repeat just the id and flags, so reading them again would lose the reader's
            // place.
            if (!file.constants.count(e.id)) {
                Shape shape = read_shape(r_, "constant shape");
                const Dtype dtype = detail::read_dtype(r_, "constant dtype");
                size_t count = 0;
                try {
                    count = shape_size(shape);
                } catch (const std::exception&) {
                    r_.fail(where() + "constant shape " + shape_to_string(shape) + " is too large");
                }
                // Dividing avoids overflow in count * item size: with 100 bytes left, 25 float32
                // values fit and 26 fail.
                if (count > r_.remaining() / size_of(dtype))
                    r_.fail(where() + "constant " + shape_to_string(shape) + " " + dtype_name(dtype) +
                            " needs more bytes than the " + std::to_string(r_.remaining()) + " left");
                const uint8_t* bytes = r_.skip(count * size_of(dtype), "constant data");
                file.constants.emplace(e.id, array(bytes, std::move(shape), dtype));
            }
            // Needed for a repeated constant too, since `defined` belongs to the current trace.
            defined.insert(e.id);
            return e;
        }
        const uint64_t nin = r_.read_count("operand ids", 8);
        for (uint64_t i = 0; i < nin; ++i) {
            const uint64_t id = r_.read<uint64_t>("operand id");
            if (!defined.count(id))
                r_.fail(where() + "operand " + std::to_string(id) + " is used before it is defined");
            e.inputs.push_back(id);
        }
        for (auto& s : e.stream) s = r_.read<int32_t>("stream");
        e.name = r_.read_string("primitive name");
        const detail::Schema* schema = detail::find_schema(e.name);
        // Tested before the schema so that this name gets the specific message whether or not a
        // schema exists.
        if (e.name == "CustomKernel")
            r_.fail(where() + "primitive CustomKernel is a GPU kernel given as source and cannot run on the CPU");
        if (!schema) r_.fail(where() + "unknown primitive \"" + e.name + "\"");
        const size_t state_begin = r_.position();
        e.attrs = detail::read_state(r_, *schema, version_);
        // Keeps the raw bytes `read_state` has just consumed, found by stepping back from the
        // current position: a state spanning positions 100 to 112 copies the last 12 bytes.
        e.state_bytes.assign(r_.here() - (r_.position() - state_begin), r_.here());
        const uint64_t siblings = r_.read<uint64_t>("output count");
        // Zero siblings means a single output whose id is the entry's own, stored without list
        // counts. Otherwise three lists follow, each with one item more than the sibling count: 2
        // siblings need 3 ids, shapes and dtypes.
        if (siblings == 0) {
            e.output_ids.push_back(e.id);
            e.output_shapes.push_back(read_shape(r_, "output shape"));
            e.output_dtypes.push_back(detail::read_dtype(r_, "output dtype"));
        } else {
            const uint64_t n_ids = r_.read_count("output ids", 8);
            for (uint64_t i = 0; i < n_ids; ++i) e.output_ids.push_back(r_.read<uint64_t>("output id"));
            const uint64_t n_shapes = r_.read_count("output shapes", 8);
            for (uint64_t i = 0; i < n_shapes; ++i) e.output_shapes.push_back(read_shape(r_, "output shape"));
            const uint64_t n_dtypes = r_.read_count("output dtypes", 5);
            for (uint64_t i = 0; i < n_dtypes; ++i) e.output_dtypes.push_back(detail::read_dtype(r_, "output dtype"));
            if (n_ids != siblings + 1 || n_shapes != n_ids || n_dtypes != n_ids)
                r_.fail(where() + e.name + " declares " + std::to_string(siblings + 1) + " outputs but lists " +
                        std::to_string(n_ids) + " ids, " + std::to_string(n_shapes) + " shapes and " +
                        std::to_string(n_dtypes) + " dtypes");
            bool found = false;
            for (uint64_t id : e.output_ids) found |= id == e.id;
            if (!found) r_.fail(where() + e.name + " node " + std::to_string(e.id) + " is not among its own outputs");
        }
        // Added after the operand check, so a node cannot take its own output as an operand.
        for (uint64_t id : e.output_ids) defined.insert(id);
        return e;
    }

    ByteReader r_;
    bool with_metadata_;
    MlxVersion version_;
    int32_t trace_index_ = 0;
};

bool header_has_metadata(const MlxVersion& v) { return !(v < MlxVersion{0, 32, 1, false}); }

}  // namespace

MlxfnFile parse_mlxfn(const uint8_t* data, size_t size)
{
    // The header's version picks the layout. Development builds labelled 0.32.1
    // may predate the metadata string: try both and keep the one that parses.
    ByteReader probe(data, size);
    const MlxVersion version = MlxVersion::parse(probe.read_string("version"));
    const bool with_meta = header_has_metadata(version);
    try {
        return Parser(data, size, with_meta).parse();
    } catch (const FormatError&) {
        // Any other version has just one valid layout, so its first error stands.
        if (!(version.dev && version == MlxVersion{0, 32, 1, false})) throw;
    }
    // Starts again from the first byte with a new parser, so nothing from the failed attempt is
    // kept; if this fails too, its error is the one reported.
    return Parser(data, size, !with_meta).parse();
}

// Each failure closes the descriptor or unmaps the file before throwing, and format errors are
// rethrown as runtime errors that name the path.
MlxfnFile read_mlxfn(const std::string& path)
{
    auto fail = [&](const std::string& what) -> void {
        throw std::runtime_error("[import_function] " + path + ": " + what);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("not a regular file");
    }
    const size_t size = size_t(st.st_size);
    // Caught separately because `mmap` refuses a length of zero.
    if (size == 0) {
        ::close(fd);
        fail("the file is empty");
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) fail(std::string("cannot map: ") + std::strerror(errno));
    try {
        // The mapping is gone by the time the caller has the result, so nothing in `file` may
        // point into it.
        MlxfnFile file = parse_mlxfn(static_cast<const uint8_t*>(map), size);
        ::munmap(map, size);
        return file;
    } catch (const FormatError& e) {
        ::munmap(map, size);
        fail(e.what());
    } catch (...) {
        ::munmap(map, size);
        throw;
    }
    // Never reached, since `fail` throws; the compiler cannot tell that from its void return type.
    return {};
}

}  // namespace qlmlx
