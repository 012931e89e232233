#pragma once
// How many cores other programs leave to a pool, from the kernel's count of
// runnable threads.
//
// A loop waits for its slowest thread, and on a core another program keeps
// busy a thread gets half of it at best; worse, threads that spin between
// loops take the core from the caller that runs everything between the loops.
// So while other programs keep cores busy, a pool should take part on the
// others only. The count is taken now and then from /proc/loadavg; a moment's
// burst (a repaint, a timer) must take nothing away, a lasting load (a build,
// a busy browser tab) must.
#include <array>
#include <optional>
#include <string_view>

namespace qlmlx {

// The runnable threads in the text of /proc/loadavg ("0.50 0.40 0.30 3/250
// 1234": the number before the slash). Empty when the text has no such field.
std::optional<int> runnable_in_loadavg(std::string_view text);

// The same, read now; empty where the file cannot be read.
std::optional<int> read_runnable_threads();

// The cores left free, from samples of how many runnable threads belong to
// other programs: the fewest of the last few samples count, so that a burst
// must show in every one of them to take a core away, and one quiet sample
// gives the cores back.
class FreeCores {
public:
    static constexpr int kSamples = 3;

    explicit FreeCores(int cores) : cores_(cores) { recent_.fill(0); }

    // Records a sample of other programs' runnable threads; returns the cores
    // they leave free (0 when they want them all).
    int record(int others)
    {
        recent_[next_] = others < 0 ? 0 : others;
        next_ = (next_ + 1) % kSamples;
        return free();
    }

    int free() const
    {
        int fewest = recent_[0];
        for (int others : recent_) fewest = others < fewest ? others : fewest;
        return fewest >= cores_ ? 0 : cores_ - fewest;
    }

private:
    int cores_;
    std::array<int, kSamples> recent_{};
    int next_ = 0;
};

}  // namespace qlmlx
