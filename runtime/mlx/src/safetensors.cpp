/*
 * Reads and writes tensor files made of an 8-byte little-endian header length, a JSON header and
 * the raw tensor bytes. Loading checks a tensor's dtype, shape and byte range against the file
 * before it allocates the array, then reads the data by absolute position, so the order of header
 * entries does not matter. Saving fixes one sorted order of names and walks it twice, first to
 * assign offsets and then to write the data, so both walks must stay the same. The result goes to
 * a temporary file that replaces the target only once it is complete.
 */
#include "qlmlx/safetensors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <vector>

namespace qlmlx {
namespace {

using json = nlohmann::json;

// Same ceiling as the format's reference reader: a header is names and numbers.
constexpr uint64_t kMaxHeaderBytes = 100ull << 20;

struct Tag {
    const char* name;
    Dtype dtype;
};
// Searched from the front in both directions, so a tag or a dtype may stand in one row only.
constexpr Tag kTags[] = {
    {"BOOL", Dtype::Bool},     {"U8", Dtype::UInt8},      {"U16", Dtype::UInt16},  {"U32", Dtype::UInt32},
    {"U64", Dtype::UInt64},    {"I8", Dtype::Int8},       {"I16", Dtype::Int16},   {"I32", Dtype::Int32},
    {"I64", Dtype::Int64},     {"F16", Dtype::Float16},   {"F32", Dtype::Float32}, {"F64", Dtype::Float64},
    {"BF16", Dtype::BFloat16}, {"C64", Dtype::Complex64},
};
// Compares the counts alone, so a new row must name a dtype that is not listed yet.
static_assert(std::size(kTags) == kDtypeCount, "every dtype needs a safetensors tag");

// Never returning matters to the loader: after a catch block that calls this, dtype and count are
// known to be set.
[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw std::runtime_error("[load_safetensors] " + path + ": " + what);
}

// Owns one descriptor and closes it on every way out, exceptions included. Copying is deleted
// because two owners would close the same descriptor twice.
class File {
public:
    File(const std::string& path, int flags, mode_t mode = 0) : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {}
    ~File()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Gives the caller the result of close, which the destructor drops. The descriptor is
    // forgotten even on failure, so the destructor does not close that number again.
    int close_now()
    {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// Loops because pread may return fewer bytes than asked. It returns false on an error and also at
// end of file, where pread gives 0; the file position is not used or moved.
bool read_exact(int fd, void* dst, size_t n, uint64_t offset)
{
    auto* p = static_cast<char*>(dst);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

// Writes at the current file position, so the order of calls decides the layout of the file. A
// short write continues from where it stopped, and an interrupted one is tried again.
bool write_all(int fd, const void* src, size_t n)
{
    const auto* p = static_cast<const char*>(src);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

Shape parse_shape(const std::string& path, const std::string& name, const json& j)
{
    if (!j.is_array()) fail(path, "tensor \"" + name + "\" has no shape list");
    Shape shape;
    for (const auto& d : j) {
        // The type test must come first, since get would convert a fraction silently. Dimensions
        // are stored as int32, hence the upper limit. An empty list passes and gives a scalar.
        if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > std::numeric_limits<int32_t>::max())
            fail(path, "tensor \"" + name + "\" has an invalid dimension " + d.dump());
        shape.push_back(int32_t(d.get<int64_t>()));
    }
    return shape;
}

}  // namespace

const char* safetensors_dtype_tag(Dtype dtype)
{
    for (const auto& t : kTags)
        if (t.dtype == dtype) return t.name;
    throw std::invalid_argument("no safetensors tag for dtype code " + std::to_string(int(dtype)));
}

Dtype dtype_from_safetensors_tag(const std::string& tag)
{
    for (const auto& t : kTags)
        if (tag == t.name) return t.dtype;
    throw std::invalid_argument("unknown safetensors dtype \"" + tag + "\"");
}

std::pair<SafetensorsMap, SafetensorsMetadata> load_safetensors(const std::string& path)
{
    File file(path, O_RDONLY);
    if (!file.ok()) fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) fail(path, "not a regular file");
    const uint64_t file_size = uint64_t(st.st_size);
    // Also keeps file_size - 8 below from wrapping around.
    if (file_size < 8)
        fail(path, "file is " + std::to_string(file_size) + " bytes, shorter than the 8-byte header length");

    uint8_t len_bytes[8];
    if (!read_exact(file.fd(), len_bytes, 8, 0)) fail(path, "cannot read the header length");
    uint64_t header_len = 0;
    // Starts from the last byte because the length is little-endian: bytes 10 01 00 ... in hex
    // give 0x0110, or 272.
    for (int i = 7; i >= 0; --i) header_len = (header_len << 8) | len_bytes[i];
    // Subtracts from the file size rather than adding 8 to the untested length, which could
    // overflow.
    if (header_len > kMaxHeaderBytes || header_len > file_size - 8)
        fail(path,
             "header length " + std::to_string(header_len) + " exceeds the file size " + std::to_string(file_size));

    std::string header(size_t(header_len), '\0');
    if (!read_exact(file.fd(), header.data(), header.size(), 8)) fail(path, "cannot read the header");
    json root;
    try {
        root = json::parse(header);
    } catch (const json::exception& e) {
        fail(path, std::string("header is not valid JSON: ") + e.what());
    }
    if (!root.is_object()) fail(path, "header is not a JSON object");

    const uint64_t data_start = 8 + header_len;
    const uint64_t data_len = file_size - data_start;
    SafetensorsMap tensors;
    SafetensorsMetadata metadata;
    for (const auto& [name, entry] : root.items()) {
        if (name == "__metadata__") {
            if (entry.is_null()) continue;  // MLX writes null when there is none
            if (!entry.is_object()) fail(path, "\"__metadata__\" is not an object");
            for (const auto& [key, value] : entry.items()) {
                if (!value.is_string()) fail(path, "metadata \"" + key + "\" is not a string");
                metadata[key] = value.get<std::string>();
            }
            continue;
        }
        if (!entry.is_object()) fail(path, "tensor \"" + name + "\" is not an object");
        const auto dtype_it = entry.find("dtype");
        const auto shape_it = entry.find("shape");
        const auto offsets_it = entry.find("data_offsets");
        if (dtype_it == entry.end() || !dtype_it->is_string()) fail(path, "tensor \"" + name + "\" has no dtype");
        if (shape_it == entry.end()) fail(path, "tensor \"" + name + "\" has no shape");
        // Requiring unsigned numbers turns away negative and fractional offsets before they are
        // read as uint64.
        if (offsets_it == entry.end() || !offsets_it->is_array() || offsets_it->size() != 2 ||
            !(*offsets_it)[0].is_number_unsigned() || !(*offsets_it)[1].is_number_unsigned())
            fail(path, "tensor \"" + name + "\" has no valid data_offsets");
        Dtype dtype;
        try {
            dtype = dtype_from_safetensors_tag(dtype_it->get<std::string>());
        } catch (const std::invalid_argument& e) {
            fail(path, "tensor \"" + name + "\": " + e.what());
        }
        const Shape shape = parse_shape(path, name, *shape_it);
        const uint64_t begin = (*offsets_it)[0].get<uint64_t>();
        const uint64_t end = (*offsets_it)[1].get<uint64_t>();
        // Offsets count from the end of the header. With begin <= end established here, end -
        // begin below cannot wrap.
        if (begin > end || end > data_len)
            fail(path, "tensor \"" + name + "\" data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                           "] lie outside the " + std::to_string(data_len) + " data bytes");
        size_t count;
        try {
            count = shape_size(shape);
        } catch (const std::exception&) {
            fail(path, "tensor \"" + name + "\" shape " + shape_to_string(shape) + " is too large");
        }
        // A shape of [2, 3] in F32 needs 6 * 4 = 24 bytes, and the offsets must span exactly that
        // many.
        const uint64_t want = uint64_t(count) * size_of(dtype);
        if (end - begin != want)
            fail(path, "tensor \"" + name + "\" holds " + std::to_string(end - begin) + " bytes but shape " +
                           shape_to_string(shape) + " of " + dtype_name(dtype) + " needs " + std::to_string(want));
        // Allocated only now, when the size is known to fit inside the file's data section.
        array a = array::empty(shape, dtype);
        if (want && !read_exact(file.fd(), a.mutable_raw(), size_t(want), data_start + begin))
            fail(path, "cannot read the data of tensor \"" + name + "\"");
        tensors.insert_or_assign(name, std::move(a));
    }
    return {std::move(tensors), std::move(metadata)};
}

void save_safetensors(std::string path, const SafetensorsMap& tensors, const SafetensorsMetadata& metadata)
{
    const std::string suffix = ".safetensors";
    if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        path += suffix;
    // Captures path by reference, after the suffix has been added, so messages show the name
    // really written.
    auto err = [&](const std::string& what) { throw std::runtime_error("[save_safetensors] " + path + ": " + what); };

    // Names in sorted order so the same tensors always give the same bytes.
    std::vector<const std::string*> names;
    for (const auto& [name, a] : tensors) {
        if (name == "__metadata__") err("\"__metadata__\" is reserved and cannot name a tensor");
        names.push_back(&name);
    }
    // The pointers refer to keys inside the map, which must stay unchanged until the data is
    // written.
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });

