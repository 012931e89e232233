#pragma once
// Bounded little-endian reading of a file held in memory. Every read checks the
// bytes left and every count is bounded before anything is allocated, so a cut
// or corrupt file ends in one error naming the field, never a crash.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qlmlx::detail {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* here() const { return data_ + pos_; }

    template <typename T>
    T read(const char* field)
    {
        need(sizeof(T), field);
        T v;
        std::memcpy(&v, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    bool read_bool(const char* field)
    {
        const uint8_t b = read<uint8_t>(field);
        if (b > 1) fail(std::string(field) + " is " + std::to_string(b) + ", not a boolean");
        return b == 1;
    }
    // A count of items of at least `min_item_bytes` each, which must fit in the rest of the file.
    uint64_t read_count(const char* field, size_t min_item_bytes)
    {
        const uint64_t n = read<uint64_t>(field);
        if (min_item_bytes > 0 && n > remaining() / min_item_bytes)
            fail(std::string(field) + " count " + std::to_string(n) + " exceeds the " + std::to_string(remaining()) +
                 " bytes left");
        return n;
    }
    std::string read_string(const char* field)
    {
        const uint64_t n = read_count(field, 1);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), size_t(n));
        pos_ += size_t(n);
        return s;
    }
    const uint8_t* skip(size_t n, const char* field)
    {
        need(n, field);
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

    [[noreturn]] void fail(const std::string& what) const
    {
        throw FormatError(what + " (at byte " + std::to_string(pos_) + " of " + std::to_string(size_) + ")");
    }

private:
    void need(size_t n, const char* field) const
    {
        if (n > remaining())
            fail(std::string("file ends inside ") + field + ": " + std::to_string(n) + " bytes needed, " +
                 std::to_string(remaining()) + " left");
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class ByteWriter {
public:
    template <typename T>
    void write(T v)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
    }
    void write_bool(bool b) { write<uint8_t>(b ? 1 : 0); }
    void write_string(const std::string& s)
    {
        write<uint64_t>(s.size());
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    void write_bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace qlmlx::detail
