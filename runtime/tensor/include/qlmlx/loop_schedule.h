#pragma once
// When the pool's workers should be back for the next loop of a graph call.
//
// A graph call runs the same loops in the same order every time, with the same
// stretches of the caller's own work between them. Between two loops a worker
// either watches (a core for as long as the gap lasts) or sleeps; a sleeping
// worker woken when a loop is published comes tens to hundreds of microseconds
// late, when a loop of a large model is already over. So the schedule keeps
// the last call's loops (what each was, how long the caller worked alone
// before it, how long it took, one thread's share of it) and tells the
// workers of each loop when the next one they are wanted in starts:
//  - after a short gap they watch through it;
//  - after a long one they sleep and set their own alarm a little before it,
//    which costs a wake-up and the few microseconds it comes early.
// Either only where the wait is worth it: a worker waits no longer than its
// shares of the long loops it then catches (less its waits for the later ones)
// would take, which is about what its being there saves the call; so the
// watching a call costs beyond its work is bounded by the time it saves.
// Loops of less work than kLongLoop count for nothing: the workers the
// watching budget keeps awake serve them, and a graph of such loops only sees
// what it saw before.
// Each call's loops are matched to the last call's by their kind and length;
// at the first loop that differs the schedule says nothing more for that call.
// Pure rule: durations in, durations out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlmlx {

class LoopSchedule {
public:
    using Duration = std::chrono::steady_clock::duration;

    // A gap at least this long is slept through with an alarm: below it the
    // alarm's own lateness (tens of microseconds in a virtual machine) would
    // cost as much as watching.
    static constexpr Duration kAlarmFrom = std::chrono::microseconds(40);
    // What coming back by alarm costs a worker: the wake-up, and the watch for
    // the loop from the alarm's early margin.
    static constexpr Duration kAlarmCost = std::chrono::microseconds(12);
    // The one-thread work of a loop worth waiting for: about enough for eight
    // threads at the smallest share the pool hands a thread.
    static constexpr Duration kLongLoop = std::chrono::microseconds(50);
    // The most loops one call's schedule keeps.
    static constexpr std::size_t kMostLoops = 4096;

    // One loop as the caller saw it.
    struct Loop {
        uintptr_t kind = 0;
        int64_t n = 0;
        Duration gap{0};    // the caller alone, from the end of the loop before
        Duration took{0};   // from its start to its end, on the caller
        Duration share{0};  // one thread's part of its work
        unsigned threads = 1;
    };

    // What the workers of a loop do after it.
    struct Next {
        unsigned threads = 0;  // workers with a lower index (the caller is 0) come back; 0: none
        Duration after{0};     // the next loop they are wanted in starts this long after this one starts
        bool alarm = false;    // sleep until a little before it rather than watch
        Duration work{0};      // the one-thread work of the long loops they then catch
        Duration most{0};      // the longest wait for it that is worth it
    };

    // A call starts: the loops of the last one become the plan.
    void start_call()
    {
        plan(recorded_);
        recorded_.clear();
        next_index_ = 0;
        following_ = true;
    }

    // Whether the call's next loop is the plan's loop at the same place. Call
    // once per loop, before record().
    bool follows(uintptr_t kind, int64_t n)
    {
        const std::size_t i = next_index_;
        following_ = following_ && i < plan_.size() && plan_[i].loop.kind == kind && plan_[i].loop.n == n;
        return following_;
    }

    // What the workers of the call's next loop do after it; nothing once the
    // call has left the plan. Call between follows() and record().
    Next next() const { return following_ && next_index_ < plan_.size() ? plan_[next_index_].next : Next{}; }

    // The call's next loop ran.
    void record(const Loop& loop)
    {
        if (recorded_.size() < kMostLoops) recorded_.push_back(loop);
        ++next_index_;
    }

private:
    struct Planned {
        Loop loop;
        Next next;
    };

    // Recent calls weigh most, as in LoopCosts: a change shows within a few
    // calls, and one slow moment moves a duration by a quarter only.
    static Duration blend(Duration old, Duration now) { return old + (now - old) / 4; }

    // What waiting through a gap costs a worker.
    static Duration wait_cost(Duration gap) { return gap >= kAlarmFrom ? kAlarmCost : gap; }

    void plan(const std::vector<Loop>& loops)
    {
        std::vector<Planned> planned(loops.size());
        for (std::size_t i = 0; i < loops.size(); ++i) {
            Loop loop = loops[i];
            if (i < plan_.size() && plan_[i].loop.kind == loop.kind && plan_[i].loop.n == loop.n) {
                loop.gap = blend(plan_[i].loop.gap, loop.gap);
                loop.took = blend(plan_[i].loop.took, loop.took);
            }
            planned[i].loop = loop;
        }
        // Backwards: the next loop on the pool after each one, how long after
        // its end that one starts, and what being there for it is worth: the
        // shares of the long loops a worker catches from there on, less its
        // waits for them, counting only the waits worth it.
        std::vector<Duration> value(loops.size(), Duration(0)), work(loops.size(), Duration(0));
        std::size_t pooled = loops.size();  // the next loop on the pool, if any
        Duration until_pooled{0};           // from the end of loop i to its start
        for (std::size_t i = loops.size(); i-- > 0;) {
            const Loop& loop = planned[i].loop;
            const bool worth_waiting =
                pooled < loops.size() && value[pooled] > Duration(0) && wait_cost(until_pooled) <= value[pooled];
            if (worth_waiting)
                planned[i].next = {planned[pooled].loop.threads, loop.took + until_pooled, until_pooled >= kAlarmFrom,
                                   work[pooled], value[pooled]};
            if (loop.threads > 1) {
                const Duration loop_work = loop.share * loop.threads;
                const bool long_loop = loop_work >= kLongLoop;
                const Duration later = worth_waiting ? value[pooled] - wait_cost(until_pooled) : Duration(0);
                value[i] = (long_loop ? loop.share : Duration(0)) + later;
                work[i] = (long_loop ? loop_work : Duration(0)) + (worth_waiting ? work[pooled] : Duration(0));
                pooled = i;
                until_pooled = loop.gap;
            } else {
                until_pooled += loop.took + loop.gap;
            }
        }
        plan_ = std::move(planned);
    }

    std::vector<Planned> plan_;
    std::vector<Loop> recorded_;
    std::size_t next_index_ = 0;
    bool following_ = false;
};

}  // namespace qlmlx
