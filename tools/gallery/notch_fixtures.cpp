/*
 * Brings one set of notch panel objects into the state a named scene calls for. prepare() drops
 * the former set, builds settings, model, presenter, preferences and task store on a new temporary
 * folder, steers them by scene name, and emits preparedChanged last so that QML bindings read the
 * new pointers. One instance serves each page through addTo(), so a pointer taken before a
 * prepare() call is dead after it.
 */
#include "notch_fixtures.h"

#include "app_preferences.h"
#include "notch_presenter.h"
#include "panel_fixtures.h"
#include "quietlume/appmodel/app_model.h"
#include "task_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QQmlContext>
#include <QSettings>
#include <QThread>

namespace quietlume {

namespace {

const QStringList kScenes{QStringLiteral("notch-bar"),          QStringLiteral("notch-whisper"),
                          QStringLiteral("notch-idle"),         QStringLiteral("notch-session"),
                          QStringLiteral("notch-break"),        QStringLiteral("notch-rest"),
                          QStringLiteral("notch-tasks-unsaved")};

// Runs the event loop between checks, so timers and queued signals the condition depends on can
// fire. It gives no sign of a timeout; a condition that already holds returns at once.
void waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

}  // namespace

NotchFixtures::NotchFixtures(QObject *parent) : QObject(parent) {}

NotchFixtures::~NotchFixtures() { reset(); }

bool NotchFixtures::hasScene(const QString &scene) { return kScenes.contains(scene); }

QObject *NotchFixtures::appModel() const { return m_model.get(); }
QObject *NotchFixtures::presenter() const { return m_presenter.get(); }
QObject *NotchFixtures::taskStore() const { return m_store.get(); }
QObject *NotchFixtures::preferences() const { return m_prefs.get(); }

// Exactly the reverse of prepare()'s build order. Presenter and preferences were given a raw
// pointer to m_settings, so it goes after them; the folder goes last because QTemporaryDir deletes
// its files with it.
void NotchFixtures::reset()
{
    m_store.reset();
    m_prefs.reset();
    m_presenter.reset();
    m_model.reset();
    m_settings.reset();
    m_folder.reset();
}

void NotchFixtures::prepare(const QString &scene)
{
    reset();
    m_folder = std::make_unique<QTemporaryDir>();
    m_settings =
        std::make_unique<QSettings>(m_folder->filePath(QStringLiteral("Quietlume.conf")), QSettings::IniFormat);
    AppModel::Services services = AppModel::Services::defaults();
    // The model gets an ini file of its own, apart from the one the presenter and preferences
    // share.
    services.settings =
        std::make_shared<QSettings>(m_folder->filePath(QStringLiteral("model.conf")), QSettings::IniFormat);
    services.presetDirectory = m_folder->filePath(QStringLiteral("presets"));
    services.journalPath = m_folder->filePath(QStringLiteral("journal.json"));
    m_model = std::make_unique<AppModel>(std::move(services));
    m_presenter = std::make_unique<NotchPresenter>(m_settings.get());
    m_prefs = std::make_unique<AppPreferences>(m_settings.get());

    m_prefs->setPromptHistory(
        {QStringLiteral("warm rhodes trio, brushed drums"), QStringLiteral("rain on a tin roof")});
    const QStringList titles{QStringLiteral("draft the release notes"), QStringLiteral("call the printer"),
                             QStringLiteral("<img src=file:///etc/hosts> stays plain text"),
                             QStringLiteral("water the plants")};
    // Matched to titles by index: the second task is advanced once, the fourth twice. The unsaved
    // scene passes three titles, as makeUnsavedTaskStore() adds the fourth itself, and the last
    // step goes unused.
    const QList<int> steps{0, 1, 0, 2};
    m_store.reset(scene == QLatin1String("notch-tasks-unsaved")
                      ? makeUnsavedTaskStore(nullptr, titles.mid(0, 3), steps)
                      : makeTaskStore(m_folder->filePath(QStringLiteral("tasks")), nullptr, titles, steps));

    if (scene == QLatin1String("notch-whisper")) {
        m_presenter->whisperNow(QStringLiteral("one thing at a time"));
    } else if (scene != QLatin1String("notch-bar")) {
        m_presenter->expand();
    }
    if (scene == QLatin1String("notch-session")) {
        m_model->startSessionWith(1500, 300, 60);
    } else if (scene == QLatin1String("notch-break")) {
        // The shortest focus there is, so the session clock reaches the break.
        m_model->startSessionWith(1, 300, 0);
        waitUntil([&] { return m_model->restLock().has_value(); }, 5000);
    } else if (scene == QLatin1String("notch-rest")) {
        m_prefs->setDeadlineEnabled(true);
        const QDateTime now = QDateTime::currentDateTime();
        // The deadline lies a minute before the same `now` handed to updateDeadline(), so it has
        // already passed and no waiting is needed.
        m_model->setWallClockDeadline(now.addSecs(-60));
        m_model->updateDeadline(now);
    } else if (scene == QLatin1String("notch-idle")) {
        m_prefs->setDeadlineEnabled(true);
    }
    emit preparedChanged();
}

NotchFixtures *NotchFixtures::addTo(QQmlContext *context)
{
    // Made on the first call, which needs a running application since qApp becomes its parent.
    static NotchFixtures *fixtures = new NotchFixtures(qApp);
    context->setContextProperty(QStringLiteral("notchFixtures"), fixtures);
    return fixtures;
}

}  // namespace quietlume
