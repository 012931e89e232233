#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qlmlx/thread_pool.h"

namespace qlmlx {
namespace {

TEST(ThreadPool, CoversEveryIndexOnceAndPropagatesErrors)
{
    ThreadPool pool(4);
    for (int64_t n : {1, 7, 1000, 100003}) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        pool.parallel_for(n, 16, [&](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i) hits[size_t(i)]++;
            // Nested calls run inline instead of deadlocking.
            pool.parallel_for(4, 1, [](int64_t, int64_t) {});
        });
        for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "n=" << n;
    }
    EXPECT_THROW(pool.parallel_for(100, 1,
                                   [](int64_t b, int64_t) {
                                       if (b > 50) throw std::runtime_error("boom");
                                   }),
                 std::runtime_error);
    std::atomic<int64_t> sum = 0;
    pool.parallel_for(10, 1, [&](int64_t b, int64_t e) { sum += e - b; });
    EXPECT_EQ(sum.load(), 10);  // still usable after an error
}

// Back-to-back calls of different sizes: a worker still finishing one call
// must never take a range of the next with the old call's bounds.
TEST(ThreadPool, BackToBackCallsKeepTheirOwnRanges)
{
    ThreadPool pool(6, nullptr);  // all six take part whatever the machine's load
    std::vector<int> out(512);
    for (int call = 0; call < 3000; ++call) {
        const int64_t n = 1 + call % 509;
        pool.parallel_for(n, 1 + call % 7, [&](int64_t b, int64_t e) {
            ASSERT_LE(e, n);
            for (int64_t i = b; i < e; ++i) out[size_t(i)] = call;
        });
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], call) << "index " << i;
    }
}

// Contiguous ranges of one length (the last may be shorter) that cover every
// index once, never shorter than the grain unless the whole loop is; one range
// when the pool has no workers.
TEST(ThreadPool, SplitsIntoContiguousRangesOfOneLength)
{
    const struct {
        const char* name;
        unsigned threads;
        int64_t n, grain;
    } cases[] = {{"one thread", 1, 1000, 10},    {"four threads", 4, 1000, 10},
                 {"eight threads", 8, 1000, 10}, {"grain allows two", 8, 100, 50},
                 {"odd length", 3, 997, 1},      {"fewer items than threads", 8, 5, 1}};
    for (const auto& c : cases) {
        ThreadPool pool(c.threads);
        std::mutex m;
        std::vector<std::pair<int64_t, int64_t>> seen;
        pool.parallel_for(c.n, c.grain, [&](int64_t b, int64_t e) {
            std::lock_guard lock(m);
            seen.emplace_back(b, e);
        });
        std::sort(seen.begin(), seen.end());
        ASSERT_FALSE(seen.empty()) << c.name;
        if (c.threads == 1) {
            EXPECT_EQ(seen.size(), 1u) << c.name;
        }
        const int64_t length = seen[0].second - seen[0].first;
        EXPECT_TRUE(length >= c.grain || seen.size() == 1) << c.name;
        EXPECT_EQ(seen.front().first, 0) << c.name;
        EXPECT_EQ(seen.back().second, c.n) << c.name;
        for (size_t i = 0; i + 1 < seen.size(); ++i) {
            EXPECT_EQ(seen[i].second, seen[i + 1].first) << c.name;
            EXPECT_EQ(seen[i].second - seen[i].first, length) << c.name;
        }
    }
}

