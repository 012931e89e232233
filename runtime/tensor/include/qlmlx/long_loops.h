#pragma once
// Whether a graph call lives on long loops, so that the pool's workers watch
// through the caller's stretches between its loops rather than sleep.
//
// Between two loops of a call the caller works alone. A worker that sleeps
// through such a stretch is woken when the next loop starts and comes tens of
// microseconds later, when a loop of that length is half over, and its wake-up
// costs the caller a system call; so the watching budget keeps the workers of
// a call of short loops asleep, and that call runs its loops mostly on the
// caller: threads barely shorten it, and it costs what it costs on one thread.
// A call whose loops are long enough to take every thread and hold most of its
// work (a large model's products) is another matter: there each worker's
// share of the next loop is longer than the caller's stretch before it, and a
// worker asleep through the stretches leaves the call nearly as slow as on one
// thread. Its workers watch through the whole call, a few microseconds at a
// time, and sleep after it.
//
// A call is told by the loops of the call before it: the share of its time on
// one thread that long loops took (loops run on several threads count their
// one-thread work, as the pool learned it). Pure rule: nanoseconds in, a
// yes or no out.
namespace qlmlx {

class LongLoops {
public:
    // A loop of at least this much one-thread work takes every thread of a
    // pool of eight (see the pool's work per thread).
    static constexpr double kLongLoopNs = 50000;
    // Workers hold through a call where long loops take at least this share
    // of its one-thread time.
    static constexpr double kHoldShare = 0.5;

    // A call starts.
    void start_call() { long_ns_ = loops_one_ns_ = loops_wall_ns_ = 0; }

    // A loop of the call ran for `wall_ns`; `one_thread_ns` is its work on one
    // thread (its wall time when it ran on one).
    void loop(double one_thread_ns, double wall_ns)
    {
        if (one_thread_ns >= kLongLoopNs) long_ns_ += one_thread_ns;
        loops_one_ns_ += one_thread_ns;
        loops_wall_ns_ += wall_ns;
    }

    // The call ran for `wall_ns` up to the end of its last loop.
    void end_call(double wall_ns)
    {
        const double one_thread_ns = wall_ns - loops_wall_ns_ + loops_one_ns_;
        if (one_thread_ns <= 0) return;
        const double share = long_ns_ / one_thread_ns;
        // The first call sets the share; later ones move it by a quarter, so
        // that one odd call does not switch the workers' way of waiting.
        share_ = seen_ ? share_ + (share - share_) / 4 : share;
        seen_ = true;
    }

    // Whether the workers should hold through the next call.
    bool hold() const { return seen_ && share_ >= kHoldShare; }
    double share() const { return share_; }

private:
    double long_ns_ = 0, loops_one_ns_ = 0, loops_wall_ns_ = 0;
    double share_ = 0;
    bool seen_ = false;
};

}  // namespace qlmlx
