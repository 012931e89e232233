#include "qlmlx/allocator.h"

#include "block_arena.h"

#include <algorithm>
#include <atomic>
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

// Under AddressSanitizer every block comes from malloc, so that the sanitizer
// knows each block's bounds and reports a kernel or reader writing past them.
#if defined(__SANITIZE_ADDRESS__)
#define QL_BLOCKS_FROM_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_BLOCKS_FROM_MALLOC 1
#endif
#endif

#ifdef QL_BLOCKS_FROM_MALLOC
void* system_take(size_t cls) { return std::aligned_alloc(kAlignment, cls); }
void system_give_back(void* p, size_t /*cls*/) { std::free(p); }
#else
detail::BlockArena& arena()
{
    static auto* instance = new detail::BlockArena();  // never destroyed: buffers may outlive static teardown
    return *instance;
}
void* system_take(size_t cls) { return arena().take(cls); }
void system_give_back(void* p, size_t cls) { arena().give_back(p, cls); }
#endif

// The recycler installed on this thread, if any.
thread_local allocator::Recycler* current_recycler = nullptr;

struct Pool {
    std::mutex mutex;
    std::unordered_map<size_t, std::vector<void*>> free_lists;
    // Counted outside the lock too: recyclers move blocks without taking it.
    std::atomic<size_t> active = 0;
    std::atomic<size_t> cached = 0;
    std::atomic<size_t> peak = 0;
    std::atomic<size_t> takes = 0;
    size_t cache_limit = size_t(2) << 30;

    void* take(size_t cls)
    {
        takes.fetch_add(1, std::memory_order_relaxed);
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
        }
        note_active(cls);
        void* p = system_take(cls);
        if (!p) {
            active -= cls;
            throw std::bad_alloc();
        }
        return p;
    }

    void give_back(void* p, size_t cls)
    {
        active -= cls;
        {
            std::lock_guard lock(mutex);
            if (cls <= kLargestCachedBlock && cached + cls <= cache_limit) {
                free_lists[cls].push_back(p);
                cached += cls;
                return;
            }
        }
        system_give_back(p, cls);
    }

    void note_active(size_t cls)
    {
        const size_t now = active.fetch_add(cls, std::memory_order_relaxed) + cls;
        size_t seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }

    void clear()
    {
        std::lock_guard lock(mutex);
        for (auto& [cls, list] : free_lists)
            for (void* p : list) {
                system_give_back(p, cls);
                cached -= cls;
            }
        free_lists.clear();
    }
};

Pool& pool()
{
    static Pool* instance = new Pool();  // never destroyed: buffers may outlive static teardown
    return *instance;
}

}  // namespace

namespace {

void* take_block(size_t cls)
{
    if (allocator::Recycler* r = current_recycler)
        if (void* p = r->take(cls)) return p;
    return pool().take(cls);
}

}  // namespace

Buffer::Buffer(size_t bytes) : ptr_(take_block(size_class(bytes))), size_(bytes) {}

Buffer::~Buffer()
{
    const size_t cls = size_class(size_);
    if (allocator::Recycler* r = current_recycler; r && r->keep(ptr_, cls)) return;
    pool().give_back(ptr_, cls);
}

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

// Every control block made here has this size, so a recycler may hand any of
// them out again.
constexpr size_t kControlBlockBytes = 64;

BlockList& control_blocks()
{
    static BlockList* list = new BlockList();  // never destroyed: buffers may outlive static teardown
    return *list;
}

template <typename T>
struct ControlBlockAllocator {
    using value_type = T;
    ControlBlockAllocator() = default;
    template <typename U>
    ControlBlockAllocator(const ControlBlockAllocator<U>&)
    {}  // NOLINT: rebinding, as allocators do
    T* allocate(size_t n)
    {
        if (n != 1 || alignof(T) > alignof(std::max_align_t)) return std::allocator<T>().allocate(n);
        if (allocator::Recycler* r = current_recycler)
            if (void* p = r->take_control_block()) return static_cast<T*>(p);
        static_assert(sizeof(T) <= kControlBlockBytes);
        return static_cast<T*>(control_blocks().take(kControlBlockBytes));
    }
    void deallocate(T* p, size_t n)
    {
        if (n != 1 || alignof(T) > alignof(std::max_align_t)) return std::allocator<T>().deallocate(p, n);
        if (allocator::Recycler* r = current_recycler) return r->keep_control_block(p);
        control_blocks().give_back(p);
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
size_t active_bytes() { return pool().active; }
size_t cached_bytes() { return pool().cached; }
size_t peak_bytes() { return pool().peak; }
size_t shared_takes() { return pool().takes; }
void reset_peak() { pool().peak = pool().active.load(); }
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

void* Recycler::take(size_t cls)
{
    auto it = free_lists_.find(cls);
    if (it == free_lists_.end() || it->second.empty()) return nullptr;
    void* p = it->second.back();
    it->second.pop_back();
    pool().cached -= cls;
    pool().note_active(cls);
    return p;
}

bool Recycler::keep(void* block, size_t cls)
{
    if (cls > kLargestCachedBlock) return false;
    free_lists_[cls].push_back(block);
    pool().active -= cls;
    pool().cached += cls;
    return true;
}

void* Recycler::take_control_block()
{
    if (control_blocks_.empty()) return nullptr;
    void* p = control_blocks_.back();
    control_blocks_.pop_back();
    return p;
}

void Recycler::keep_control_block(void* block) { control_blocks_.push_back(block); }

Recycler::~Recycler()
{
    for (auto& [cls, list] : free_lists_)
        for (void* p : list) {
            pool().cached -= cls;
            pool().active += cls;
            pool().give_back(p, cls);
        }
    for (void* p : control_blocks_) control_blocks().give_back(p);
}

RecyclerScope::RecyclerScope(Recycler& recycler) : previous_(current_recycler) { current_recycler = &recycler; }

RecyclerScope::~RecyclerScope() { current_recycler = previous_; }
}  // namespace allocator

}  // namespace qlmlx
