#pragma once
// A fixed set of worker threads for splitting one kernel's rows. Work is split
// into contiguous ranges, so each row is computed by one thread and results do
// not depend on the thread count.
//
// A graph runs a few hundred small parallel loops per call, so handing work
// over must not cost a system call: idle workers watch an atomic counter for a
// while before they go to sleep, and on a quiet machine a thread claims its
// ranges and reports them done without touching a cache line another thread
// writes. But watching costs a core for as long as it lasts, and between the
// loops of a graph the caller alone works: a worker watches only as long as its
// own work has paid for (a share of the time it spent running ranges), so the
// CPU a call costs stays close to what its work costs on one thread. Each loop
// takes as many threads as its work pays for (see LoopCosts): a loop of a few
// microseconds runs on its caller alone, and only a long one wakes sleeping
// workers. A loop is cut into several ranges per thread, claimed one at a
// time, so the threads that are running take over the share of one the
// scheduler has put aside; and while other programs keep the cores busy,
// fewer threads take part: no more than the cores they leave free (see
// FreeCores), and fewer again while loops keep waiting for a thread the
// scheduler put aside (see ParticipantCap). A graph call that lives on long
// loops (see LongLoops) is the exception to the budget: its workers watch
// through the caller's stretches between them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "qlmlx/free_cores.h"
#include "qlmlx/long_loops.h"
#include "qlmlx/loop_costs.h"
#include "qlmlx/participant_cap.h"
#include "qlmlx/watch_budget.h"

namespace qlmlx {

// A non-owning reference to a callable f(begin, end); the callable must outlive
// the call it is passed to. Unlike std::function it never allocates.
class RangeFunction {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, RangeFunction> && std::is_invocable_v<F&, int64_t, int64_t>)
        RangeFunction(F&& f)  // NOLINT: implicit, so lambdas pass straight through
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f))))
        , call_([](void* object, int64_t begin, int64_t end) {
            (*static_cast<std::remove_reference_t<F>*>(object))(begin, end);
        })
    {}

    void operator()(int64_t begin, int64_t end) const { call_(object_, begin, end); }
    // Tells the code it runs apart from other callables' (one value per type).
    uintptr_t kind() const { return reinterpret_cast<uintptr_t>(call_); }

private:
    void* object_;
    void (*call_)(void*, int64_t, int64_t);
};

// Counts the threads runnable on the machine now; empty when it cannot tell.
using RunnableThreads = std::optional<int> (*)();

class ThreadPool {
public:
    // `runnable` is how the pool learns of other programs' load; a null one
    // leaves it to stalls alone.
    explicit ThreadPool(unsigned threads, RunnableThreads runnable = &read_runnable_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return threads_; }
    // The threads taking part in loops now, the caller included: size() on a
    // quiet machine, fewer while other programs hold the cores or while the
    // caller wants fewer.
    unsigned active() const { return active_.load(std::memory_order_relaxed); }

    // The most threads the caller wants in its loops, itself included (1 to
    // size()); the others sleep until they are wanted again. Call between loops.
    void set_wanted(unsigned threads);
    unsigned wanted() const { return wanted_.load(std::memory_order_relaxed); }

    // Loops are about to come (the start of a graph call after a pause): the
    // workers taking part stop sleeping and watch for them, so that the first
    // loops do not wait for their wake-ups. The calling thread's loops until
    // its next warm_up() are one call (see LongLoops).
    void warm_up();

    // Runs f(begin, end) over [0, n) in ranges of at least `grain` items, on the
    // workers and the calling thread, and returns when all ranges are done. Called
    // from inside a task it runs inline. The first exception a range throws is
    // rethrown here once every range has finished.
    void parallel_for(int64_t n, int64_t grain, RangeFunction f);

    // The CPU time (user and system) the workers have used since they started,
    // spinning included; the calling threads' time is their own.
    std::chrono::nanoseconds workers_cpu_time() const;

