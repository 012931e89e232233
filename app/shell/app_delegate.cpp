/*
 * Builds the app's services, connects them and routes what the user and the model ask for. The
 * constructor creates settings, model, presenter, task store, preferences and updater; launch()
 * then adds the tray and the panel window, hooks up the callbacks, and starts the deadline timer
 * and the first-run check. Menu choices, window keys and model callbacks arrive here and end in
 * calls on the model, the presenter or a window. On the way out the model is shut down first,
 * while the objects its callbacks use still exist.
 */
#include "app_delegate.h"

#ifdef QL_DEV_TOOLS
#include "dev_console.h"
#endif

#include "shell_log.h"

#include "app_preferences.h"
#include "hosted_window.h"
#include "notch_presenter.h"
#include "settings_file.h"
#include "session_task_bookkeeping.h"
#include "task_store.h"
#include "tray_menu.h"
#include "update_checker.h"

#include "theme.h"

#if QL_SHELL_HAS_NOTCH_WINDOW
#include "notch_window_controller.h"
#endif

#include "quietlume/app_support.h"
#include "quietlume/download/hub_session.h"
#include "quietlume/download/model_download_coordinator.h"

#if QL_SHELL_HAS_FIRSTRUN
#include "first_run_download.h"
#endif

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlEngine>
#include <QQuickView>
#include <QSettings>
#include <QWindow>

namespace quietlume {

namespace {

const QString kOptionsView = QStringLiteral(":/qt/qml/Quietlume/Studio/OptionsView.qml");
const QString kGuideView = QStringLiteral(":/qt/qml/Quietlume/Guide/GuideView.qml");
const QString kFirstRunView = QStringLiteral(":/qt/qml/Quietlume/FirstRun/FirstRunView.qml");
const QString kAcknowledgementsView = QStringLiteral(":/qt/qml/Quietlume/Studio/AcknowledgementsView.qml");

const QString kDeadlineLine = QStringLiteral("That's the day. Rest is part of the work.");

// System leaves the switch and shares the final return, which also answers for a value outside the
// enum.
Theme::AppearanceMode themeMode(AppearanceMode mode)
{
    switch (mode) {
        case AppearanceMode::Light: return Theme::AppearanceMode::Light;
        case AppearanceMode::Dark: return Theme::AppearanceMode::Dark;
        case AppearanceMode::System: break;
    }
    return Theme::AppearanceMode::System;
}

}  // namespace

QString sessionEndLine(double focusSeconds)
{
    // Whole minutes, rounded down: 1559 seconds give 25 and 59 give 0. A negative length is held
    // at 0.
    const long long minutes = std::max(0LL, static_cast<long long>(focusSeconds / 60));
    return QStringLiteral("session done, %1 minutes. open for the summary").arg(minutes);
}

const QStringList &breakScoldLines()
{
    // Built once, on the first call, so the returned reference stays good afterwards. The list
    // must not be empty, because breakNudge() picks an index from it.
    static const QStringList lines{
        QStringLiteral("It's a break. The keyboard can wait."),
        QStringLiteral("Step away. The music already has."),
        QStringLiteral("The break only works if you take it."),
    };
    return lines;
}

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}

AppDelegate::AppDelegate(Options options) : m_setup(std::move(options))
{
    m_settings = m_setup.settings ? m_setup.settings
                                  : std::make_shared<QSettings>(QString::fromLatin1(kSettingsOrganization),
                                                                QString::fromLatin1(kSettingsApplication));
    // Before anything writes a setting: a file it cannot parse is kept aside first.
    m_settingsFile = std::make_unique<SettingsFile>(m_settings);
    // Both defaults have to be in place before the presenter below is handed them.
    if (!m_setup.clock) m_setup.clock = ShellClock::system();
    if (!m_setup.random) m_setup.random = systemUniformInt();

    // Services supplied by the caller are used as they come; only the defaults are given this
    // object's settings instance.
    AppModel::Services services = m_setup.modelServices ? std::move(*m_setup.modelServices) : [this] {
        AppModel::Services made = AppModel::Services::defaults();
        made.settings = m_settings;  // one instance of the file, so every write is guarded
        return made;
    }();
    // Moving from an optional's value leaves the optional engaged, so it is emptied explicitly.
    m_setup.modelServices.reset();
    m_model = std::make_unique<AppModel>(std::move(services));
    m_presenter = std::make_unique<NotchPresenter>(m_settings.get(), m_setup.clock, m_setup.random);
    m_tasks = std::make_unique<TaskStore>(m_setup.taskDirectory);
    m_prefs = std::make_unique<AppPreferences>(
        m_settings.get(), [](AppearanceMode mode) { Theme::instance()->setAppearanceMode(themeMode(mode)); });
    m_updater = std::make_unique<UpdateChecker>(QUrl(QStringLiteral(QL_APPCAST_URL)),
                                                QVersionNumber::fromString(QStringLiteral(QL_APP_VERSION)));
    // A manifest that does not load is not fatal at this point: m_manifest stays unset, and
    // maybePresentFirstRun() decides what that means.
    ManifestLoad load = WeightsManifest::load();
    if (load.ok()) m_manifest = std::move(load.manifest);

    // A settings write the disk refused: said once per reason, after the panel closes.
    connect(m_settingsFile.get(), &SettingsFile::problemChanged, this, [this] {
        // The signal also comes when the problem text becomes empty, and that change is not
        // announced.
        const QString line = m_settingsFile->problem();
        if (!line.isEmpty() && m_presenter) m_presenter->whisperAfterPanel(line);
    });

    // Qt's default coarse timers may be off by up to five percent of the interval. The timer is
    // only set up here; launch() starts it.
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    m_deadlineTimer.setInterval(kDeadlineTickMs);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &AppDelegate::deadlineTick);
}

