// A recycler keeps the blocks freed on its thread for the next allocations of
// their size, without the shared cache, and hands them back when it goes.
#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace qlmlx
