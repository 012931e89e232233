/*
 * Runs a ControllerCore behind an Executor that pairs it with a thread, and offers its operations
 * as QCoro tasks. Each operation wraps its core call in a lambda and hands it to run together with
 * the shared executor, so callers here never touch the core directly.
 */
#include "quietlume/controller/reactive_controller.h"

namespace quietlume {

ReactiveController::Executor::Executor(QStringList anchors) : core(std::move(anchors))
{
    thread.setObjectName(QStringLiteral("quietlume.controller"));
    thread.start();
}

ReactiveController::Executor::~Executor()
{
    // Ends the event loop, then blocks until the thread has finished, since a QThread must not be
    // destroyed while running.
    thread.quit();
    thread.wait();
}

std::unique_ptr<ReactiveController> ReactiveController::create(QStringList anchors)
{
    // Fewer than two anchors yields null, so callers must check the result.
    if (anchors.size() < 2) return nullptr;
    return std::unique_ptr<ReactiveController>(new ReactiveController(std::move(anchors)));
}

// The list is copied into anchors_ before being moved into the executor, which requires anchors_
// to be declared first.
ReactiveController::ReactiveController(QStringList anchors)
    : anchors_(anchors), executor_(std::make_shared<Executor>(std::move(anchors)))
{}

ReactiveController::~ReactiveController() = default;

QCoro::Task<> ReactiveController::setEnabled(Stimulus stimulus, bool on)
{
    return run(executor_, [stimulus, on](ControllerCore &core) { core.setEnabled(stimulus, on); });
}

QCoro::Task<> ReactiveController::setIntensity(double value)
{
    return run(executor_, [value](ControllerCore &core) { core.setIntensity(value); });
}

QCoro::Task<> ReactiveController::submit(ActivitySignal activity)
{
    return run(executor_, [activity](ControllerCore &core) { core.submit(activity); });
}

QCoro::Task<> ReactiveController::submit(PhaseSignal phase)
{
    return run(executor_, [phase](ControllerCore &core) { core.submit(phase); });
}

QCoro::Task<std::optional<ConditioningCommand>> ReactiveController::tick(ClockReading now)
{
    return run(executor_, [now](ControllerCore &core) { return core.tick(now); });
}

QCoro::Task<ControllerSnapshot> ReactiveController::snapshot()
{
    return run(executor_, [](ControllerCore &core) { return core.snapshot(); });
}

}  // namespace quietlume
