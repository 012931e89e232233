#pragma once

// The notch panel as the app shows it, for the gallery's pages: a real app
// model, presenter, preferences and task store on a temporary folder, brought
// into one state per page (the bar, a whisper, the expanded panel idle, in a
// session, in a break, at rest after the cutoff).

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class QQmlContext;
class QSettings;

namespace quietlume {

class AppModel;
class AppPreferences;
class NotchPresenter;
class TaskStore;

class NotchFixtures : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *appModel READ appModel NOTIFY preparedChanged)
    Q_PROPERTY(QObject *presenter READ presenter NOTIFY preparedChanged)
    Q_PROPERTY(QObject *taskStore READ taskStore NOTIFY preparedChanged)
    Q_PROPERTY(QObject *preferences READ preferences NOTIFY preparedChanged)

public:
    explicit NotchFixtures(QObject *parent = nullptr);
    ~NotchFixtures() override;

    static bool hasScene(const QString &scene);
    // Fresh objects in the scene's state; waits for the session clock where the
    // state needs time (a break).
    void prepare(const QString &scene);

    QObject *appModel() const;
    QObject *presenter() const;
    QObject *taskStore() const;
    QObject *preferences() const;

    static NotchFixtures *addTo(QQmlContext *context);

signals:
    void preparedChanged();

private:
    void reset();

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<NotchPresenter> m_presenter;
    std::unique_ptr<AppPreferences> m_prefs;
    std::unique_ptr<TaskStore> m_store;
};

}  // namespace quietlume
