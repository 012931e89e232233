#pragma once

// Tells today's task store when focus sessions begin and end, so a session's
// summary counts only the tasks finished while it ran. A session that ends too
// short for a summary is closed out too, so its finished tasks do not count
// towards the next one. The session-ended handler still closes out sessions
// that leave a summary (it records their tally).

#include <QObject>
#include <QPointer>

namespace quietlume {

class AppModel;
class TaskStore;

class SessionTaskBookkeeping : public QObject {
    Q_OBJECT

public:
    SessionTaskBookkeeping(AppModel *model, TaskStore *tasks, QObject *parent = nullptr);

private:
    void sessionActiveChanged();
    void closeOutIfNoSummary();

    QPointer<AppModel> m_model;
    QPointer<TaskStore> m_tasks;
    bool m_active = false;
};

}  // namespace quietlume
