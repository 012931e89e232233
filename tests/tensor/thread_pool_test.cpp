#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    ThreadPool pool(6);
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

// Contiguous ranges of equal length, and the whole range inline on one thread.
TEST(ThreadPool, SplitsIntoContiguousEqualRanges)
{
    auto ranges_of = [](unsigned threads) {
        ThreadPool pool(threads);
        std::vector<std::pair<int64_t, int64_t>> seen(threads);
        std::atomic<unsigned> k = 0;
        pool.parallel_for(1000, 10, [&](int64_t b, int64_t e) { seen[k++] = {b, e}; });
        std::sort(seen.begin(), seen.begin() + k.load());
        seen.resize(k.load());
        return seen;
    };
    const auto one = ranges_of(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], std::make_pair(int64_t(0), int64_t(1000)));
    const auto four = ranges_of(4);
    ASSERT_EQ(four.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(four[i], std::make_pair(int64_t(250 * i), int64_t(250 * (i + 1))));
}

double process_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The app runs for hours between bursts of work: idle workers must sleep, not spin.
TEST(ThreadPool, IdleWorkersSleep)
{
    ThreadPool pool(4);
    std::atomic<int64_t> sum = 0;
    for (int call = 0; call < 100; ++call) pool.parallel_for(64, 1, [&](int64_t b, int64_t e) { sum += e - b; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Three spinning workers would burn 0.9 s of CPU here.
    EXPECT_LT(process_cpu_seconds() - before, 0.1);
    pool.parallel_for(64, 1, [&](int64_t b, int64_t e) { sum += e - b; });
    EXPECT_EQ(sum.load(), 101 * 64);  // sleeping workers wake for the next call
}

}  // namespace
}  // namespace qlmlx