AppDelegate::~AppDelegate()
{
    // The model's shutdown may end a session and call back into the objects below.
    m_model->shutdown();
    // Cleared after the shutdown, which may still need them, and before the members they reach are
    // destroyed.
    m_model->onDeadlineReached = nullptr;
    m_model->onBreakTyping = nullptr;
    m_model->onSessionEnded = nullptr;
    m_model->tasksDoneProvider = nullptr;
    m_presenter->setOnModeChange(nullptr);
    m_presenter->setOnOpenOptions(nullptr);
    // The application object may already be gone when the delegate is destroyed.
    if (qApp) qApp->removeEventFilter(this);
}

void AppDelegate::launch()
{
    // A second run would make every connection again, and each signal would then be handled twice.
    if (m_launched) return;
    m_launched = true;

    m_prefs->applyAppearance();

    // The menu asks for its state through the first callback and keeps no link to the model. The
    // two connections below refresh it when the session or the updater changes.
    m_tray = std::make_unique<TrayMenu>([this] { return menuState(); }, [this](MenuItemId id) { chooseMenuItem(id); });
    connect(m_model.get(), &AppModel::sessionActiveChanged, m_tray.get(), &TrayMenu::refresh);
    connect(m_updater.get(), &UpdateChecker::canCheckForUpdatesChanged, m_tray.get(), &TrayMenu::refresh);
    // The tray menu object exists even when its icon is not shown, because the panel bar's context
    // menu pops up through it.
    if (m_setup.trayIcon) m_tray->show();

#if QL_SHELL_HAS_NOTCH_WINDOW
    if (m_setup.notchWindow) {
        m_notch =
            std::make_unique<NotchWindowController>(m_model.get(), m_presenter.get(), m_tasks.get(), m_prefs.get());
        // The presenter holds this callback on its own, so it refers to the window weakly and does
        // nothing once the window is gone.
        QPointer<NotchWindowController> notch = m_notch.get();
        m_presenter->setOnModeChange([notch] {
            if (notch) notch->updateHitRegion();
        });
        m_notch->show();
        connect(m_notch.get(), &NotchWindowController::barContextMenuRequested, m_tray.get(),
                &TrayMenu::popupWithoutTray);
    }
#endif

    QPointer<AppDelegate> self = this;
    m_presenter->setOnOpenOptions([self] {
        if (self) self->showOptions();
    });
    m_presenter->startWhispering([this] { return randomWhisperLine(); });

    // Wired before the first deadlineTick() below, so a deadline that is reached on that very tick
    // finds its handler.
    wireModelCallbacks();
    connect(m_model.get(), &AppModel::pendingTaskEntryChanged, this, &AppDelegate::noteParkedStartTaken);
    connect(m_updater.get(), &UpdateChecker::checked, this, [](const QString &message, const QUrl &download) {
        // The box has no parent and does not block; it deletes itself on closing. It is also the
        // context of the button's connection, which therefore ends with it.
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quietlume"), message);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Without a valid address the box only tells its message and offers Close.
        if (download.isValid()) {
            QPushButton *open = box->addButton(QStringLiteral("Open download page"), QMessageBox::AcceptRole);
            connect(open, &QPushButton::clicked, box, [download] { QDesktopServices::openUrl(download); });
        }
        box->addButton(QMessageBox::Close);
        box->show();
    });
    if (qApp) {
        qApp->installEventFilter(this);
        // Covers exits that do not pass through quit(). After a normal quit the model is thus shut
        // down again here and once more in the destructor, so shutdown() has to tolerate repeated
        // calls.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_model->shutdown(); });
        // The session manager sends this request when the desktop session ends. A plain core
        // application has no such signal, hence the cast.
        if (auto *gui = qobject_cast<QGuiApplication *>(qApp))
            connect(gui, &QGuiApplication::commitDataRequest, this, [this] { quit(); });
    }

    // Done once right away, so the deadline does not wait for the timer's first interval.
    deadlineTick();
    m_deadlineTimer.start();

    maybePresentFirstRun();
    qCDebug(lcShell) << "launched; first run:" << int(m_firstRunPlan.action) << m_firstRunPlan.tier;
#ifdef QL_DEV_TOOLS
    if (DevConsole::requested()) DevConsole::open(*m_model, *viewEngine());
#endif
}

