#include "qlmlx/thread_pool.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qlmlx {
namespace {

thread_local bool in_pool_task = false;

// One-thread work a loop needs per thread it takes: a thread that joins costs
// about a microsecond of cache traffic and its share of the wait for the last
// range, so a loop of a few microseconds is cheapest on its caller alone.
constexpr double kWorkPerThreadNs = 6000;
// One-thread work a loop needs per sleeping worker it wakes: a wake-up costs
// microseconds of CPU on both sides and tens of microseconds before the worker
// runs, so only a long loop gains from one.
constexpr double kWorkPerWakeNs = 100000;
// How long the caller watches for the last ranges before it sleeps until they are
// done: twice as long as its own ranges took, within these bounds, so that only
// a range whose thread the scheduler put aside makes it sleep.
constexpr auto kCallerSpinMin = std::chrono::microseconds(1000);
constexpr auto kCallerSpinMax = std::chrono::microseconds(2000);
// Ranges per taking-part thread: small enough that the running threads take
// over most of the share of one that is not running.
constexpr int64_t kRangesPerThread = 4;
// A loop stalled when its last range came in later than twice the time the
// caller's own ranges took plus this: beyond uneven ranges and a page fault,
// within the milliseconds a preempted thread waits for a core.
constexpr auto kStallSlack = std::chrono::microseconds(500);

// How long a worker of a call that lives on long loops watches for the next
// loop: longer than nearly all of the caller's stretches between them, so that
// it sleeps once the call is over.
constexpr auto kHoldWatch = std::chrono::microseconds(100);

// How often the caller counts the machine's runnable threads: a read of
// /proc/loadavg costs a few microseconds, and a load that starts takes cores
// away within a few samples.
constexpr auto kLoadSampleInterval = std::chrono::milliseconds(20);

// The cores this process may run on.
int usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Bounds the lanes a thread looks at for ranges left (one per thread).
constexpr unsigned kMaxThreads = 256;
unsigned thread_count(unsigned asked) { return std::clamp(asked, 1u, kMaxThreads); }
constexpr uint64_t kNextOne = uint64_t(1) << 16;
constexpr int64_t kMaxRanges = 0xffff;
constexpr uint64_t kCallMask = 0xffffffff;
uint64_t call_of(uint64_t word) { return word >> 32; }
uint64_t next_of(uint64_t lane) { return (lane >> 16) & 0xffff; }
uint64_t end_of(uint64_t lane) { return lane & 0xffff; }
uint64_t count_of(uint64_t done) { return done & kCallMask; }

// The futex under std::atomic<uint32_t>::wait, called directly: libstdc++'s
// wait spins and yields before it sleeps, and its notify wakes every waiter of
// a shared table slot; a worker's watch is already bounded by its budget.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
void futex_wait(std::atomic<uint32_t>& word, uint32_t seen)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void futex_wake(std::atomic<uint32_t>& word, int count)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

ThreadPool::ThreadPool(unsigned threads, RunnableThreads runnable)
    : threads_(thread_count(threads))
    , lanes_(std::make_unique<Lane[]>(threads_))
    , done_(std::make_unique<Done[]>(threads_))
    , cap_(threads_)
    , runnable_(runnable)
    , free_cores_(usable_cores())
    , load_cap_(threads_)
    , wanted_(threads_)
    , active_(threads_)
{
    for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { worker_loop(i); });
}

ThreadPool::~ThreadPool()
{
    stop_.store(true);
    wake_epoch_.fetch_add(1);
    futex_wake(wake_epoch_, INT_MAX);
    {
        std::lock_guard lock(active_mutex_);
    }
    active_changed_.notify_all();
    for (auto& t : workers_) t.join();
}

namespace {
// The count QLMLX_THREADS gives, or 0.
unsigned threads_from_environment()
{
    const char* env = std::getenv("QLMLX_THREADS");
    const int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? unsigned(n) : 0u;
}

std::unique_ptr<ThreadPool>& shared_slot()
{
    static std::unique_ptr<ThreadPool> pool = std::make_unique<ThreadPool>([] {
        const unsigned asked = threads_from_environment();
        return asked > 0 ? asked : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    }());
    return pool;
}
}  // namespace

ThreadPool& ThreadPool::shared() { return *shared_slot(); }

bool ThreadPool::shared_size_fixed() { return threads_from_environment() > 0; }

void ThreadPool::set_shared_size(unsigned threads) { shared_slot() = std::make_unique<ThreadPool>(threads); }

