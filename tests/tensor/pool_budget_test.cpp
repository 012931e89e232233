#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "qlmlx/loop_costs.h"
#include "qlmlx/watch_budget.h"

namespace qlmlx {
namespace {

using std::chrono::microseconds;
using Duration = WatchBudget::Duration;

// Plays a worker's life against the rule: it works, then watches for the next
// loop, which comes after `gap`; a watch that ends first is a sleep.
struct Worker {
    WatchBudget budget;
    Duration worked{0}, watched{0};

    // Returns whether the watch caught the loop.
    bool cycle(Duration work, Duration gap)
    {
        budget.worked(work);
        worked += work;
        const Duration watch = budget.watch(false);
        const bool caught = gap <= watch;
        const Duration spent = caught ? gap : watch;
        budget.watched(watch, spent, caught);
        watched += spent;
        if (!caught) budget.woken();
        return caught;
    }
};

// Whatever the work and the gaps, watching costs at most a quarter of the work
// (plus what a wake-up grants and the credit it may carry over): the CPU a call
// costs beyond its work is bounded.
TEST(WatchBudget, WatchingStaysWithinAShareOfTheWork)
{
    const struct {
        const char* name;
        int work_us_low, work_us_high, gap_us_low, gap_us_high;
    } cases[] = {{"short work, short gaps", 1, 10, 1, 20},
                 {"short work, long gaps", 1, 10, 50, 500},
                 {"long work, short gaps", 100, 1000, 1, 20},
                 {"mixed", 1, 1000, 1, 1000}};
    for (const auto& c : cases) {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> work(c.work_us_low, c.work_us_high), gap(c.gap_us_low, c.gap_us_high);
        Worker w;
        int sleeps = 0;
        for (int i = 0; i < 20000; ++i)
            sleeps += w.cycle(microseconds(work(random)), microseconds(gap(random))) ? 0 : 1;
        const Duration granted = sleeps * WatchBudget::kWokenCredit;
        EXPECT_LE(w.watched, w.worked / WatchBudget::kWorkPerWatch + granted + WatchBudget::kMostCredit) << c.name;
    }
    // Without a wake-up between, no work means no watching at all.
    WatchBudget idle;
    idle.worked(Duration(0));
    EXPECT_EQ(idle.watch(false), Duration(0));
    // Nor while other programs compete for the cores, whatever the credit.
    WatchBudget rich;
    rich.worked(microseconds(10000));
    EXPECT_GT(rich.watch(false), Duration(0));
    EXPECT_EQ(rich.watch(true), Duration(0));
}

// The watch follows the gaps: near a steady gap, long enough for the short ones
// of a mix where they are three in four or more, never beyond the longest watch.
TEST(WatchBudget, TheWatchFollowsTheTypicalGap)
{
    const struct {
        const char* name;
        int short_gap_us, long_gap_us, long_in_eight;
        int low_us, high_us;
    } cases[] = {{"steady 10 us", 10, 10, 0, 8, 13},
                 {"one in eight long", 6, 400, 1, 5, 9},
                 {"three in four long", 6, 400, 6, 80, 100}};
    for (const auto& c : cases) {
        Worker w;
        for (int i = 0; i < 4000; ++i) {
            const int gap = i % 8 < c.long_in_eight ? c.long_gap_us : c.short_gap_us;
            w.cycle(microseconds(1000), microseconds(gap));  // work enough that the credit never binds
        }
        const auto typical = std::chrono::duration_cast<microseconds>(w.budget.typical_gap()).count();
        EXPECT_GE(typical, c.low_us) << c.name;
        EXPECT_LE(typical, c.high_us) << c.name;
    }
}

TEST(LoopCosts, RemembersEachKindAndLengthAndFollowsChange)
{
    LoopCosts costs;
    const uintptr_t kernel = 0x1000, other = 0x2000;
    EXPECT_EQ(costs.expected_ns(kernel, 512), 0.0);
    costs.record(kernel, 512, 8000);
    costs.record(other, 512, 100);
    costs.record(kernel, 64, 50);
    EXPECT_EQ(costs.expected_ns(kernel, 512), 8000);
    EXPECT_EQ(costs.expected_ns(other, 512), 100);
    EXPECT_EQ(costs.expected_ns(kernel, 64), 50);
    EXPECT_EQ(costs.expected_ns(kernel, 513), 0.0);
    // One slow loop moves the estimate a quarter of the way; a lasting change wins.
    costs.record(kernel, 512, 16000);
    EXPECT_EQ(costs.expected_ns(kernel, 512), 10000);
    for (int i = 0; i < 40; ++i) costs.record(kernel, 512, 16000);
    EXPECT_NEAR(costs.expected_ns(kernel, 512), 16000, 1);
}

}  // namespace
}  // namespace qlmlx
