#pragma once
// Buffers for array data. Freed buffers are kept in a size-keyed cache so that a
// graph run again with the same shapes allocates nothing from the system.
#include <cstddef>
#include <memory>

namespace qlmlx {

class Buffer {
public:
    explicit Buffer(size_t bytes);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void* data() { return ptr_; }
    const void* data() const { return ptr_; }
    size_t size() const { return size_; }

private:
    void* ptr_;
    size_t size_;
};

std::shared_ptr<Buffer> allocate_buffer(size_t bytes);

namespace allocator {
size_t active_bytes();  // held by live buffers
size_t cached_bytes();  // freed, kept for reuse
size_t peak_bytes();    // highest active_bytes since start or the last reset_peak
void reset_peak();
void clear_cache();
// Cached bytes above this limit go back to the system at once.
void set_cache_limit(size_t bytes);
}  // namespace allocator

}  // namespace qlmlx
