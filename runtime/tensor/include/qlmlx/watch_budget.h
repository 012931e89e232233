#pragma once
// How long an idle pool worker watches for the next loop before it sleeps.
//
// Watching catches a loop the moment it is published; a sleeping worker costs a
// wake-up (microseconds of CPU on the caller and on itself) and comes tens to
// hundreds of microseconds late, by which time a small loop is over. But a
// watch costs a core for as long as it lasts, and a graph call has long stretches
// where its caller works alone. So a worker watches only:
//  - as long as the gaps between loops typically last (three in four of the
//    gaps it has seen were no longer): a longer gap is the caller's serial
//    stretch, better slept through;
//  - within its credit: a quarter of the time it has spent running ranges, so
//    what watching adds to a call's CPU time stays within a quarter of the
//    work the workers did. A worker that has had little to do sleeps.
// Pure rule: durations in, durations out.
#include <algorithm>
#include <chrono>

namespace qlmlx {

class WatchBudget {
public:
    using Duration = std::chrono::steady_clock::duration;

    // The longest watch, whatever the gaps and the credit.
    static constexpr Duration kLongest = std::chrono::microseconds(100);
    // The shortest typical gap it assumes: below this a watch costs less than
    // looking at the clock.
    static constexpr Duration kShortest = std::chrono::microseconds(2);
    // Watching time earned per time spent working.
    static constexpr int kWorkPerWatch = 4;
    // Credit beyond this is forgotten: a worker that ran a long loop does not
    // then watch through a long serial stretch on it.
    static constexpr Duration kMostCredit = std::chrono::microseconds(200);
    // A woken worker watches at least this long for the loop it was woken for
    // (a warm-up comes ahead of it): its wake-up cost more than that anyway.
    static constexpr Duration kWokenCredit = std::chrono::microseconds(20);

    // How long to watch now; zero while other programs compete for the cores.
    Duration watch(bool contended) const
    {
        if (contended) return Duration(0);
        return std::clamp(std::min(credit_, typical_), Duration(0), kLongest);
    }

    // The worker ran ranges for `work`.
    void worked(Duration work) { credit_ = std::min(credit_ + work / kWorkPerWatch, kMostCredit); }

    // A watch planned as `planned` lasted `spent`; `caught` when a loop came
    // during it. The typical gap moves towards the gap three in four are
    // shorter than: down a little for each gap it caught, up three times as
    // much for each that outlasted it.
    void watched(Duration planned, Duration spent, bool caught)
    {
        credit_ -= spent;
        if (caught) {
            typical_ = std::max(kShortest, typical_ * kDownPerMille / 1000);
        } else if (planned >= typical_) {
            typical_ = std::min(kLongest, typical_ * kUpPerMille / 1000);
        }
    }

    // Woken from a sleep.
    void woken() { credit_ = std::max(credit_, kWokenCredit); }

    Duration credit() const { return credit_; }
    Duration typical_gap() const { return typical_; }

private:
    // Steps whose logarithms stand one to three: 1.2 up, 1.2^(-1/3) down.
    static constexpr int kUpPerMille = 1200;
    static constexpr int kDownPerMille = 941;

    Duration credit_{0};
    Duration typical_ = std::chrono::microseconds(20);
};

}  // namespace qlmlx
