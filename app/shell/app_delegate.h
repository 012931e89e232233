#pragma once

// The owner of the app's long-lived objects. It makes the app model, the notch
// presenter, today's task store and the preferences once, wires them together
// at launch (the notch window, the whisper loop, the app model's callbacks, the
// deadline tick, the first run), answers the tray menu, and owns the settings,
// guide and first-run windows. Everything here runs on the main thread.
//
// Views reach it as their `delegate` property, through the invokables below.

#include "first_run_plan.h"
#include "menu_items.h"
#include "shell_clock.h"
#include "window_keys.h"

#include "quietlume/appmodel/app_model.h"
#include "quietlume/download/weights_manifest.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QQmlEngine;
class QSettings;

namespace quietlume {

class AppPreferences;
class HostedWindow;
class ModelDownloadCoordinator;
class NotchPresenter;
class NotchWindowController;
class SettingsFile;
class TaskStore;
class TrayMenu;
class UpdateChecker;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    // Seams for tests; the defaults are the running app's.
    struct Options {
        std::optional<AppModel::Services> modelServices;  // none: AppModel::Services::defaults()
        std::shared_ptr<QSettings> settings;              // none: the app's settings file
        QString taskDirectory;                            // empty: the data folder
        std::shared_ptr<ShellClock> clock;                // none: the steady clock
        UniformInt random;                                // none: the process's generator
        bool notchWindow = true;                          // false: no window (rule tests)
        bool trayIcon = true;
    };

    static constexpr int kDeadlineTickMs = 5000;

    AppDelegate();
    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    // The launch wiring, once, after the application object exists.
    void launch();

    AppModel *model() const { return m_model.get(); }
    NotchPresenter *presenter() const { return m_presenter.get(); }
    TaskStore *tasks() const { return m_tasks.get(); }
    AppPreferences *preferences() const { return m_prefs.get(); }
    TrayMenu *trayMenu() const { return m_tray.get(); }
    UpdateChecker *updater() const { return m_updater.get(); }
    HostedWindow *firstRunWindow() const { return m_firstRun.get(); }
    HostedWindow *optionsWindow() const { return m_optionsWindow.get(); }
    HostedWindow *guideWindow() const { return m_guide.get(); }
    HostedWindow *acknowledgementsWindow() const { return m_acknowledgements.get(); }
    const FirstRunPlan &firstRunPlan() const { return m_firstRunPlan; }

    // The menu's "Start pomodoro" and the first run's way into the app.
    void startSessionFromMenu();
    // The deadline was reached: end the session, stop the music, say so.
    void downTools();
    // One tick of the deadline loop (the timer runs it every 5 s).
    void deadlineTick();
    // The app model's session-ended and break-typing callbacks.
    void sessionEnded(const SessionSummary &summary);
    void breakNudge();
    void chooseMenuItem(MenuItemId id);
    MenuState menuState() const;
    // Another launch asked for the panel.
    void openPanel();

    Q_INVOKABLE void showOptions();
    Q_INVOKABLE void showGuide();
    Q_INVOKABLE void showAcknowledgements();
    Q_INVOKABLE void closeAcknowledgements();
    // A random line of the whisper pool, at once; nothing when the pool is empty.
    Q_INVOKABLE void previewWhisper();
    // The first run's "Play": closes its window and starts as the menu does.
    Q_INVOKABLE void enterApp();
    // "Quit Quietlume", and every other way out (signals, the session's end):
    // the app model shuts down (a running session is closed out and journaled,
    // the output stops before the engine goes), then the event loop ends.
    Q_INVOKABLE void quit();

private:
    void wireModelCallbacks();
    void maybePresentFirstRun();
    void noteParkedStartTaken();
    std::optional<QString> randomWhisperLine() const;
    HostedWindow &hostedWindow(std::unique_ptr<HostedWindow> &slot, const QString &resource, QSize size);
    void bringToFront(HostedWindow &window);
    QVariantMap viewProperties() const;
    QQmlEngine *viewEngine();
    bool eventFilter(QObject *watched, QEvent *event) override;
    AppWindow appWindow(const QObject *window) const;

    Options m_setup;
    std::shared_ptr<QSettings> m_settings;
    // Guards every write of m_settings; it goes after everything that writes.
    std::unique_ptr<SettingsFile> m_settingsFile;
    // Declared in the order of making; the windows below go first on destruction.
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<NotchPresenter> m_presenter;
    std::unique_ptr<TaskStore> m_tasks;
    std::unique_ptr<AppPreferences> m_prefs;
    std::unique_ptr<UpdateChecker> m_updater;
    std::optional<WeightsManifest> m_manifest;

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<ModelDownloadCoordinator> m_coordinator;
    std::unique_ptr<QObject> m_download;
    std::unique_ptr<HostedWindow> m_optionsWindow;
    std::unique_ptr<HostedWindow> m_guide;
    std::unique_ptr<HostedWindow> m_acknowledgements;
    std::unique_ptr<HostedWindow> m_firstRun;
    std::unique_ptr<TrayMenu> m_tray;
    std::unique_ptr<NotchWindowController> m_notch;

    QTimer m_deadlineTimer;
    FirstRunPlan m_firstRunPlan;
    // A start the menu parked, until the panel takes or drops it.
    std::optional<AppModel::ParkedStart> m_menuParkedStart;
    bool m_launched = false;
    bool m_quitting = false;
};

// The line whispered when a session ended while the panel was not open.
QString sessionEndLine(double focusSeconds);
// The three nudges for typing through a break.
const QStringList &breakScoldLines();

}  // namespace quietlume
