#include "qlmlx/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qlmlx {
namespace {

thread_local bool in_pool_task = false;

// How long an idle worker keeps watching for the next call before it sleeps:
// longer than the gap between the loops of one graph call, short enough that an
// idle app costs nothing.
constexpr auto kSpinTime = std::chrono::microseconds(100);
// Spins of the caller waiting for the last ranges before it starts yielding.
constexpr int kCallerSpins = 4000;

constexpr uint64_t kNextOne = uint64_t(1) << 16;
constexpr int64_t kMaxRanges = 0xffff;
uint64_t call_of(uint64_t job) { return job >> 32; }
uint64_t next_of(uint64_t job) { return (job >> 16) & 0xffff; }
uint64_t count_of(uint64_t job) { return job & 0xffff; }

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

ThreadPool::ThreadPool(unsigned threads)
{
    for (unsigned i = 1; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool()
{
    stop_.store(true);
    {
        std::lock_guard lock(sleep_mutex_);
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

namespace {
std::unique_ptr<ThreadPool>& shared_slot()
{
    static std::unique_ptr<ThreadPool> pool = std::make_unique<ThreadPool>([] {
        if (const char* env = std::getenv("QLMLX_THREADS")) {
            const int n = std::atoi(env);
            if (n > 0) return unsigned(n);
        }
        return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    }());
    return pool;
}
}  // namespace

ThreadPool& ThreadPool::shared() { return *shared_slot(); }

void ThreadPool::set_shared_size(unsigned threads) { shared_slot() = std::make_unique<ThreadPool>(threads); }

void ThreadPool::parallel_for(int64_t n, int64_t grain, RangeFunction f)
{
    if (n <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int64_t max_ranges = std::min({int64_t(size()), (n + grain - 1) / grain, kMaxRanges});
    if (max_ranges <= 1 || workers_.empty() || in_pool_task) {
        f(0, n);
        return;
    }
    std::lock_guard run_lock(run_mutex_);
    const int64_t chunk = (n + max_ranges - 1) / max_ranges;
    const int64_t ranges = (n + chunk - 1) / chunk;
    task_ = &f;
    n_ = n;
    chunk_ = chunk;
    ranges_left_.store(ranges, std::memory_order_relaxed);
    // Publishes the call: a thread that claims a range through this word sees the fields above.
    job_.store(((call_of(job_.load(std::memory_order_relaxed)) + 1) << 32) | uint64_t(ranges));
    if (sleepers_.load() > 0) {
        {
            std::lock_guard lock(sleep_mutex_);
        }
        wake_.notify_all();
    }
    in_pool_task = true;
    run_ranges();
    in_pool_task = false;
    for (int spins = 0; ranges_left_.load(std::memory_order_acquire) != 0; ++spins) {
        if (spins < kCallerSpins)
            cpu_relax();
        else
            std::this_thread::yield();
    }
    task_ = nullptr;
    std::exception_ptr error;
    {
        std::lock_guard lock(error_mutex_);
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

uint64_t ThreadPool::run_ranges()
{
    uint64_t job = job_.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t next = next_of(job);
        if (next >= count_of(job)) return job;
        if (!job_.compare_exchange_weak(job, job + kNextOne, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const int64_t begin = int64_t(next) * chunk_;
        try {
            (*task_)(begin, std::min(begin + chunk_, n_));
        } catch (...) {
            std::lock_guard lock(error_mutex_);
            if (!error_) error_ = std::current_exception();
        }
        ranges_left_.fetch_sub(1, std::memory_order_acq_rel);
        job = job_.load(std::memory_order_acquire);
    }
}

bool ThreadPool::wait_for_job(uint64_t seen)
{
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned spins = 1;; ++spins) {
        if (stop_.load(std::memory_order_acquire)) return false;
        if (job_.load(std::memory_order_acquire) != seen) return true;
        cpu_relax();
        if (spins % 64 == 0 && std::chrono::steady_clock::now() > deadline) break;
    }
    // Announce the sleep before the last look at the job word; the caller
    // publishes before it looks for sleepers, so one of the two sees the other.
    std::unique_lock lock(sleep_mutex_);
    sleepers_.fetch_add(1);
    while (!stop_.load() && job_.load() == seen) wake_.wait(lock);
    sleepers_.fetch_sub(1);
    return !stop_.load();
}

void ThreadPool::worker_loop()
{
    in_pool_task = true;
    uint64_t seen = 0;
    while (wait_for_job(seen)) seen = run_ranges();
}

}  // namespace qlmlx