// A thread the scheduler puts aside in the middle of its range holds up only
// that range: the running threads take the others. And a loop that waited on
// it makes the pool use fewer threads until the cores are free again.
TEST(ThreadPool, ThreadsThatRunTakeOverAndAStallShrinksThePool)
{
    ThreadPool pool(4, nullptr);  // stalls alone shrink it, not the machine's load
    ASSERT_EQ(pool.active(), 4u);
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> stalled = false;
    std::atomic<int64_t> done_by_stalled = 0, total = 0;
    pool.parallel_for(400, 1, [&](int64_t b, int64_t e) {
        total += e - b;
        if (std::this_thread::get_id() != caller && !stalled.exchange(true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            done_by_stalled += e - b;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // long enough for the workers to join
        }
    });
    EXPECT_EQ(total.load(), 400);
    ASSERT_TRUE(stalled.load());
    // Under a fixed split of one range per thread it would have held a quarter.
    EXPECT_LT(done_by_stalled.load(), 100);
    EXPECT_EQ(pool.active(), 2u);

    // Down to the caller alone, loops still nest.
    ThreadPool two(2, nullptr);
    stalled = false;
    // Few enough ranges that the caller is done well before the stalled worker.
    // A worker woken on a busy machine may come late: the caller waits for it
    // to take a range, or it would find the loop done and nothing to stall.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    two.parallel_for(16, 1, [&](int64_t, int64_t) {
        if (std::this_thread::get_id() == caller)
            while (!stalled.load() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (std::this_thread::get_id() != caller && !stalled.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    ASSERT_EQ(two.active(), 1u);
    std::atomic<int64_t> outer = 0, inner = 0;
    two.parallel_for(8, 1, [&](int64_t, int64_t) {
        ++outer;
        two.parallel_for(8, 1, [&](int64_t b, int64_t e) { inner += e - b; });
    });
    EXPECT_EQ(inner.load(), 8 * outer.load());
}

std::atomic<int> fake_runnable = 0;
std::optional<int> fake_runnable_threads() { return fake_runnable.load(); }

int usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Loops until the pool takes part with `threads` threads, for at most ten
// seconds: a busy test machine may stall loops meanwhile, and each return of a
// participant after stalls can wait up to two seconds.
unsigned settles_at(ThreadPool& pool, unsigned threads)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.active() != threads && std::chrono::steady_clock::now() < give_up) {
        pool.parallel_for(64, 1, [](int64_t, int64_t) {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pool.active();
}

// Other programs that keep every core busy leave the caller alone in its
// loops; once they are gone the pool takes the cores again, never more than
// the machine has.
TEST(ThreadPool, TakesPartOnTheCoresOtherProgramsLeaveFree)
{
    ThreadPool pool(4, &fake_runnable_threads);
    fake_runnable = 1000;
    EXPECT_EQ(settles_at(pool, 1), 1u);
    std::atomic<int64_t> sum = 0;
    pool.parallel_for(100, 1, [&](int64_t b, int64_t e) { sum += e - b; });
    EXPECT_EQ(sum.load(), 100);

    fake_runnable = 1;  // the caller alone
    const auto all = unsigned(std::min(4, usable_cores()));
    EXPECT_EQ(settles_at(pool, all), all);
}

double process_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The app runs for hours between bursts of work: idle workers must sleep, not
// spin, also after a warm-up that no loop followed, and also where they watched
// through calls that live on long loops.
TEST(ThreadPool, IdleWorkersSleep)
{
    auto busy = [](std::chrono::microseconds t) {
        const auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    const struct {
        const char* name;
        int calls, loops, items;
        std::chrono::microseconds per_item;
        bool calls_warm_up;
    } histories[] = {{"short loops", 100, 1, 64, std::chrono::microseconds(0), false},
                     {"calls of long loops", 20, 10, 8, std::chrono::microseconds(50), true}};
    for (const auto& h : histories) {
        ThreadPool pool(4);
        std::atomic<int64_t> sum = 0;
        auto loop = [&] {
            pool.parallel_for(h.items, 1, [&](int64_t b, int64_t e) {
                busy(h.per_item * (e - b));
                sum += e - b;
            });
        };
        for (int call = 0; call < h.calls; ++call) {
            if (h.calls_warm_up) pool.warm_up();
            for (int l = 0; l < h.loops; ++l) loop();
        }
        for (const bool warmed : {false, true}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (warmed) pool.warm_up();
            const double before = process_cpu_seconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Three spinning workers would burn 0.9 s of CPU here.
            EXPECT_LT(process_cpu_seconds() - before, 0.1)
                << h.name << (warmed ? ", after a warm-up" : ", after loops");
        }
        loop();
        // Sleeping workers wake for the next call.
        EXPECT_EQ(sum.load(), int64_t(h.calls * h.loops + 1) * h.items) << h.name;
    }
}

// The caller may want fewer threads than the pool has: only that many run its
// ranges, the others sleep, and they come back when wanted again.
TEST(ThreadPool, WantedThreadsBoundTheParticipants)
{
    ThreadPool pool(4, nullptr);
    const struct {
        unsigned wanted, active;
    } cases[] = {{2, 2}, {1, 1}, {0, 1}, {9, 4}, {3, 3}};
    for (const auto& c : cases) {
        pool.set_wanted(c.wanted);
        EXPECT_EQ(pool.wanted(), c.active) << "wanted " << c.wanted;
        // A stall on a busy test machine may hold it lower still.
        EXPECT_LE(pool.active(), c.active) << "wanted " << c.wanted;
        // Long enough for workers no longer wanted to have left their watch.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::mutex m;
        std::vector<std::thread::id> threads;
        std::atomic<int64_t> sum = 0;
        pool.parallel_for(4000, 1, [&](int64_t b, int64_t e) {
            sum += e - b;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard lock(m);
            if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
                threads.push_back(std::this_thread::get_id());
        });
        EXPECT_EQ(sum.load(), 4000) << "wanted " << c.wanted;
        EXPECT_LE(threads.size(), c.active) << "wanted " << c.wanted;
    }
}

// A loop of a few microseconds costs more to hand over than to run: once the
// pool has seen it, it runs on its caller alone, while a long one is shared.
TEST(ThreadPool, EachLoopTakesTheThreadsItsWorkPaysFor)
{
    ThreadPool pool(4, nullptr);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> ranges_elsewhere = 0;
    auto loop = [&](int64_t n, std::chrono::microseconds per_item) {
        ranges_elsewhere = 0;
        pool.parallel_for(n, 1, [&](int64_t b, int64_t e) {
            if (per_item.count() > 0) std::this_thread::sleep_for(per_item * (e - b));
            if (std::this_thread::get_id() != caller) ++ranges_elsewhere;
        });
        return ranges_elsewhere.load();
    };
    for (int call = 0; call < 3; ++call) loop(64, std::chrono::microseconds(0));
    // A call preempted on a busy machine teaches the pool a long loop, and the
    // next one is shared; the calls after it learn the real length again.
    int tiny_elsewhere = loop(64, std::chrono::microseconds(0));
    const auto tiny_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tiny_elsewhere != 0 && std::chrono::steady_clock::now() < tiny_until)
        tiny_elsewhere = loop(64, std::chrono::microseconds(0));
    EXPECT_EQ(tiny_elsewhere, 0);
    // Loops of the same code and length, 40 ms of work each: the first shares
    // out of caution, the next because it knows the cost. On a busy machine a
    // preempted worker can stall a loop and shrink the pool for a while; it
    // comes back within a few seconds of loops.
    loop(40, std::chrono::microseconds(1000));
    int shared = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (shared == 0 && std::chrono::steady_clock::now() < until) shared = loop(40, std::chrono::microseconds(1000));
    EXPECT_GT(shared, 0);
}

}  // namespace
}  // namespace qlmlx