void ThreadPool::parallel_for(int64_t n, int64_t grain, RangeFunction f)
{
    if (n <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int64_t most = (n + grain - 1) / grain;
    if (most <= 1 || workers_.empty() || in_pool_task) {
        f(0, n);
        return;
    }
    std::lock_guard run_lock(run_mutex_);
    const auto start = std::chrono::steady_clock::now();
    if (start >= next_load_sample_) sample_load(start);
    const int64_t threads = active_.load(std::memory_order_relaxed);
    // As many threads as the loop's work pays for; all of them the first time.
    const double expected_ns = costs_.expected_ns(f.kind(), n);
    const int64_t worth =
        expected_ns > 0 ? std::clamp<int64_t>(int64_t(expected_ns / kWorkPerThreadNs), 1, threads) : threads;
    if (threads <= 1 || worth <= 1) {
        run_inline(n, f, start);
        return;
    }
    const int64_t pieces = std::min({worth * kRangesPerThread, most, kMaxRanges});
    const int64_t chunk = (n + pieces - 1) / pieces;
    const int64_t ranges = (n + chunk - 1) / chunk;
    const uint64_t call = (call_of(job_.load(std::memory_order_relaxed)) + 1) & kCallMask;
    task_ = &f;
    n_ = n;
    chunk_ = chunk;
    const auto lanes = unsigned(std::min(worth, ranges));
    lanes_used_.store(lanes, std::memory_order_relaxed);
    for (unsigned t = 0; t < lanes; ++t) {
        const auto begin = uint64_t(ranges * t / lanes), end = uint64_t(ranges * (t + 1) / lanes);
        lanes_[t].word.store((call << 32) | (begin << 16) | end, std::memory_order_release);
    }
    // Publishes the call: a thread that claims a range of it sees the fields above.
    job_.store(call << 32);
    // Sleeping workers that the loop needs and whose wake-ups it pays for.
    const int sleeping = sleepers_.load();
    if (sleeping > 0) {
        const int watching = std::max(0, int(threads) - 1 - sleeping);
        int wake = std::min(sleeping, int(worth) - 1 - watching);
        // Where workers hold through the call, one asleep slept through a long
        // stretch of the caller's: this loop wakes it, and it watches again.
        if (expected_ns > 0 && !holding()) wake = std::min(wake, int(expected_ns / kWorkPerWakeNs));
        if (wake > 0) wake_workers(wake);
    }
    in_pool_task = true;
    const auto own_start = std::chrono::steady_clock::now();
    const int64_t taken = run_ranges(call, 0);
    in_pool_task = false;
    const auto own_done = std::chrono::steady_clock::now();
    const auto own_range = taken > 0 ? (own_done - start) / taken : std::chrono::steady_clock::duration(0);
    // The loop's one-thread time, from the caller's own ranges.
    const double one_thread_ns = taken > 0 ? std::chrono::duration<double, std::nano>(own_done - own_start).count() *
                                                 double(n) / double(std::min(n, taken * chunk))
                                           : expected_ns;
    if (taken > 0) costs_.record(f.kind(), n, one_thread_ns);
    wait_for_ranges(
        call, ranges,
        own_done + std::clamp<std::chrono::steady_clock::duration>(2 * own_range, kCallerSpinMin, kCallerSpinMax));
    task_ = nullptr;
    // Workers still passing the wake-up on need not: the loop is done.
    to_wake_.store(0, std::memory_order_relaxed);
    const auto end = std::chrono::steady_clock::now();
    // Without a range of its own the caller has no measure of a range's length.
    // Only a late loop counts: how much of a core the caller itself had says
    // little, since a player's own threads (audio, interface) take it for a
    // moment without holding up a loop.
    const bool stalled = taken > 0 && end - own_done > 2 * own_range + kStallSlack;
    cap_.record(end, stalled);
    count_call_loop(expected_ns > 0 ? expected_ns : one_thread_ns, start, end);
    set_active();
    std::exception_ptr error;
    {
        std::lock_guard lock(error_mutex_);
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

void ThreadPool::run_inline(int64_t n, RangeFunction f, std::chrono::steady_clock::time_point start)
{
    // Loops nested in this one run inline as they do in a pool task; through
    // the pool they would wait for run_mutex_, held here.
    struct InlineScope {
        InlineScope() { in_pool_task = true; }
        ~InlineScope() { in_pool_task = false; }
    } scope;
    f(0, n);
    const auto end = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(end - start).count();
    costs_.record(f.kind(), n, ns);
    cap_.record(end, false);
    count_call_loop(ns, start, end);
    set_active();
}

void ThreadPool::count_call_loop(double one_thread_ns, std::chrono::steady_clock::time_point start,
                                 std::chrono::steady_clock::time_point end)
{
    if (call_thread_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    long_loops_.loop(one_thread_ns, std::chrono::duration<double, std::nano>(end - start).count());
    call_last_end_ = end;
}

void ThreadPool::wake_workers(int count)
{
    to_wake_.store(count);
    wake_epoch_.fetch_add(1);
    futex_wake(wake_epoch_, 1);
}

int64_t ThreadPool::ranges_done(uint64_t call) const
{
    int64_t done = 0;
    for (unsigned t = 0; t < size(); ++t) {
        const uint64_t word = done_[t].word.load();
        if (call_of(word) == call) done += int64_t(count_of(word));
    }
    return done;
}

void ThreadPool::report_done(unsigned index, uint64_t call, int64_t ranges)
{
    // Sequentially consistent, as is the caller's announcement of its sleep:
    // either it sees this count or this thread sees it asleep.
    done_[index].word.store((call << 32) | uint64_t(ranges));
    if (caller_sleeps_.load()) {
        done_event_.fetch_add(1);
        done_event_.notify_one();
    }
}

void ThreadPool::wait_for_ranges(uint64_t call, int64_t ranges, std::chrono::steady_clock::time_point spin_until)
{
    for (unsigned spins = 1; ranges_done(call) != ranges; ++spins) {
        cpu_relax();
        if (spins % 64 != 0 || std::chrono::steady_clock::now() < spin_until) continue;
        // Sleeping rather than yielding leaves the core to the thread we wait for.
        caller_sleeps_.store(true);
        for (;;) {
            const uint32_t seen = done_event_.load();
            if (ranges_done(call) == ranges) break;
            done_event_.wait(seen);
        }
        caller_sleeps_.store(false);
        break;
    }
}

void ThreadPool::sample_load(std::chrono::steady_clock::time_point now)
{
    next_load_sample_ = now + kLoadSampleInterval;
    if (!runnable_) return;
    const std::optional<int> runnable = runnable_();
    if (!runnable) return;
    // The pool's own runnable threads: the caller, and the workers that take
    // part and are not asleep (spinning ones count as running).
    const int awake = int(active_.load(std::memory_order_relaxed)) - 1 - sleepers_.load(std::memory_order_relaxed);
    const int others = *runnable - 1 - std::max(0, awake);
    load_cap_ = unsigned(std::clamp(free_cores_.record(others), 1, int(threads_)));
    set_active();
}

void ThreadPool::set_wanted(unsigned threads)
{
    std::lock_guard run_lock(run_mutex_);
    wanted_.store(std::clamp(threads, 1u, threads_), std::memory_order_relaxed);
    set_active();
}

void ThreadPool::warm_up()
{
    {
        std::lock_guard run_lock(run_mutex_);
        const auto now = std::chrono::steady_clock::now();
        const auto self = std::this_thread::get_id();
        if (call_thread_.load(std::memory_order_relaxed) == self && call_last_end_ > call_start_)
            long_loops_.end_call(std::chrono::duration<double, std::nano>(call_last_end_ - call_start_).count());
        call_thread_.store(self, std::memory_order_relaxed);
        call_start_ = call_last_end_ = now;
        long_loops_.start_call();
        hold_.store(long_loops_.hold(), std::memory_order_relaxed);
    }
    const int sleeping = sleepers_.load();
    if (sleeping > 0) wake_workers(sleeping);
}

void ThreadPool::set_active()
{
    stall_capped_.store(cap_.cap() < threads_, std::memory_order_relaxed);
    const unsigned threads = std::min({cap_.cap(), load_cap_, wanted_.load(std::memory_order_relaxed)});
    const unsigned before = active_.load(std::memory_order_relaxed);
    if (threads == before) return;
    {
        std::lock_guard lock(active_mutex_);
        active_.store(threads);
    }
    if (threads > before) active_changed_.notify_all();
}

bool ThreadPool::claim(unsigned lane, uint64_t call, int64_t& range)
{
    std::atomic<uint64_t>& word = lanes_[lane].word;
    uint64_t now = word.load(std::memory_order_acquire);
    for (;;) {
        if (call_of(now) != call || next_of(now) >= end_of(now)) return false;
        if (word.compare_exchange_weak(now, now + kNextOne, std::memory_order_acq_rel, std::memory_order_acquire)) {
            range = int64_t(next_of(now));
            return true;
        }
    }
}

int64_t ThreadPool::run_ranges(uint64_t call, unsigned index)
{
    int64_t taken = 0;
    const unsigned lanes = lanes_used_.load(std::memory_order_relaxed);
    auto run_lane = [&](unsigned lane) {
        int64_t range = 0;
        while (claim(lane, call, range)) {
            // The claim proves the call is still running, so these are its fields.
            const int64_t begin = range * chunk_;
            try {
                (*task_)(begin, std::min(begin + chunk_, n_));
            } catch (...) {
                std::lock_guard lock(error_mutex_);
                if (!error_) error_ = std::current_exception();
            }
            ++taken;
        }
    };
    if (index < lanes) run_lane(index);
    // Then whatever is left in the other lanes. All of them are read before any is
    // claimed from, so that finding them empty, the usual case, costs one wait
    // for the other cores' caches rather than one per lane.
    for (bool left = true; left;) {
        std::array<uint64_t, kMaxThreads> words;
        for (unsigned lane = 0; lane < lanes; ++lane) words[lane] = lanes_[lane].word.load(std::memory_order_relaxed);
        left = false;
        for (unsigned k = 1; k <= lanes; ++k) {
            const unsigned lane = (index + k) % lanes;
            if (call_of(words[lane]) != call || next_of(words[lane]) >= end_of(words[lane])) continue;
            left = true;
            run_lane(lane);
        }
    }
    report_done(index, call, taken);
    return taken;
}

bool ThreadPool::wait_for_job(uint64_t seen, unsigned index, WatchBudget& budget)
{
    auto taking_part = [&] { return index < active_.load(std::memory_order_relaxed); };
    for (;;) {
        // While loops keep waiting for threads the scheduler put aside, other
        // programs compete for the very cores the pool runs on: a spinning worker
        // only burns the share of a core it needs for its next range, and the
        // scheduler then puts it aside in the middle of that range: sleep at once.
        // The cores other programs leave free, all the load cap lets the pool
        // use, are worth watching on, as long as the budget allows.
        // A call that lives on long loops is watched through, whatever the budget.
        const bool hold = holding();
        const auto watch = hold ? std::chrono::steady_clock::duration(kHoldWatch)
                                : budget.watch(stall_capped_.load(std::memory_order_relaxed));
        const auto began = std::chrono::steady_clock::now();
        const auto deadline = began + watch;
        for (unsigned spins = 1;; ++spins) {
            // One no longer wanted leaves before it looks at the job.
            if (stop_.load(std::memory_order_acquire) || !taking_part()) return false;
            if (job_.load(std::memory_order_acquire) != seen) {
                if (!hold) budget.watched(watch, std::chrono::steady_clock::now() - began, true);
                return true;
            }
            cpu_relax();
            if (spins % 64 == 0 && std::chrono::steady_clock::now() > deadline) break;
        }
        if (!hold) budget.watched(watch, std::chrono::steady_clock::now() - began, false);
        // Announce the sleep before the last look at the job word; the caller
        // publishes before it looks for sleepers, so one of the two sees the
        // other, and a wake-up after the look changes the epoch the sleep
        // started from.
        sleepers_.fetch_add(1);
        const uint32_t epoch = wake_epoch_.load();
        if (!stop_.load() && job_.load() == seen && taking_part()) futex_wait(wake_epoch_, epoch);
        sleepers_.fetch_sub(1);
        // Pass the wake-up on: each woken worker wakes up to two more, until
        // as many are up as it was for.
        const int left = to_wake_.fetch_sub(1) - 1;
        if (left > 0) futex_wake(wake_epoch_, std::min(left, 2));
        budget.woken();
        if (stop_.load() || !taking_part()) return false;
        if (job_.load() != seen) return true;
        // Woken ahead of the loops (warm_up): watch for them again.
    }
}

std::chrono::nanoseconds ThreadPool::workers_cpu_time() const
{
    std::chrono::nanoseconds total{0};
    // std::thread::native_handle is non-const; the handle itself is only read.
    for (const std::thread& worker : workers_) {
        clockid_t clock{};
        timespec ts{};
        if (pthread_getcpuclockid(const_cast<std::thread&>(worker).native_handle(), &clock) != 0 ||
            clock_gettime(clock, &ts) != 0)
            continue;
        total += std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
    return total;
}

bool ThreadPool::wait_until_active(unsigned index)
{
    std::unique_lock lock(active_mutex_);
    active_changed_.wait(lock, [&] { return stop_.load() || index < active_.load(); });
    return !stop_.load();
}

void ThreadPool::worker_loop(unsigned index)
{
    // Named so that a profile tells the model's workers from the program's other threads.
    pthread_setname_np(pthread_self(), "ql-pool");
    in_pool_task = true;
    uint64_t seen = 0;
    WatchBudget budget;
    while (wait_until_active(index)) {
        while (wait_for_job(seen, index, budget)) {
            seen = job_.load(std::memory_order_acquire);
            const auto began = std::chrono::steady_clock::now();
            if (run_ranges(call_of(seen), index) == 0) continue;
            budget.worked(std::chrono::steady_clock::now() - began);
        }
    }
}

}  // namespace qlmlx
