#pragma once

// The road by which a click on the record, a submitted prompt and a parked start
// (resumed by the opening moment's "Play") become music and a focus session.
// It holds nothing of its own: the three long-lived objects are handed in, by the
// constructor from C++ or as properties from QML.

#include <QObject>
#include <QPointer>
#include <QString>

namespace quietlume {

class AppModel;
class AppPreferences;
class TaskStore;

class SessionStarter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *appModel READ appModelObject WRITE setAppModelObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *preferences READ preferencesObject WRITE setPreferencesObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *taskStore READ taskStoreObject WRITE setTaskStoreObject NOTIFY servicesChanged)

public:
    explicit SessionStarter(QObject *parent = nullptr);
    SessionStarter(AppModel *model, AppPreferences *preferences, TaskStore *tasks, QObject *parent = nullptr);

    // Takes the parked start out of the app model at once and carries it out as
    // the unparked start would have been, followed by the session rule.
    Q_INVOKABLE void proceedFromParkedStart();
    // Toggles playback, then applies the session rule. Returns at once.
    Q_INVOKABLE void dropNeedle();
    // Applies the prompt, then the session rule. Returns at once.
    Q_INVOKABLE void playPrompt(const QString &text);
    // Rolls today's list over to a new day when no session is active and no
    // summary is pending.
    Q_INVOKABLE void rolloverIfIdle();
    // Brings the session in line with whether music plays now.
    Q_INVOKABLE void syncSessionToNeedle();

    QObject *appModelObject() const;
    void setAppModelObject(QObject *model);
    QObject *preferencesObject() const;
    void setPreferencesObject(QObject *preferences);
    QObject *taskStoreObject() const;
    void setTaskStoreObject(QObject *tasks);

signals:
    void servicesChanged();
    // A start that waited for the app model has run its session rule (or found
    // nothing to do). Tests and the gallery wait on it; views need not.
    void settled();

private:
    QPointer<AppModel> m_model;
    QPointer<AppPreferences> m_preferences;
    QPointer<TaskStore> m_tasks;
};

}  // namespace quietlume
