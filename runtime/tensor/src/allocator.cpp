#include "qlmlx/allocator.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace qlmlx {
namespace {

constexpr size_t kAlignment = 64;
// Blocks this large are weights or one-off buffers, not a frame's temporaries:
// they go straight back to the system so an unloaded model frees its memory.
constexpr size_t kLargestCachedBlock = size_t(64) << 20;

// Rounds sizes into few classes so buffers of nearly equal size are shared.
size_t size_class(size_t bytes)
{
    if (bytes == 0) return kAlignment;
    if (bytes <= 4096) return (bytes + kAlignment - 1) / kAlignment * kAlignment;
    return (bytes + 4095) / 4096 * 4096;
}

struct Pool {
    std::mutex mutex;
    std::unordered_map<size_t, std::vector<void*>> free_lists;
    size_t active = 0;
    size_t cached = 0;
    size_t peak = 0;
    size_t cache_limit = size_t(2) << 30;

    void* take(size_t cls)
    {
        {
            std::lock_guard lock(mutex);
            auto it = free_lists.find(cls);
            if (it != free_lists.end() && !it->second.empty()) {
                void* p = it->second.back();
                it->second.pop_back();
                cached -= cls;
                note_active(cls);
                return p;
            }
            note_active(cls);
        }
        void* p = std::aligned_alloc(kAlignment, cls);
        if (!p) {
            std::lock_guard lock(mutex);
            active -= cls;
            throw std::bad_alloc();
        }
        return p;
    }

    void give_back(void* p, size_t cls)
    {
        std::lock_guard lock(mutex);
        active -= cls;
        if (cls > kLargestCachedBlock || cached + cls > cache_limit) {
            std::free(p);
            return;
        }
        free_lists[cls].push_back(p);
        cached += cls;
    }

    void note_active(size_t cls)
    {
        active += cls;
        if (active > peak) peak = active;
    }

    void clear()
    {
        std::lock_guard lock(mutex);
        for (auto& [cls, list] : free_lists)
            for (void* p : list) std::free(p);
        free_lists.clear();
        cached = 0;
    }
};

Pool& pool()
{
    static Pool* instance = new Pool();  // never destroyed: buffers may outlive static teardown
    return *instance;
}

}  // namespace

Buffer::Buffer(size_t bytes) : ptr_(pool().take(size_class(bytes))), size_(bytes) {}

Buffer::~Buffer() { pool().give_back(ptr_, size_class(size_)); }

namespace {

// Freed blocks of one size, linked through their first bytes, for the shared
// pointers' control blocks: a warm graph call then asks the system for none.
// The blocks are few (one per live buffer at the peak) and kept for good.
class BlockList {
public:
    void* take(size_t bytes)
    {
        {
            std::lock_guard lock(mutex_);
            if (head_) {
                Link* l = head_;
                head_ = l->next;
                return l;
            }
        }
        return ::operator new(std::max(bytes, sizeof(Link)));
    }
    void give_back(void* p)
    {
        std::lock_guard lock(mutex_);
        head_ = new (p) Link{head_};
    }

private:
    struct Link {
        Link* next;
    };
    std::mutex mutex_;
    Link* head_ = nullptr;
};

template <typename T>
struct ControlBlockAllocator {
    using value_type = T;
    ControlBlockAllocator() = default;
    template <typename U>
    ControlBlockAllocator(const ControlBlockAllocator<U>&)
    {}  // NOLINT: rebinding, as allocators do
    static BlockList& blocks()
    {
        static BlockList* list = new BlockList();  // never destroyed: buffers may outlive static teardown
        return *list;
    }
    T* allocate(size_t n)
    {
        if (n != 1 || alignof(T) > alignof(std::max_align_t)) return std::allocator<T>().allocate(n);
        return static_cast<T*>(blocks().take(sizeof(T)));
    }
    void deallocate(T* p, size_t n)
    {
        if (n != 1 || alignof(T) > alignof(std::max_align_t)) return std::allocator<T>().deallocate(p, n);
        blocks().give_back(p);
    }
    template <typename U>
    bool operator==(const ControlBlockAllocator<U>&) const
    {
        return true;
    }
};

}  // namespace

std::shared_ptr<Buffer> allocate_buffer(size_t bytes)
{
    return std::allocate_shared<Buffer>(ControlBlockAllocator<Buffer>(), bytes);
}

namespace allocator {
size_t active_bytes()
{
    std::lock_guard lock(pool().mutex);
    return pool().active;
}
size_t cached_bytes()
{
    std::lock_guard lock(pool().mutex);
    return pool().cached;
}
size_t peak_bytes()
{
    std::lock_guard lock(pool().mutex);
    return pool().peak;
}
void reset_peak()
{
    std::lock_guard lock(pool().mutex);
    pool().peak = pool().active;
}
void clear_cache() { pool().clear(); }
void set_cache_limit(size_t bytes)
{
    {
        std::lock_guard lock(pool().mutex);
        pool().cache_limit = bytes;
        if (pool().cached <= bytes) return;
    }
    pool().clear();
}
}  // namespace allocator

}  // namespace qlmlx
