#include "background_call.h"

#include <QObject>
#include <QThread>

#include <qcoro/qcorosignal.h>

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace quietlume {

namespace {

constexpr int kUtilityNiceness = 10;

// Lives on the awaiting thread and carries the answer back to it.
class Answer : public QObject {
    Q_OBJECT
signals:
    void ready(bool value);
};

}  // namespace

QCoro::Task<bool> runDetached(WorkPriority priority, std::function<bool()> work)
{
    auto *answer = new Answer;
    std::thread([answer, priority, work = std::move(work)] {
        // Per-thread niceness on Linux; raising it needs no privilege. A refusal only
        // leaves the work at the normal priority.
        if (priority == WorkPriority::utility) (void)setpriority(PRIO_PROCESS, id_t(gettid()), kUtilityNiceness);
        const bool value = work();
        QMetaObject::invokeMethod(
            answer, [answer, value] { emit answer->ready(value); }, Qt::QueuedConnection);
    }).detach();
    const bool value = co_await qCoro(answer, &Answer::ready);
    answer->deleteLater();
    co_return value;
}

}  // namespace quietlume

#include "background_call.moc"