void AppDelegate::wireModelCallbacks()
{
    QPointer<AppDelegate> self = this;
    m_model->onDeadlineReached = [self] {
        if (self) self->downTools();
    };
    m_model->onBreakTyping = [self] {
        if (self) self->breakNudge();
    };
    QPointer<TaskStore> tasks = m_tasks.get();
    // Answers 0 if the store is already gone.
    m_model->tasksDoneProvider = [tasks] { return tasks ? tasks->sessionTasksDone() : 0; };
    // Sessions count only the tasks finished while they ran.
    new SessionTaskBookkeeping(m_model.get(), m_tasks.get(), this);
    m_model->onSessionEnded = [self](const SessionSummary &summary) {
        if (self) self->sessionEnded(summary);
    };
}

void AppDelegate::downTools()
{
    if (m_model->sessionActive()) m_model->endSession(SessionOutcome::deadline);
    // Tested after the session has ended, not before, because ending it may change the answer. The
    // call is a toggle, so it is made only while something runs.
    if (m_model->isRunning()) m_model->toggleAsync();
    // Never over the panel the user is typing in: the line waits for it to close.
    m_presenter->whisperAfterPanel(kDeadlineLine);
}

void AppDelegate::breakNudge()
{
    const QStringList &lines = breakScoldLines();
    // The upper bound is inclusive, hence the minus one: three lines give an index from 0 to 2.
    const QString line = lines.at(m_setup.random(0, int(lines.size()) - 1));
    // The presenter that keeps this check goes before the model does.
    const AppModel *model = m_model.get();
    // The check travels with the line, since the break may be over or paused by the time the panel
    // closes.
    m_presenter->whisperAfterPanel(
        line, [model] { return model->sessionPhaseKind() == SessionPhaseKind::breakTime && !model->sessionPaused(); });
}

void AppDelegate::sessionEnded(const SessionSummary &summary)
{
    // The task bookkeeping comes before the early return, so it is done whether or not the panel
    // is open.
    m_tasks->closeOutSession();
    m_tasks->rolloverIfNeeded(true);
    // The open panel shows the summary itself.
    if (m_presenter->isExpanded()) return;
    m_presenter->whisperNow(sessionEndLine(summary.focusSeconds));
}

void AppDelegate::deadlineTick()
{
    // One clock reading serves both calls, so the day the deadline is worked out for and the time
    // it is compared with cannot fall on two sides of midnight.
    const QDateTime now = QDateTime::currentDateTime();
    // Worked out again on each tick, so a changed preference, a new day or another time zone takes
    // effect without a restart.
    m_model->setWallClockDeadline(m_prefs->deadlineToday(now, QTimeZone::systemTimeZone()));
    m_model->updateDeadline(now);
}

void AppDelegate::startSessionFromMenu()
{
    // The rollover comes before the count below, so the decision rests on the list as it stands
    // after it.
    if (!m_model->sessionActive()) m_tasks->rolloverIfNeeded(false);
    // The start is parked only if nothing else is going on and the list is empty. A session,
    // playback, a rest lock, a waiting summary or a single task sends control straight to
    // startSession().
    if (!m_model->sessionActive() && !m_model->isRunning() && !m_model->restLock() && !m_model->pendingSummary() &&
        m_tasks->count() == 0) {
        // Ask for today's tasks first; the opening moment's go-ahead starts it.
        const auto start = AppModel::ParkedStart::needle(m_prefs->lastSessionChoice());
        m_model->parkStart(start);
        // Remembered only after parkStart(): if that call signals at once, noteParkedStartTaken()
        // finds nothing remembered and returns. From here on it can tell this start from any
        // other.
        m_menuParkedStart = start;
        m_presenter->setMode(NotchPresenter::Mode::Expanded);
        return;
    }
    m_model->startSession(m_prefs->selectedConfig());
}

