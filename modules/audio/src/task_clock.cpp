#include "quietlume/audio/task_clock.h"

#include <qcoro/qcorotimer.h>

#include <QTimer>

namespace quietlume {

TaskClock::TimePoint SteadyTaskClock::now() const { return std::chrono::steady_clock::now(); }

QCoro::Task<> SteadyTaskClock::sleep(Duration duration)
{
    // Precise, since the ramp's 40 ms steps and the 25 ms polls are shorter than the
    // slack a coarse timer may add.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

}  // namespace quietlume
