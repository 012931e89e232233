#pragma once

#include "quietlume/controller/anchor_weights.h"
#include "quietlume/controller/controller_core.h"

#include <QThread>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorothread.h>

#include <memory>
#include <type_traits>

namespace quietlume {

// The reactive controller on its own serial executor: every operation runs on the
// controller's thread, one at a time in order of arrival, and is awaited by the
// caller, whose thread must run a Qt event loop (the awaiting coroutine resumes there).
// Each sound gets its own controller.
class ReactiveController {
public:
    // Nothing for fewer than two anchors: every sound has a calm and a lively end.
    static std::unique_ptr<ReactiveController> create(QStringList anchors);
    ~ReactiveController();

    ReactiveController(const ReactiveController &) = delete;
    ReactiveController &operator=(const ReactiveController &) = delete;

    const QStringList &anchors() const { return anchors_; }

    QCoro::Task<> setEnabled(Stimulus stimulus, bool on);
    QCoro::Task<> setIntensity(double value);
    QCoro::Task<> submit(ActivitySignal activity);
    QCoro::Task<> submit(PhaseSignal phase);
    QCoro::Task<std::optional<ConditioningCommand>> tick(ClockReading now);
    QCoro::Task<ControllerSnapshot> snapshot();

    static std::vector<float> anchorWeights(double energy, int count)
    {
        return quietlume::anchorWeights(energy, count);
    }

private:
    // Owned jointly by the controller and every call in flight, so that a call that is
    // still running when the controller goes away finishes on a live thread.
    struct Executor {
        explicit Executor(QStringList anchors);
        ~Executor();
        ControllerCore core;
        QThread thread;
    };

    explicit ReactiveController(QStringList anchors);

    template <typename Work>
    static auto run(std::shared_ptr<Executor> executor, Work work)
        -> QCoro::Task<std::invoke_result_t<Work &, ControllerCore &>>
    {
        QThread *caller = QThread::currentThread();
        co_await QCoro::moveToThread(&executor->thread);
        if constexpr (std::is_void_v<std::invoke_result_t<Work &, ControllerCore &>>) {
            work(executor->core);
            co_await QCoro::moveToThread(caller);
        } else {
            auto result = work(executor->core);
            co_await QCoro::moveToThread(caller);
            co_return result;
        }
    }

    QStringList anchors_;
    std::shared_ptr<Executor> executor_;
};

}  // namespace quietlume
