/*
 * Replaces the global operator new and delete with malloc and free, counting calls to new while a
 * counter runs. The flag and the count are shared by the whole process, so counters must not
 * overlap.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for a failure, so an empty request takes one
    // byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quietlume::testing {

AllocationCounter::AllocationCounter()
{
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter() { stop(); }

long AllocationCounter::stop()
{
    if (!stopped_) {
        counting = false;
        count_ = allocations.load();
        stopped_ = true;
    }
    return count_;
}

}  // namespace quietlume::testing
