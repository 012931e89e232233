#include "session_starter.h"

#include "task_store.h"

namespace quietlume {

SessionStarter::SessionStarter(QObject *parent) : QObject(parent) {}

SessionStarter::SessionStarter(AppModel *, AppPreferences *, TaskStore *tasks, QObject *parent)
    : QObject(parent), m_tasks(tasks)
{
}

void SessionStarter::proceedFromParkedStart() {}
void SessionStarter::dropNeedle() {}
void SessionStarter::playPrompt(const QString &) {}
void SessionStarter::rolloverIfIdle() {}
void SessionStarter::syncSessionToNeedle() {}

QObject *SessionStarter::appModelObject() const { return nullptr; }
void SessionStarter::setAppModelObject(QObject *) {}
QObject *SessionStarter::preferencesObject() const { return nullptr; }
void SessionStarter::setPreferencesObject(QObject *) {}
QObject *SessionStarter::taskStoreObject() const { return m_tasks; }
void SessionStarter::setTaskStoreObject(QObject *tasks)
{
    auto *store = qobject_cast<TaskStore *>(tasks);
    if (store == m_tasks)
        return;
    m_tasks = store;
    emit servicesChanged();
}

} // namespace quietlume
