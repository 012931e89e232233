// A recycler keeps the blocks freed on its thread for the next allocations of
// their size, without the shared cache, and hands them back when it goes.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "qlmlx/allocator.h"

namespace qlmlx {
namespace {

TEST(Recycler, ServesItsThreadsNextAllocationsAndCountsItsBlocksAsCached)
{
    allocator::clear_cache();
    const size_t active = allocator::active_bytes();
    const void* first = nullptr;
    {
        allocator::Recycler recycler;
        {
            allocator::RecyclerScope scope(recycler);
            auto buffer = allocate_buffer(1000);
            first = buffer->data();
            buffer.reset();
            EXPECT_EQ(allocator::active_bytes(), active);
            EXPECT_EQ(allocator::cached_bytes(), 1024u);

            const size_t takes = allocator::shared_takes();
            auto again = allocate_buffer(1010);  // the same size class
            EXPECT_EQ(again->data(), first);
            EXPECT_EQ(allocator::shared_takes(), takes);
            EXPECT_EQ(allocator::cached_bytes(), 0u);
            auto other = allocate_buffer(5000);  // none of this class kept
            EXPECT_EQ(allocator::shared_takes(), takes + 1);
            again.reset();
            other.reset();
        }
        // Out of its scope the recycler keeps what it has and takes nothing more.
        auto outside = allocate_buffer(1000);
        EXPECT_NE(outside->data(), first);
        outside.reset();
        EXPECT_EQ(allocator::cached_bytes(), 1024u + 8192u + 1024u);
    }
    EXPECT_EQ(allocator::active_bytes(), active);
    EXPECT_EQ(allocator::cached_bytes(), 1024u + 8192u + 1024u) << "the recycler's blocks went to the shared cache";
    allocator::clear_cache();
    EXPECT_EQ(allocator::cached_bytes(), 0u);
}

TEST(Recycler, BlocksFreedOnAnotherThreadGoToTheSharedCache)
{
    allocator::clear_cache();
    allocator::Recycler recycler;
    allocator::RecyclerScope scope(recycler);
    auto buffer = allocate_buffer(256);
    const void* block = buffer->data();
    std::thread([&] { buffer.reset(); }).join();
    const size_t takes = allocator::shared_takes();
    auto again = allocate_buffer(256);
    EXPECT_EQ(allocator::shared_takes(), takes + 1) << "the recycler never saw the block";
    EXPECT_EQ(again->data(), block) << "the shared cache had it";
}

// Whether the page holding `p` is in memory; false also for an address no
// longer mapped.
bool resident(const void* p)
{
    constexpr uintptr_t kPage = 4096;
    unsigned char in = 0;
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / kPage * kPage);
    return ::mincore(page, kPage, &in) == 0 && (in & 1) != 0;
}

TEST(Allocator, ClearingTheCacheGivesAModelsMemoryBackToTheSystem)
{
    allocator::clear_cache();
    std::vector<const char*> blocks;
    {
        std::vector<std::shared_ptr<Buffer>> weights;
        for (size_t bytes : {size_t(5) << 20, size_t(3) << 20, size_t(300) << 10}) {
            weights.push_back(allocate_buffer(bytes));
            std::memset(weights.back()->data(), 1, bytes);
            blocks.push_back(static_cast<const char*>(weights.back()->data()) + bytes / 2);
            EXPECT_TRUE(resident(blocks.back()));
        }
    }
    EXPECT_GT(allocator::cached_bytes(), size_t(8) << 20) << "freed blocks are kept for reuse first";
    allocator::clear_cache();
    for (const char* p : blocks) EXPECT_FALSE(resident(p)) << "a freed block's memory stayed with the process";
}

}  // namespace
}  // namespace qlmlx
