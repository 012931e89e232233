#pragma once
// Buffers for array data. Freed buffers are kept in a size-keyed cache so that a
// graph run again with the same shapes allocates nothing from the system. The
// blocks themselves are carved from 2 MB-aligned mappings on transparent huge
// pages (see block_arena.h), so a frame's weights and caches need few
// translations, and those mappings go back to the system once emptied.
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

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
// Blocks handed out by the shared cache or the system since start: a warm
// graph call, served by its recycler, leaves this unchanged.
size_t shared_takes();
void clear_cache();
// Cached bytes above this limit go back to the system at once.
void set_cache_limit(size_t bytes);

// Blocks freed on one thread while a graph runs there, kept for that graph's
// next allocations of the same size class: a warm frame then takes no lock and
// asks the system for nothing. A recycler serves only the thread that has it
// installed (RecyclerScope); blocks freed elsewhere go to the shared cache.
// Its blocks count as cached, and go back to the shared cache when it goes.
class Recycler {
public:
    Recycler() = default;
    ~Recycler();
    Recycler(const Recycler&) = delete;
    Recycler& operator=(const Recycler&) = delete;

    void* take(size_t cls);
    // False when the block is one this recycler does not keep.
    bool keep(void* block, size_t cls);
    void* take_control_block();
    void keep_control_block(void* block);

private:
    std::unordered_map<size_t, std::vector<void*>> free_lists_;
    std::vector<void*> control_blocks_;
};

// Installs a recycler on the calling thread for the scope's lifetime.
class RecyclerScope {
public:
    explicit RecyclerScope(Recycler& recycler);
    ~RecyclerScope();
    RecyclerScope(const RecyclerScope&) = delete;
    RecyclerScope& operator=(const RecyclerScope&) = delete;

private:
    Recycler* previous_;
};
}  // namespace allocator

}  // namespace qlmlx
