/*
 * Unloads the model after a quiet period, or when the machine is about to sleep or runs short of
 * memory. armIdleUnload() starts a timer, and the timer and the observers both end in
 * requestUnload(), which checks that the model is loaded and idle and posts the unload to the
 * event loop. The conditions are tested again there, since playback may have begun in between.
 */
#include "app_model_impl.h"

#include <QTimer>

#include <algorithm>

namespace quietlume {

void AppModel::armIdleUnload(const QDateTime &now)
{
    cancel(d->idleUnloadTask);
    if (!d->engine->isLoaded()) {
        d->idleUnload.disarm();
        return;
    }
    d->idleUnload.armed(now);
    // A period already over gives 0 and not a negative sleep; with no remaining time known, the
    // full quiet period is used.
    const double delay = std::max(0.0, d->idleUnload.remaining(now).value_or(d->idleUnload.quietPeriod()));
    d->idleUnloadTask = newFlag();
    auto task = idleUnloadTimer(d->idleUnloadTask, delay);
    Q_UNUSED(task)
}

QCoro::Task<> AppModel::idleUnloadTimer(std::shared_ptr<TaskFlag> flag, double delaySeconds)
{
    const QPointer<AppModel> self(this);
    auto sleeping = d->services.steadyClock->sleep(std::chrono::milliseconds(qint64(delaySeconds * 1000.0)));
    co_await sleeping;
    // self is tested first: once the model is gone, d may not be touched.
    if (!self || flag->cancelled) co_return;
    if (d->idleUnload.isDue(d->wallNow())) requestUnload(UnloadTrigger::idle);
}

void AppModel::cancelIdleUnload()
{
    cancel(d->idleUnloadTask);
    d->idleUnload.disarm();
}

bool AppModel::busyOrPlaying() const { return m_isRunning || d->engine->isRunning() || m_busy; }

void AppModel::requestUnload(UnloadTrigger trigger)
{
    if (d->unloadTask || !d->engine->isLoaded() || busyOrPlaying() || d->shutDown) return;
    cancelIdleUnload();
    d->unloadTask = newFlag();
    const std::shared_ptr<TaskFlag> flag = d->unloadTask;
    // Runs after the current event, like any task: a start that begins first cancels it.
    QTimer::singleShot(0, this, [this, flag, trigger] {
        // Only this request's own flag is cleared; if it was cancelled and another took its place,
        // that one must stay pending.
        if (d->unloadTask == flag) d->unloadTask.reset();
        if (flag->cancelled || !d->engine->isLoaded() || busyOrPlaying()) return;
        qCInfo(lcAppModel).noquote() << "unloading the model:" << reason(trigger);
        d->engine->unload();
    });
}

void AppModel::startSystemObservers()
{
    const auto watch = [this](SystemObserver *observer, UnloadTrigger trigger) {
        if (!observer) return;
        connect(observer, &SystemObserver::triggered, this,
                [this, trigger] { QTimer::singleShot(0, this, [this, trigger] { requestUnload(trigger); }); });
    };
    watch(d->services.sleepObserver.get(), UnloadTrigger::systemSleep);
    watch(d->services.memoryPressureObserver.get(), UnloadTrigger::memoryPressure);
}

}  // namespace quietlume
