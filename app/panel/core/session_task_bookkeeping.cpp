#include "session_task_bookkeeping.h"

#include "task_store.h"

#include "quietlume/appmodel/app_model.h"

namespace quietlume {

SessionTaskBookkeeping::SessionTaskBookkeeping(AppModel *model, TaskStore *tasks, QObject *parent)
    : QObject(parent), m_model(model), m_tasks(tasks), m_active(model && model->sessionActive())
{
    if (model) connect(model, &AppModel::sessionActiveChanged, this, &SessionTaskBookkeeping::sessionActiveChanged);
}

void SessionTaskBookkeeping::sessionActiveChanged()
{
    AppModel *model = m_model.data();
    TaskStore *tasks = m_tasks.data();
    if (!model || !tasks) return;
    const bool active = model->sessionActive();
    if (active == m_active) return;
    m_active = active;
    if (active) {
        tasks->beginSession();
        return;
    }
    // The app model publishes a summary after the phase has ended; look once it
    // has finished, when a summary (and its close-out) would be there.
    QMetaObject::invokeMethod(this, &SessionTaskBookkeeping::closeOutIfNoSummary, Qt::QueuedConnection);
}

void SessionTaskBookkeeping::closeOutIfNoSummary()
{
    AppModel *model = m_model.data();
    TaskStore *tasks = m_tasks.data();
    if (model && tasks && !model->sessionActive() && !model->hasPendingSummary()) tasks->closeOutWithoutSummary();
}

}  // namespace quietlume