void AppDelegate::noteParkedStartTaken()
{
    // Changes that leave the same start parked are passed over; what matters is the moment it is
    // taken, dropped or replaced.
    if (!m_menuParkedStart || m_model->pendingTaskEntry() == m_menuParkedStart) return;
    // Taken while the panel is open: the opening moment's go-ahead. (A start the
    // panel drops goes when the panel closes.)
    const bool wentAhead = !m_model->pendingTaskEntry() && m_presenter->isExpanded();
    // Forgotten before startSession() below, so a signal raised by that call ends at the first
    // test. A start replaced by another one is forgotten here too, without starting anything.
    m_menuParkedStart.reset();
    if (!wentAhead) return;
    // The panel starts sessions with the music only while the pomodoro filter is
    // on; "Start pomodoro" asked for a session either way.
    if (!m_model->isStimulusOn(Stimulus::pomodoroPhase) && !m_model->sessionActive() && !m_model->restLock())
        m_model->startSession(m_prefs->selectedConfig());
}

MenuState AppDelegate::menuState() const { return {m_model->sessionActive(), m_updater->canCheckForUpdates()}; }

void AppDelegate::chooseMenuItem(MenuItemId id)
{
    switch (id) {
        case MenuItemId::StartOrEndSession:
            // Tested again now: the session may have ended while the menu was open.
            if (m_model->sessionActive())
                m_model->endSession(SessionOutcome::endedEarly);
            else
                startSessionFromMenu();
            break;
        case MenuItemId::OpenPanel:
        case MenuItemId::TodaysList: openPanel(); break;
        case MenuItemId::WhisperPreview: previewWhisper(); break;
        case MenuItemId::Options: showOptions(); break;
        case MenuItemId::Guide: showGuide(); break;
        case MenuItemId::CheckForUpdates: m_updater->checkForUpdates(); break;
        case MenuItemId::Quit: quit(); break;
        case MenuItemId::Separator: break;
    }
}

void AppDelegate::openPanel()
{
    qCDebug(lcShell) << "opening the panel";
    m_presenter->setMode(NotchPresenter::Mode::Expanded);
}

std::optional<QString> AppDelegate::randomWhisperLine() const
{
    const QStringList pool = m_prefs->whisperPool();
    // An empty pool would ask the generator for a range from 0 to -1.
    if (pool.isEmpty()) return std::nullopt;
    return pool.at(m_setup.random(0, int(pool.size()) - 1));
}

void AppDelegate::previewWhisper()
{
    if (const auto line = randomWhisperLine()) m_presenter->whisperNow(*line);
}

// The keys are the property names handed to the QML views. The map carries plain pointers and owns
// nothing, so these objects must outlive the views. The cast is needed because the method is const
// while the variant holds a mutable QObject pointer.
QVariantMap AppDelegate::viewProperties() const
{
    return {{QStringLiteral("appModel"), QVariant::fromValue<QObject *>(m_model.get())},
            {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(m_prefs.get())},
            {QStringLiteral("delegate"), QVariant::fromValue<QObject *>(const_cast<AppDelegate *>(this))}};
}

// The window is made on the first request and kept in its slot, so later calls return the same
// one. Resource and size therefore count only the first time.
HostedWindow &AppDelegate::hostedWindow(std::unique_ptr<HostedWindow> &slot, const QString &resource, QSize size)
{
    if (!slot)
        slot = std::make_unique<HostedWindow>(viewEngine(), HostedWindow::Spec{resource, size, true}, viewProperties());
    return *slot;
}

QQmlEngine *AppDelegate::viewEngine()
{
    // Made on first need and then shared by the hosted windows, so they load their QML through one
    // engine.
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    return m_engine.get();
}

void AppDelegate::bringToFront(HostedWindow &window)
{
    // The panel stays above every window: an open panel gives way to the window
    // the user asked for, which then comes up in front with the keyboard.
    m_presenter->setMode(NotchPresenter::Mode::Collapsed);
    window.present();
}

void AppDelegate::showOptions() { bringToFront(hostedWindow(m_optionsWindow, kOptionsView, QSize(460, 580))); }

void AppDelegate::showGuide() { bringToFront(hostedWindow(m_guide, kGuideView, QSize(480, 620))); }

void AppDelegate::showAcknowledgements()
{
    bringToFront(hostedWindow(m_acknowledgements, kAcknowledgementsView, QSize(620, 560)));
}

