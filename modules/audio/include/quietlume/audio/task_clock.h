#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quietlume {

// Time as the audio-engine object's main-thread tasks see it: the monotonic clock for
// deadlines and a sleep that suspends the task without holding the thread. Tests give
// the object a clock they advance by hand.
class TaskClock {
public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~TaskClock() = default;
    virtual TimePoint now() const = 0;
    virtual QCoro::Task<> sleep(Duration duration) = 0;
};

// The real clock: std::chrono::steady_clock and a precise single-shot Qt timer, so the
// sleeps run on the event loop of the thread that awaits them.
class SteadyTaskClock final : public TaskClock {
public:
    TimePoint now() const override;
    QCoro::Task<> sleep(Duration duration) override;
};

}  // namespace quietlume
