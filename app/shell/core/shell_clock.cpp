/*
 * Backs the shell's clock and random draws with Qt's elapsed timer, single-shot timers and global
 * generator. One clock object serves the whole process, so the times its callers read share one
 * origin.
 */
#include "shell_clock.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>

#include <cmath>

namespace quietlume {

namespace {

class SystemShellClock final : public ShellClock {
public:
    SystemShellClock() { m_started.start(); }

    double now() const override { return double(m_started.nsecsElapsed()) / 1e9; }

    void after(double seconds, QObject *context, std::function<void()> action) override
    {
        // Negative delays become 0 and the rest round to whole milliseconds: 0.0006 s waits 1 ms.
        const auto ms = std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
        QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(action));
    }

private:
    QElapsedTimer m_started;
};

}  // namespace

std::shared_ptr<ShellClock> ShellClock::system()
{
    static const std::shared_ptr<ShellClock> clock = std::make_shared<SystemShellClock>();
    return clock;
}

UniformInt systemUniformInt()
{
    return [](int lowest, int highest) {
        if (highest <= lowest) return lowest;
        // bounded() leaves out its upper end, hence the + 1, done in 64 bits because it would
        // overflow an int at INT_MAX.
        return int(QRandomGenerator::global()->bounded(qint64(lowest), qint64(highest) + 1));
    };
}

}  // namespace quietlume
