#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "qlmlx/loop_schedule.h"

namespace qlmlx {
namespace {

using std::chrono::microseconds;
using Duration = LoopSchedule::Duration;
using Loop = LoopSchedule::Loop;

Loop pooled(uintptr_t kind, int64_t n, int gap_us, int took_us, int share_us, unsigned threads = 8)
{
    return {kind, n, microseconds(gap_us), microseconds(took_us), microseconds(share_us), threads};
}
Loop alone(uintptr_t kind, int64_t n, int gap_us, int took_us)
{
    return {kind, n, microseconds(gap_us), microseconds(took_us), microseconds(took_us), 1};
}

// Runs one call of `loops`; returns what the schedule told each loop's workers.
std::vector<LoopSchedule::Next> call(LoopSchedule& schedule, const std::vector<Loop>& loops)
{
    schedule.start_call();
    std::vector<LoopSchedule::Next> told;
    for (const Loop& loop : loops) {
        schedule.follows(loop.kind, loop.n);
        told.push_back(schedule.next());
        schedule.record(loop);
    }
    return told;
}

// A call like a large model's layer: long products with short gaps, a loop on
// the caller alone between two of them, and a long gap before the last.
TEST(LoopSchedule, WorkersWatchThroughShortGapsAndSetAnAlarmForLongOnes)
{
    const std::vector<Loop> layer = {
        pooled(1, 384, 5, 20, 15),   // 0
        pooled(2, 16, 3, 10, 5),     // 1: too short to wait for, but on the way
        alone(3, 4, 2, 4),           // 2
        pooled(1, 512, 3, 25, 19),   // 3: 3 + 4 + 3 us after loop 1
        pooled(1, 128, 60, 20, 16),  // 4: after a long gap
    };
    LoopSchedule schedule;
    const auto first = call(schedule, layer);
    for (const auto& next : first) EXPECT_EQ(next.threads, 0u) << "nothing is known on the first call";
    const auto told = call(schedule, layer);
    const struct {
        const char* name;
        size_t loop;
        unsigned threads;
        int after_us;
        bool alarm;
    } rows[] = {{"short gap", 0, 8, 20 + 3, false},
                {"across a loop on the caller", 1, 8, 10 + 2 + 4 + 3, false},
                {"the caller's own loop", 2, 8, 4 + 3, false},
                {"long gap", 3, 8, 25 + 60, true},
                {"the last loop", 4, 0, 0, false}};
    for (const auto& row : rows) {
        const auto& next = told[row.loop];
        EXPECT_EQ(next.threads, row.threads) << row.name;
        if (next.threads == 0) continue;
        EXPECT_EQ(next.after, Duration(microseconds(row.after_us))) << row.name;
        EXPECT_EQ(next.alarm, row.alarm) << row.name;
        EXPECT_GE(next.most, next.alarm ? LoopSchedule::kAlarmCost : next.after - layer[row.loop].took) << row.name;
    }
}

// Short loops are left to the watching budget, and a gap longer than what the
// loops after it give back is slept through.
TEST(LoopSchedule, WaitsOnlyWhereTheLoopsAfterPayForThem)
{
    const struct {
        const char* name;
        std::vector<Loop> loops;
        bool waits_after_first;
    } cases[] = {
        {"short loops", {pooled(1, 64, 2, 6, 4, 4), pooled(2, 64, 2, 6, 5, 4), pooled(3, 64, 2, 6, 5, 4)}, false},
        {"a long loop after a short gap", {pooled(1, 64, 2, 6, 4, 4), pooled(2, 512, 2, 20, 10)}, true},
        {"a gap longer than the share it catches", {pooled(1, 512, 2, 20, 10), pooled(2, 512, 30, 20, 10)}, false},
        {"the same gap before a run of long loops",
         {pooled(1, 512, 2, 20, 10), pooled(2, 512, 30, 20, 10), pooled(3, 512, 2, 20, 10), pooled(4, 512, 2, 20, 10),
          pooled(5, 512, 2, 20, 10)},
         true},
        {"a long gap before one long loop", {pooled(1, 512, 2, 20, 10), pooled(2, 512, 300, 20, 14)}, true},
    };
    for (const auto& c : cases) {
        LoopSchedule schedule;
        call(schedule, c.loops);
        EXPECT_EQ(call(schedule, c.loops)[0].threads > 0, c.waits_after_first) << c.name;
    }
}

// A call that runs other loops than the last one (another graph, another
// branch) gets nothing from the schedule from the first loop that differs.
TEST(LoopSchedule, ACallThatLeavesThePlanIsToldNothingMore)
{
    std::vector<Loop> loops;
    for (int i = 0; i < 6; ++i) loops.push_back(pooled(1, 512, 3, 20, 15));
    LoopSchedule schedule;
    call(schedule, loops);
    std::vector<Loop> other = loops;
    other[2].n = 256;
    const auto told = call(schedule, other);
    EXPECT_GT(told[0].threads, 0u);
    EXPECT_GT(told[1].threads, 0u);
    for (size_t i = 2; i < told.size(); ++i) EXPECT_EQ(told[i].threads, 0u) << "loop " << i;
    // The call just run is the plan now.
    EXPECT_GT(call(schedule, other)[2].threads, 0u);
}

// A worker that follows the schedule (waits where it says, else sleeps until
// woken) never waits longer in all than the long loops it catches would take
// it: the watching a call costs stays within the time it saves.
TEST(LoopSchedule, AWorkersWaitsStayWithinTheSharesItCatches)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> gap(1, 80), took(5, 60), share(2, 30), kind(0, 4);
    for (int round = 0; round < 200; ++round) {
        std::vector<Loop> loops;
        for (int i = 0; i < 60; ++i)
            loops.push_back(kind(random) == 0 ? alone(9, i, gap(random), took(random))
                                              : pooled(uintptr_t(kind(random)), i, gap(random), took(random),
                                                       share(random), 1 + unsigned(kind(random))));
        LoopSchedule schedule;
        call(schedule, loops);
        const auto told = call(schedule, loops);
        // The worst case: the worker takes part in every loop on the pool (a
        // wake-up brings it where the schedule does not) and waits wherever
        // it is told to; only what it catches by waiting counts.
        Duration waited{0}, caught{0};
        bool came = false;
        for (size_t i = 0; i < loops.size(); ++i) {
            if (loops[i].threads <= 1) continue;
            if (came && loops[i].share * loops[i].threads >= LoopSchedule::kLongLoop) caught += loops[i].share;
            came = told[i].threads > 0;
            if (!came) continue;
            const Duration wait = told[i].after - loops[i].took;
            waited += wait >= LoopSchedule::kAlarmFrom ? LoopSchedule::kAlarmCost : wait;
        }
        EXPECT_LE(waited, caught) << "round " << round;
    }
}

}  // namespace
}  // namespace qlmlx
