#pragma once
// How many threads the generation thread plays with: as few as keep a frame
// quick, since every thread beyond what a frame needs costs CPU all day (its
// share of each hand-over and its wait for the next loop) and buys nothing
// the listener hears.
//
// A frame is quick while the 95th percentile of its time stays under a
// quarter of the 40 ms it lasts: room left for a busy moment of the machine.
// Frames are judged a second of music at a time. Two frames over the target
// within one window add threads at once (more the further over it they are);
// a whole window far under it takes one away. A step down that proves too few
// (the next window goes back up) doubles the wait before the next try, so a
// model that needs its threads is not starved every few seconds; a step down
// that holds resets it.
//
// Threads do not always buy speed: a model of many small steps gains little
// from them, and on a busy machine the pool takes part on the cores other
// programs leave free, maybe one. So a rise is judged by the frames that
// follow it: unless their median is clearly below the median before it, the
// threads go back, and rising waits a window before the next try, twice as
// long after each rise that bought nothing (a rise that pays resets it).
// Pure rule: frame times in, thread count out.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>

namespace magentart::core {

class ThreadDemand {
public:
    // A quarter of a frame's 40 ms.
    static constexpr double kTargetMs = 10.0;
    // Frames judged together: one second of music.
    static constexpr int kWindow = 25;
    // Frames over the target a window may hold: its 95th percentile is its
    // second slowest frame.
    static constexpr int kLateAllowed = 1;
    // A window whose slowest frames stay under this share of the target would
    // most likely still be quick with a thread less.
    static constexpr double kDropBelow = 0.5;
    // Windows to wait after a rise before a step down is tried, at most, and
    // after a rise that bought nothing before the next rise, at most.
    static constexpr int kLongestHold = 64;
    // Frames a rise is judged by.
    static constexpr int kJudgedFrames = 10;
    // A rise pays when the median frame after it is at most this share of
    // the median before it.
    static constexpr double kPaidShare = 0.9;

    explicit ThreadDemand(unsigned most) : most_(std::max(1u, most)) {}

    unsigned threads() const { return threads_; }
    unsigned most() const { return most_; }

    // Records the time of a frame played with threads(); returns the threads
    // for the next frame.
    unsigned record(double frame_ms)
    {
        remember(frame_ms);
        if (rise_wait_ > 0) --rise_wait_;
        // A rise that bought nothing is taken back with the frames that showed it.
        if (judging_ && recent_count_ >= kJudgedFrames && !judge()) return threads_;
        ++frames_;
        if (frame_ms > kTargetMs) {
            ++late_;
            worst_late_ = std::max(worst_late_, frame_ms);
        } else {
            slowest_quick_ = std::max(slowest_quick_, frame_ms);
        }
        if (late_ > kLateAllowed && threads_ < most_ && !judging_ && rise_wait_ == 0) {
            rise();
            return threads_;
        }
        if (frames_ < kWindow) return threads_;
        // The window's 95th percentile: its slowest frame when none was late.
        const double p95 = late_ == 0 ? slowest_quick_ : kTargetMs;
        const bool held = late_ <= kLateAllowed;
        if (held && dropped_) {
            hold_ = 1;  // the last step down held
            dropped_ = false;
        }
        if (held && p95 < kDropBelow * kTargetMs && threads_ > 1 && ++quiet_windows_ >= hold_) {
            --threads_;
            dropped_ = true;
            quiet_windows_ = 0;
            forget_recent();
        }
        new_window();
        return threads_;
    }

private:
    void rise()
    {
        // A frame twice over the target wants about twice the threads; frames
        // rarely speed up in proportion, so this errs towards too many, which
        // the quiet windows then take back.
        const double over = (worst_late_ - kTargetMs) / kTargetMs;
        const auto more = std::max(1u, unsigned(std::ceil(double(threads_) * over)));
        before_rise_ = threads_;
        before_median_ = recent_median();
        judging_ = true;
        threads_ = std::min(most_, threads_ + more);
        forget_recent();
        if (dropped_) hold_ = std::min(2 * hold_, kLongestHold);  // the step down was one too many
        dropped_ = false;
        quiet_windows_ = 0;
        new_window();
    }

    // Judges the rise by its first frames against those before it; true when
    // it paid and stays.
    bool judge()
    {
        judging_ = false;
        if (recent_median() <= kPaidShare * before_median_) {
            rise_hold_ = 1;
            return true;
        }
        threads_ = before_rise_;
        rise_wait_ = rise_hold_ * kWindow;
        rise_hold_ = std::min(2 * rise_hold_, kLongestHold);
        forget_recent();
        quiet_windows_ = 0;
        new_window();
        return false;
    }

    void remember(double frame_ms)
    {
        recent_[std::size_t(recent_next_)] = frame_ms;
        recent_next_ = (recent_next_ + 1) % kWindow;
        recent_count_ = std::min(recent_count_ + 1, kWindow);
    }

    // The median of the frames played with threads() lately.
    double recent_median() const
    {
        if (recent_count_ == 0) return 0.0;
        // Until the ring wraps they fill it from its start.
        std::array<double, kWindow> sorted = recent_;
        const auto middle = sorted.begin() + recent_count_ / 2;
        std::nth_element(sorted.begin(), middle, sorted.begin() + recent_count_);
        return *middle;
    }

    void forget_recent()
    {
        recent_next_ = 0;
        recent_count_ = 0;
    }

    void new_window()
    {
        frames_ = 0;
        late_ = 0;
        worst_late_ = 0.0;
        slowest_quick_ = 0.0;
    }

    unsigned most_;
    unsigned threads_ = 1;
    int frames_ = 0;
    int late_ = 0;
    double worst_late_ = 0.0;
    double slowest_quick_ = 0.0;
    int quiet_windows_ = 0;
    int hold_ = 1;
    bool dropped_ = false;
    // The frames played with threads() lately, a ring of a window's.
    std::array<double, kWindow> recent_{};
    int recent_next_ = 0;
    int recent_count_ = 0;
    // A rise whose frames are still to come, and what it rose from.
    bool judging_ = false;
    unsigned before_rise_ = 1;
    double before_median_ = 0.0;
    // Frames to play before the next rise may come, and the windows to wait
    // after the next rise that buys nothing.
    int rise_wait_ = 0;
    int rise_hold_ = 1;
};

}  // namespace magentart::core
