#pragma once
// How many threads should take part in a parallel loop while other programs
// compete for the cores.
//
// A loop ends only when its last range is done. When a thread that took a range
// is preempted by another program, everyone waits for the scheduler to run it
// again (a millisecond or more), far longer than the range itself. On a busy
// desktop that wait, repeated over hundreds of loops per call, makes more
// threads slower than one. So a loop whose last range came in that late (a
// stall) halves the participants, and one participant comes back once loops
// have run without a stall for a while. A return that stalls again soon doubles the
// wait before the next try, so a steady load is probed rarely; a quiet stretch
// after a return resets it.
#include <algorithm>
#include <chrono>

namespace qlmlx {

class ParticipantCap {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstRetry{25};
    static constexpr std::chrono::milliseconds kLongestRetry{2000};

    explicit ParticipantCap(unsigned threads, Clock::time_point now = Clock::now())
        : threads_(std::max(1u, threads)), cap_(threads_), since_(now)
    {}

    unsigned cap() const { return cap_; }

    // Records a loop that ended at `now`; `stalled` when its last range came in
    // much later than the work of one range explains. Returns the new cap.
    unsigned record(Clock::time_point now, bool stalled)
    {
        if (stalled) {
            // A stall soon after a return means the load is still there.
            if (returned_) retry_ = std::min(retry_ * 2, std::chrono::milliseconds(kLongestRetry));
            returned_ = false;
            cap_ = (cap_ + 1) / 2;
            since_ = now;
        } else if (cap_ < threads_ && now - since_ >= retry_) {
            if (returned_) retry_ = kFirstRetry;  // the last return held
            returned_ = true;
            ++cap_;
            since_ = now;
        } else if (returned_ && now - since_ >= retry_) {
            retry_ = kFirstRetry;
            returned_ = false;
        }
        return cap_;
    }

private:
    unsigned threads_;
    unsigned cap_;
    Clock::time_point since_;  // the last change of the cap
    std::chrono::milliseconds retry_ = kFirstRetry;
    bool returned_ = false;  // the last change added a participant
};

}  // namespace qlmlx
