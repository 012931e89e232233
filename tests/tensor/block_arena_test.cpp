// Blocks are carved side by side from 2 MB-aligned mappings, freed spans are
// joined and reused, and memory goes back to the system: a large freed span's
// pages at once, a mapping as soon as none of its blocks is in use.
#include "block_arena.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qlmlx::detail {
namespace {

constexpr size_t kMiB = size_t(1) << 20;

char* take(BlockArena& arena, size_t bytes)
{
    auto* p = static_cast<char*>(arena.take(bytes));
    EXPECT_NE(p, nullptr);
    return p;
}

// Whether the page holding `p` is in memory; false also for an address no
// longer mapped.
bool resident(const char* p)
{
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    unsigned char in = 0;
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / page * page);
    if (::mincore(start, page, &in) != 0) return false;
    return (in & 1) != 0;
}

TEST(BlockArena, CarvesBlocksSideBySideFromOneMappingAlignedToHugePages)
{
    BlockArena arena;
    char* first = take(arena, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % BlockArena::kHugePage, 0u);
    char* second = take(arena, 4096);
    char* third = take(arena, 3 * kMiB);
    EXPECT_EQ(second, first + 64);
    EXPECT_EQ(third, second + 4096);
    EXPECT_EQ(arena.mapped_bytes(), BlockArena::kRegionBytes) << "odd sizes are not rounded to 2 MB each";

    // Larger than a region: a mapping of its own, rounded to 2 MB, whose rest
    // serves the next blocks.
    const size_t big = BlockArena::kRegionBytes + 64;
    char* large = take(arena, big);
    const size_t large_mapping = (big + BlockArena::kHugePage - 1) / BlockArena::kHugePage * BlockArena::kHugePage;
    EXPECT_EQ(arena.mapped_bytes(), BlockArena::kRegionBytes + large_mapping);
    std::vector<char*> fill;
    const size_t room = BlockArena::kRegionBytes - 64 - 4096 - 3 * kMiB;
    fill.push_back(take(arena, room));  // fills the first region exactly
    EXPECT_EQ(fill.back(), third + 3 * kMiB);
    EXPECT_EQ(take(arena, 128), large + big);
    EXPECT_EQ(arena.mapped_bytes(), BlockArena::kRegionBytes + large_mapping);
}

TEST(BlockArena, FreedNeighboursJoinIntoOneSpanThatTheNextBlockTakesFirst)
{
    BlockArena arena;
    char* a = take(arena, 4096);
    char* b = take(arena, 4096);
    char* c = take(arena, 4096);
    arena.give_back(b, 4096);
    arena.give_back(a, 4096);
    EXPECT_EQ(take(arena, 8192), a) << "the two freed blocks were not joined";
    arena.give_back(a, 8192);
    EXPECT_EQ(take(arena, 64), a) << "the lowest free span is taken first";
    EXPECT_EQ(take(arena, 8192 - 64), a + 64);
    EXPECT_EQ(take(arena, 64), c + 4096);
}

TEST(BlockArena, MemoryGoesBackToTheSystem)
{
    BlockArena arena;
    char* kept = take(arena, 4096);
    char* large = take(arena, 8 * kMiB);
    std::memset(kept, 1, 4096);
    std::memset(large, 1, 8 * kMiB);
    ASSERT_TRUE(resident(large + 4 * kMiB));

    // A large span freed beside a block in use: its pages go, the block stays.
    arena.give_back(large, 8 * kMiB);
    EXPECT_FALSE(resident(large + 4 * kMiB));
    EXPECT_TRUE(resident(kept));
    EXPECT_EQ(kept[0], 1);
    EXPECT_EQ(arena.mapped_bytes(), BlockArena::kRegionBytes);

    // The last block in use: the whole mapping goes.
    arena.give_back(kept, 4096);
    EXPECT_EQ(arena.mapped_bytes(), 0u);
    unsigned char in = 0;
    EXPECT_NE(::mincore(kept, 4096, &in), 0);
    EXPECT_EQ(errno, ENOMEM) << "the mapping is still there";
}

}  // namespace
}  // namespace qlmlx::detail
