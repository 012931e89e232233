// The arena plan: tensors alive at the same step never share bytes, and tensors that
// are not do, so the arena stays small.
#include <gtest/gtest.h>

#include <random>

#include "memory_plan.h"

namespace {

using quietlume::tflite::Lifetime;
using quietlume::tflite::planMemory;

TEST(MemoryPlan, LiveTensorsNeverOverlapAcrossRandomGraphs)
{
    std::mt19937 rng(42);
    for (int graph = 0; graph < 200; ++graph) {
        std::vector<Lifetime> lifetimes(std::uniform_int_distribution<size_t>(1, 40)(rng));
        for (Lifetime& l : lifetimes) {
            l.bytes = std::uniform_int_distribution<size_t>(0, 5000)(rng);
            l.first = std::uniform_int_distribution<int>(-1, 30)(rng);
            l.last = l.first + std::uniform_int_distribution<int>(0, 8)(rng);
        }
        const auto plan = planMemory(lifetimes, 64);
        for (size_t a = 0; a < lifetimes.size(); ++a) {
            EXPECT_EQ(plan.offsets[a] % 64, 0u);
            EXPECT_LE(plan.offsets[a] + lifetimes[a].bytes, plan.total);
            for (size_t b = a + 1; b < lifetimes.size(); ++b) {
                const bool live_together =
                    lifetimes[a].first <= lifetimes[b].last && lifetimes[b].first <= lifetimes[a].last;
                const bool bytes_overlap = plan.offsets[a] < plan.offsets[b] + lifetimes[b].bytes &&
                                           plan.offsets[b] < plan.offsets[a] + lifetimes[a].bytes;
                EXPECT_FALSE(live_together && bytes_overlap) << "graph " << graph << " tensors " << a << " and " << b;
            }
        }
    }
}

TEST(MemoryPlan, AChainReusesMemory)
{
    // x0 -> x1 -> x2 -> x3: each value dies when the next one is made.
    const std::vector<Lifetime> chain = {{1000, 0, 1}, {1000, 1, 2}, {1000, 2, 3}, {1000, 3, 4}};
    EXPECT_EQ(planMemory(chain, 64).total, 2 * 1024u);
}

}  // namespace
