/*
 * Turns an MlxfnFile into one byte vector and puts it on disk. The header, then each trace with
 * its tape, goes through a single ByteWriter, so the order of the write calls is the file format
 * and can't be changed on its own. Serialization finishes before any file is opened, and the bytes
 * reach the target path only by renaming a finished temporary file, so a failure on the way leaves
 * an existing target as it was.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "byte_reader.h"
#include "primitive_schema.h"
#include "qlmlx/mlxfn_file.h"

namespace qlmlx {
namespace {

using detail::ByteWriter;

// The rank goes first because the dimensions have no end mark; a scalar is just a count of 0.
void write_shape(ByteWriter& w, const Shape& s)
{
    w.write<uint64_t>(s.size());
    for (int32_t d : s) w.write<int32_t>(d);
}

}  // namespace

std::vector<uint8_t> serialize_mlxfn(const MlxfnFile& file)
{
    ByteWriter w;
    w.write_string(file.version_text);
    w.write<int32_t>(int32_t(file.traces.size()));
    w.write_bool(file.shapeless);
    // No presence flag is written here: without metadata not even an empty string goes out, and
    // the first trace follows the shapeless flag directly.
    if (file.has_metadata) w.write_string(file.metadata);
    std::set<uint64_t> written;  // constants carry their data only at their first use in the file
    for (const Trace& t : file.traces) {
        w.write<uint64_t>(t.kwarg_keys.size());
        for (const auto& k : t.kwarg_keys) w.write_string(k);
        w.write<uint64_t>(t.input_ids.size());
        for (uint64_t id : t.input_ids) w.write<uint64_t>(id);
        w.write<uint64_t>(t.input_sigs.size());
        for (const auto& sig : t.input_sigs) {
            write_shape(w, sig.shape);
            detail::write_dtype(w, sig.dtype, file.version);
        }
        w.write<uint64_t>(t.output_ids.size());
        for (uint64_t id : t.output_ids) w.write<uint64_t>(id);
        w.write<uint64_t>(t.tape.size());
        for (const TapeEntry& e : t.tape) {
            w.write<uint64_t>(e.id);
            w.write_bool(e.is_node);
            if (!e.is_node) {
                w.write_bool(e.is_constant);
                // insert().second is true only for a new id, and the set outlives the trace loop.
                // If id 7 is a constant in two traces, the first entry carries shape, dtype and
                // data, the second only the id and the two flags.
                if (e.is_constant && written.insert(e.id).second) {
                    const array& c = file.constants.at(e.id);
                    write_shape(w, c.shape());
                    detail::write_dtype(w, c.dtype(), file.version);
                    // The elements of a strided array need not be adjacent, while the file holds
                    // them as one run of nbytes() bytes.
                    const array cc = c.contiguous();
                    w.write_bytes(cc.raw(), cc.nbytes());
                }
                continue;
            }
            w.write<uint64_t>(e.inputs.size());
            for (uint64_t id : e.inputs) w.write<uint64_t>(id);
            for (int32_t s : e.stream) w.write<int32_t>(s);
            w.write_string(e.name);
            w.write_bytes(e.state_bytes.data(), e.state_bytes.size());
            // Counts the outputs beyond the first, and so selects the layout that follows. One
            // output writes 0, then a bare shape and dtype; three outputs write 2, then id, shape
            // and dtype lists that each carry their own count.
            w.write<uint64_t>(e.output_ids.size() - 1);
            if (e.output_ids.size() == 1) {
                write_shape(w, e.output_shapes.at(0));
                detail::write_dtype(w, e.output_dtypes.at(0), file.version);
            } else {
                w.write<uint64_t>(e.output_ids.size());
                for (uint64_t id : e.output_ids) w.write<uint64_t>(id);
                w.write<uint64_t>(e.output_shapes.size());
                for (const auto& s : e.output_shapes) write_shape(w, s);
                w.write<uint64_t>(e.output_dtypes.size());
                for (Dtype d : e.output_dtypes) detail::write_dtype(w, d, file.version);
            }
        }
    }
    return std::move(w.bytes());
}

void write_mlxfn(const std::string& path, const MlxfnFile& file)
{
    const std::vector<uint8_t> bytes = serialize_mlxfn(file);
    // Same directory as the target, since rename cannot cross file systems.
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("[export_function] " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        // write may accept fewer bytes than asked, so each round resumes at done; an interrupted
        // call that wrote nothing is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error("[export_function] " + path + ": " + std::strerror(err));
        }
        done += size_t(n);
    }
    // close can still report a write error, so the rename runs only after it succeeds.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error("[export_function] " + path + ": " + std::strerror(err));
    }
}

}  // namespace qlmlx