void AppDelegate::closeAcknowledgements()
{
    // Hidden but kept in its slot, so the next showAcknowledgements() presents the same window
    // again.
    if (m_acknowledgements) m_acknowledgements->hide();
}

void AppDelegate::maybePresentFirstRun()
{
    // The plan is kept as a member because launch() logs it afterwards, even when no window is
    // shown.
    m_firstRunPlan =
        planFirstRun(m_manifest, m_model->plannedTier() == ModelTier::small, m_model->weightsReadyForPlannedTier());
    if (m_firstRunPlan.action == FirstRunPlan::Action::LogFault) {
        qCCritical(lcFirstRun).noquote() << missingManifestFault(m_firstRunPlan.tier);
        return;
    }
    if (m_firstRunPlan.action != FirstRunPlan::Action::ShowWindow) return;

    // ShowWindow must only be planned when a manifest was loaded, since it is dereferenced here.
    // The coordinator is a member because the download outlives this call and quit() has to be
    // able to cancel it.
    m_coordinator = std::make_unique<ModelDownloadCoordinator>(*m_manifest, HubSession::fromSettings());
    QVariantMap properties = viewProperties();
#if QL_SHELL_HAS_FIRSTRUN
    m_download =
        std::make_unique<FirstRunDownload>(m_coordinator.get(), m_firstRunPlan.tier, m_firstRunPlan.totalBytes);
    // Added before the window is built, because the window takes its properties in the
    // constructor.
    properties.insert(QStringLiteral("download"), QVariant::fromValue<QObject *>(m_download.get()));
#endif
    m_firstRun = std::make_unique<HostedWindow>(viewEngine(), HostedWindow::Spec{kFirstRunView, QSize(460, 320), false},
                                                properties);
    // The window has no close button; a close by the window manager is its "Quit".
    // Files already fetched stay, so the next launch resumes the download.
    m_firstRun->setOnCloseRequest([this] { quit(); });
    m_firstRun->present();
}

void AppDelegate::enterApp()
{
    // The panel opens (and takes the keyboard) while the first-run window still
    // holds it: closed first, that window would hand the keyboard back to the
    // desktop, and the panel, deactivated, would fold away with the parked start.
    startSessionFromMenu();
    // Releasing the pointer empties m_firstRun at once, so a second call skips this block and
    // cannot delete the window twice.
    if (m_firstRun) {
        m_firstRun->hide();
        // The click that got us here is still being delivered to that window.
        m_firstRun.release()->deleteLater();
    }
}

void AppDelegate::quit()
{
    // The menu, a window key, the first-run window and the session manager can each ask to quit;
    // only the first request does the work.
    if (m_quitting) return;
    m_quitting = true;
    // Stopped first, so that no later tick sets a deadline on a model that has been shut down.
    m_deadlineTimer.stop();
    // The coordinator exists only if the first-run window was due in this run.
    if (m_coordinator) m_coordinator->cancel();
    m_model->shutdown();
    // Queued, so that a quit asked before the event loop runs still ends it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// Tells the windows apart by comparing view pointers. A slot not yet filled never matches, and the
// panel and the first-run window come out as Other.
AppWindow AppDelegate::appWindow(const QObject *window) const
{
    const auto is = [window](const std::unique_ptr<HostedWindow> &hosted) {
        return hosted && hosted->view() == window;
    };
    if (is(m_optionsWindow)) return AppWindow::Settings;
    if (is(m_guide)) return AppWindow::Guide;
    if (is(m_acknowledgements)) return AppWindow::Acknowledgements;
    return AppWindow::Other;
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // The app's window keys, in any of its windows, before a focused text field.
    if (event->type() == QEvent::KeyPress && qobject_cast<QWindow *>(watched)) {
        // The cast relies on the event type tested just above. Taking only events sent to a
        // QWindow also handles a key once, as Qt passes it through this filter again on its way to
        // the focused item.
        const auto *key = static_cast<QKeyEvent *>(event);
        const AppWindow window = appWindow(watched);
        switch (windowKeyAction(key->key(), key->modifiers(), window)) {
            // Keys without an action fall through to the base filter and reach the window as
            // usual; returning true in the other cases ends their delivery.
            case WindowKeyAction::None: break;
            case WindowKeyAction::Quit: quit(); return true;
            case WindowKeyAction::ShowOptions: showOptions(); return true;
            case WindowKeyAction::CloseWindow:
                // This window goes through the same function its other callers use, which hides
                // it; other windows get an ordinary close().
                if (window == AppWindow::Acknowledgements)
                    closeAcknowledgements();
                else
                    static_cast<QWindow *>(watched)->close();
                return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quietlume