    json header = json::object();
    if (!metadata.empty()) {
        json meta = json::object();
        for (const auto& [k, v] : metadata) meta[k] = v;
        header["__metadata__"] = meta;
    }
    uint64_t offset = 0;
    for (const auto* name : names) {
        const array& a = tensors.at(*name);
        // Ranges follow each other without gaps: tensors of 24 and 8 bytes get [0, 24] and [24,
        // 32].
        header[*name] = {{"dtype", safetensors_dtype_tag(a.dtype())},
                         {"shape", a.shape()},
                         {"data_offsets", {offset, offset + a.nbytes()}}};
        offset += a.nbytes();
    }
    std::string text = header.dump();
    // A 61-byte header gets 3 spaces and a 64-byte one none. The stored length includes the
    // spaces, which a JSON parser skips.
    text.append((8 - text.size() % 8) % 8, ' ');  // keeps the data 8-byte aligned

    namespace fs = std::filesystem;
    const fs::path target(path);
    // The temporary file sits beside the target because rename cannot move a file between
    // filesystems.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::random_device rd;
    // Appended piece by piece: GCC 12 at -O3 misreads `"." + std::string&&` as an
    // overlapping copy (-Wrestrict).
    std::string tmp_name(1, '.');
    tmp_name += target.filename().string();
    tmp_name += ".tmp";
    tmp_name += std::to_string(rd());
    const fs::path tmp = dir / tmp_name;
    // O_EXCL makes the open fail if the name is already taken, so another file is not overwritten.
    File file(tmp.string(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file.ok()) err(std::string("cannot create a temporary file: ") + std::strerror(errno));
    // The message is built before this runs, so unlink cannot change the errno it reports.
    auto abandon = [&](const std::string& what) {
        ::unlink(tmp.c_str());
        err(what);
    };
    uint8_t len_bytes[8];
    for (int i = 0; i < 8; ++i) len_bytes[i] = uint8_t(uint64_t(text.size()) >> (8 * i));
    if (!write_all(file.fd(), len_bytes, 8) || !write_all(file.fd(), text.data(), text.size()))
        abandon(std::string("write failed: ") + std::strerror(errno));
    for (const auto* name : names) {
        const array& a = tensors.at(*name);
        // The header promises plain row-major data, so a view with gaps or strides has to be laid
        // out first.
        const array c = a.contiguous();
        if (c.nbytes() && !write_all(file.fd(), c.raw(), c.nbytes()))
            abandon(std::string("write failed: ") + std::strerror(errno));
    }
    // The data must reach the disk before the rename makes it visible under the final name.
    // Closing comes before the rename too, as close can still report a write error.
    if (::fsync(file.fd()) != 0 || file.close_now() != 0) abandon(std::string("write failed: ") + std::strerror(errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        abandon(std::string("cannot rename into place: ") + std::strerror(errno));
}

}  // namespace qlmlx
