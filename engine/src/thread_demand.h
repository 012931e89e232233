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
// programs leave free, maybe one. So a rise is a trial first: the next frames
// alternate between the new count and the old one, so that a change in the
// machine's load meanwhile weighs on both alike, and the new count stays only
// when its median frame is clearly quicker. Otherwise rising waits a window
// before the next try, twice as long after each trial that failed (one that
// pays resets it). Likewise frames that are quick but not far under the
// target now and then try a thread less on alternate frames, and keep it
// unless the count they have is clearly quicker; such tries come further
// apart each time the count they have wins. So the threads are the fewest a
// clearly quicker frame asks for. Pure rule: frame times in, thread count out.
#include <algorithm>
#include <array>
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
    // after a failed trial before the next rise, at most.
    static constexpr int kLongestHold = 64;
    // Frames of a trial, half with each count.
    static constexpr int kTrialFrames = 12;
    // The larger count of a trial wins when its median frame is at most this
    // share of the smaller count's.
    static constexpr double kPaidShare = 0.9;
    // Windows of quick but not far-under frames before a thread less is
    // tried, at first.
    static constexpr int kFirstDropTrialWait = 4;

    explicit ThreadDemand(unsigned most) : most_(std::max(1u, most)) {}

    // The threads for the next frame.
    unsigned threads() const { return threads_; }
    unsigned most() const { return most_; }

    // Records the time of a frame played with threads(); returns the threads
    // for the next frame.
    unsigned record(double frame_ms)
    {
        if (trial_ != Trial::none) return trial_frame(frame_ms);
        if (rise_wait_ > 0) --rise_wait_;
        ++frames_;
        if (frame_ms > kTargetMs) {
            ++late_;
            worst_late_ = std::max(worst_late_, frame_ms);
        } else {
            slowest_quick_ = std::max(slowest_quick_, frame_ms);
        }
        if (late_ > kLateAllowed && threads_ < most_ && rise_wait_ == 0) {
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
        const bool middling = late_ == 0 && p95 >= kDropBelow * kTargetMs;
        middling_windows_ = middling ? middling_windows_ + 1 : 0;
        if (held && p95 < kDropBelow * kTargetMs && threads_ > 1 && ++quiet_windows_ >= hold_) {
            --threads_;
            dropped_ = true;
            quiet_windows_ = 0;
        } else if (middling && threads_ > 1 && middling_windows_ >= drop_trial_wait_) {
            start_trial(Trial::drop, threads_ - 1, threads_);
            return threads_;
        }
        new_window();
        return threads_;
    }

private:
    static constexpr int kTrialHalf = kTrialFrames / 2;
    using TrialTimes = std::array<double, kTrialHalf>;
    enum class Trial { none, rise, drop };

    void rise()
    {
        // A frame twice over the target wants about twice the threads; frames
        // rarely speed up in proportion, so this errs towards too many, which
        // the quiet windows then take back.
        const double over = (worst_late_ - kTargetMs) / kTargetMs;
        const auto more = std::max(1u, unsigned(std::ceil(double(threads_) * over)));
        if (dropped_) hold_ = std::min(2 * hold_, kLongestHold);  // the step down was one too many
        dropped_ = false;
        start_trial(Trial::rise, threads_, std::min(most_, threads_ + more));
    }

    // Alternates `fewer` and `more` threads, starting with the count tried.
    void start_trial(Trial trial, unsigned fewer, unsigned more)
    {
        trial_ = trial;
        fewer_ = fewer;
        more_ = more;
        fewer_frames_ = more_frames_ = 0;
        threads_ = trial == Trial::rise ? more : fewer;
        quiet_windows_ = 0;
        middling_windows_ = 0;
        new_window();
    }

    unsigned trial_frame(double frame_ms)
    {
        if (threads_ == more_)
            more_times_[std::size_t(more_frames_++)] = frame_ms;
        else
            fewer_times_[std::size_t(fewer_frames_++)] = frame_ms;
        if (fewer_frames_ < kTrialHalf || more_frames_ < kTrialHalf) {
            threads_ = threads_ == more_ ? fewer_ : more_;
            return threads_;
        }
        const bool more_wins = median(more_times_) <= kPaidShare * median(fewer_times_);
        threads_ = more_wins ? more_ : fewer_;
        if (trial_ == Trial::rise && more_wins) {
            rise_hold_ = 1;
        } else if (trial_ == Trial::rise) {
            rise_wait_ = rise_hold_ * kWindow;
            rise_hold_ = std::min(2 * rise_hold_, kLongestHold);
        } else if (more_wins) {
            drop_trial_wait_ = std::min(2 * drop_trial_wait_, kLongestHold);
        }
        trial_ = Trial::none;
        new_window();
        return threads_;
    }

    static double median(TrialTimes times)
    {
        const auto middle = times.begin() + kTrialHalf / 2;
        std::nth_element(times.begin(), middle, times.end());
        return *middle;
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
    // A count on trial: the two it alternates and their frames' times.
    Trial trial_ = Trial::none;
    unsigned fewer_ = 1;
    unsigned more_ = 1;
    TrialTimes fewer_times_{};
    TrialTimes more_times_{};
    int fewer_frames_ = 0;
    int more_frames_ = 0;
    // Windows of quick but not far-under frames in a row, and how many of
    // them a try of a thread less waits for.
    int middling_windows_ = 0;
    int drop_trial_wait_ = kFirstDropTrialWait;
    // Frames to play before the next rise may come, and the windows to wait
    // after the next trial that fails.
    int rise_wait_ = 0;
    int rise_hold_ = 1;
};

}  // namespace magentart::core