    // The pool shared by all kernels: QLMLX_THREADS threads, else the core count (at most 8).
    static ThreadPool& shared();
    // Replaces the shared pool; call only while no kernel runs.
    static void set_shared_size(unsigned threads);
    // Whether QLMLX_THREADS gives the shared pool's size.
    static bool shared_size_fixed();

private:
    void worker_loop(unsigned index);
    // Runs ranges of call `call` as thread `index`: first its own lane's, then
    // those left in the other lanes. Returns how many it ran.
    int64_t run_ranges(uint64_t call, unsigned index);
    // Claims the next range of `lane` for `call`; false when none is left.
    bool claim(unsigned lane, uint64_t call, int64_t& range);
    // The ranges of `call` that threads have reported done.
    int64_t ranges_done(uint64_t call) const;
    void report_done(unsigned index, uint64_t call, int64_t ranges);
    // Waits for the job word to differ from `seen`, watching for as long as
    // `budget` allows, then asleep; false when the pool stops or worker
    // `index` no longer takes part.
    bool wait_for_job(uint64_t seen, unsigned index, WatchBudget& budget);
    // Wakes up to `count` sleeping workers; each woken one wakes more until
    // that many are up, so that the caller pays for one wake-up.
    void wake_workers(int count);
    // Runs a loop on the calling thread alone.
    void run_inline(int64_t n, RangeFunction f, std::chrono::steady_clock::time_point start);
    // A loop of the current call ended; `one_thread_ns` is its work on one thread.
    void count_call_loop(double one_thread_ns, std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point end);
    // Whether workers watch through the gaps of the current call now.
    bool holding() const
    {
        return hold_.load(std::memory_order_relaxed) && !stall_capped_.load(std::memory_order_relaxed);
    }
    // Sleeps while worker `index` does not take part; false when the pool stops.
    bool wait_until_active(unsigned index);
    // Waits for the ranges other threads took to be done: watching until
    // `spin_until`, then asleep.
    void wait_for_ranges(uint64_t call, int64_t ranges, std::chrono::steady_clock::time_point spin_until);
    // Takes the smallest of the caps as the participants.
    void set_active();
    // Now and then, the cores other programs leave free bound the participants.
    void sample_load(std::chrono::steady_clock::time_point now);

    // Set before any worker starts, so that workers may read it while the
    // constructor is still starting the others.
    const unsigned threads_;
    std::vector<std::thread> workers_;

    // The current call. Written by the caller before it publishes the lanes,
    // read by a thread only after it has claimed a range of the call.
    const RangeFunction* task_ = nullptr;
    int64_t n_ = 0;
    int64_t chunk_ = 0;
    std::atomic<unsigned> lanes_used_{0};

    // Each taking-part thread has a lane of the call's ranges and a count of the
    // ranges it finished, each on a cache line of its own: on a quiet machine a
    // thread claims its own ranges and reports once, touching no line another
    // thread writes, which is what makes a loop of a few microseconds worth
    // splitting. A thread done with its lane takes what is left in the others,
    // so one the scheduler put aside holds up only the range it is in.
    // Lane word: call number (high 32 bits), next range (16 bits), end (16 bits),
    // so that a late thread cannot claim a range of a call that has moved on.
    struct alignas(64) Lane {
        std::atomic<uint64_t> word{0};
    };
    // Done word: call number (high 32 bits), ranges finished (low 32 bits).
    struct alignas(64) Done {
        std::atomic<uint64_t> word{0};
    };
    std::unique_ptr<Lane[]> lanes_;
    std::unique_ptr<Done[]> done_;

    // The call number, watched by every spinning worker.
    alignas(64) std::atomic<uint64_t> job_{0};
    // Bumped by a thread that reports while the caller sleeps on it.
    alignas(64) std::atomic<uint32_t> done_event_{0};
    std::atomic<bool> caller_sleeps_{false};
    std::atomic<bool> stop_{false};

    // Written by the caller under run_mutex_; workers with an index at or above
    // active_ sleep until it grows. active_ is the smallest of the three caps.
    ParticipantCap cap_;
    RunnableThreads runnable_;
    FreeCores free_cores_;
    unsigned load_cap_;
    std::atomic<unsigned> wanted_;
    std::chrono::steady_clock::time_point next_load_sample_{};
    std::atomic<unsigned> active_{1};
    // Loops have been waiting for threads the scheduler put aside: spinning
    // between loops would only take more of the cores from other programs.
    std::atomic<bool> stall_capped_{false};
    std::mutex active_mutex_;
    std::condition_variable active_changed_;

    // Sleeping workers wait for the epoch to change; the caller changes it only
    // when some are asleep. `to_wake_` counts down the workers a wake-up is
    // for, so that each woken one knows whether to pass it on.
    std::atomic<int> sleepers_{0};
    std::atomic<uint32_t> wake_epoch_{0};
    std::atomic<int> to_wake_{0};

    // What the loops cost on one thread; used by the caller under run_mutex_.
    LoopCosts costs_;

    // The thread that last called warm_up(), the start of its current call and
    // the end of that call's last loop, and whether its calls live on long
    // loops; used by that thread under run_mutex_.
    std::atomic<std::thread::id> call_thread_{};
    std::chrono::steady_clock::time_point call_start_{}, call_last_end_{};
    LongLoops long_loops_;
    // The current call lives on long loops: its workers watch through it.
    std::atomic<bool> hold_{false};

    std::mutex error_mutex_;
    std::exception_ptr error_;

    std::mutex run_mutex_;  // one parallel_for at a time
};

}  // namespace qlmlx
