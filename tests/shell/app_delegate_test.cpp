/*
 * Drives the whole application delegate without a screen or a sound device, by calling its
 * handlers, triggering its menu actions and sending it key events. A Fixture launches a delegate
 * over a temporary directory, and the tests then watch the model, the presenter, the task list and
 * the hosted windows. A start request with an empty task list is parked and opens the panel; with
 * a task it runs at once. The state of the panel matters throughout: the deadline line waits while
 * it is open, and opening a window collapses it.
 */
#include "app_delegate.h"

#include "app_preferences.h"
#include "hosted_window.h"
#include "manual_clock.h"
#include "notch_presenter.h"
#include "task_store.h"
#include "tray_menu.h"

#include "quietlume/appmodel/system_observer.h"
#include "quietlume/sensing/idle_time_source.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace quietlume {
namespace {

using Mode = NotchPresenter::Mode;

// Creates at most one application, since Qt allows only one at a time, and never deletes it. The
// platform must be set before the constructor, which loads the platform plugin.
void ensureApplication()
{
    // QApplication refers to argc and argv for its whole life, so they are static.
    static int argc = 1;
    static char name[] = "shell-delegate-test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// A constant 30 seconds, so real keyboard and mouse use cannot reach the tests.
class StillIdle final : public IdleTimeSource {
public:
    std::optional<double> readIdleSeconds() override { return 30.0; }
};

// Reports playing without touching a device, and drops the status callback, so no change of status
// is ever announced.
class SilentOutput final : public SoundOutput {
public:
    void start() override {}
    void stop() override {}
    Readiness readiness() const override { return Readiness::playing; }
    QString statusLine() const override { return {}; }
    void onStatusLineChanged(std::function<void()>) override {}
};

// delegate is declared last so that it is destroyed first, while the settings, the clock and the
// directory still exist.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::unique_ptr<AppDelegate> delegate;

    Fixture()
    {
        // Comes before the delegate is built, because its tray menu is a widget and needs a
        // QApplication.
        ensureApplication();
        settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        // Starts from the defaults and then redirects storage, idle time, sound and the system
        // observers.
        AppModel::Services services = AppModel::Services::defaults();
        services.settings = settings;
        services.presetDirectory = dir.filePath(QStringLiteral("Presets"));
        services.journalPath = dir.filePath(QStringLiteral("sessions.jsonl"));
        services.tuningLogFolder = dir.filePath(QStringLiteral("docs"));
        services.idleSource = [] { return std::make_unique<StillIdle>(); };
        services.makeOutput = [](QuietlumeAudioEngine &) { return std::make_unique<SilentOutput>(); };
        services.sleepObserver = std::make_unique<ManualObserver>();
        services.memoryPressureObserver = std::make_unique<ManualObserver>();

        AppDelegate::Options options;
        options.modelServices = std::move(services);
        // The same object as in the services, so the model and the delegate share one store.
        options.settings = settings;
        options.taskDirectory = dir.filePath(QStringLiteral("tasks"));
        options.clock = clock;
        // Picking the lowest number makes random choices repeatable; the menu test relies on it to
        // expect the first built-in whisper.
        options.random = [](int lowest, int) { return lowest; };
        // Without the window and the icon the presenter and the tray menu still exist, and the
        // tests read those.
        options.notchWindow = false;
        options.trayIcon = false;
        delegate = std::make_unique<AppDelegate>(std::move(options));
        delegate->launch();
    }

    AppModel &model() { return *delegate->model(); }
    NotchPresenter &presenter() { return *delegate->presenter(); }
    TaskStore &tasks() { return *delegate->tasks(); }
    AppPreferences &prefs() { return *delegate->preferences(); }
};

TEST(AppDelegateStart, StartPomodoroParksOnAnEmptyListElseStartsTheChosenShape)
{
    {
        SCOPED_TRACE("emptyList");
        Fixture f;
        // Choice 1 is the 50/10 shape, as the second block confirms.
        f.prefs().setLastSessionChoice(SessionChoice::shape(1));
        f.delegate->startSessionFromMenu();
        // With no task to work on, the start is remembered with its shape and the panel opens; no
        // session runs yet.
        EXPECT_EQ(f.model().pendingTaskEntry(), AppModel::ParkedStart::needle(SessionChoice::shape(1)));
        EXPECT_TRUE(f.presenter().isExpanded());
        EXPECT_FALSE(f.model().sessionActive());
    }
    {
        SCOPED_TRACE("oneTask");
        Fixture f;
        f.prefs().setLastSessionChoice(SessionChoice::shape(1));
        ASSERT_TRUE(f.tasks().add(QStringLiteral("write the intro")));
        f.delegate->startSessionFromMenu();
        EXPECT_FALSE(f.model().hasPendingTaskEntry());
        EXPECT_TRUE(f.model().sessionActive());
        ASSERT_TRUE(f.model().session().config());
        EXPECT_EQ(*f.model().session().config(), SessionShape(50, 10).config());
        EXPECT_TRUE(f.presenter().isCollapsed());
    }
}

TEST(AppDelegateStart, MenusGoAheadStartsTheShapeWhateverThePomodoroFilter)
{
    struct Row {
        const char *name;
        bool filterOn;
        bool goAhead;  // taken while the panel is open; otherwise the panel closes and drops it
        bool sessionExpected;
    };
    const Row rows[] = {
        // With the filter on the panel's own session rule starts it after the music.
        {"filterOnGoAhead", true, true, false},
        {"filterOffGoAhead", false, true, true},
        {"filterOffPanelClosed", false, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.model().setStimulus(Stimulus::pomodoroPhase, row.filterOn);
        f.delegate->startSessionFromMenu();
        // The task list is empty, so each row begins with a parked start.
        ASSERT_TRUE(f.model().hasPendingTaskEntry());
        if (row.goAhead) {
            f.model().takeParkedStart();
        } else {
            // Closing the panel takes two calls here: the collapse itself, then dropping the
            // parked start.
            f.presenter().collapse();
            f.model().cancelParkedStart();
        }
        EXPECT_EQ(f.model().sessionActive(), row.sessionExpected);
    }
}

TEST(AppDelegateHandlers, SessionEndClosesOutTheListAndWhispersOnlyOverTheBar)
{
    for (bool expanded : {false, true}) {
        SCOPED_TRACE(expanded ? "expanded" : "collapsed");
        Fixture f;
        ASSERT_TRUE(f.tasks().add(QStringLiteral("done one")));
        f.tasks().beginSession();
        // The task is ticked off after the session began, so the tally is 1; the open one added
        // next survives the close-out.
        f.tasks().toggle(f.tasks().tasks().first().id);
        f.tasks().add(QStringLiteral("still open"));
        if (expanded) f.presenter().expand();
        f.delegate->sessionEnded(SessionSummary(QUuid::createUuid(), QDateTime::currentDateTime(), 150, 0, 0,
                                                SessionOutcome::completed, QStringLiteral("Quietlume")));
        EXPECT_EQ(f.tasks().count(), 1) << "done tasks are dropped at the close-out";
        EXPECT_EQ(f.tasks().lastTallyDone(), 1);
        if (expanded) {
            EXPECT_TRUE(f.presenter().isExpanded());
        } else {
            // 150 seconds are 2.5 minutes, and the half is cut.
            EXPECT_EQ(f.presenter().whisperText(), QStringLiteral("session done, 2 minutes. open for the summary"));
        }
    }
    EXPECT_EQ(sessionEndLine(59.9), QStringLiteral("session done, 0 minutes. open for the summary"));
    EXPECT_EQ(sessionEndLine(-5), QStringLiteral("session done, 0 minutes. open for the summary"));
}

TEST(AppDelegateHandlers, DeadlineAndBreakLinesWaitForTheOpenPanel)
{
    Fixture f;
    ASSERT_TRUE(f.tasks().add(QStringLiteral("a task")));
    // The task makes the session start at once instead of being parked.
    f.delegate->startSessionFromMenu();
    ASSERT_TRUE(f.model().sessionActive());
    f.presenter().expand();  // the user is typing in the panel
    // Ends the session right away but holds its line back until the collapse below.
    f.delegate->downTools();
    EXPECT_FALSE(f.model().sessionActive()) << "the deadline ends the session";
    EXPECT_TRUE(f.presenter().isExpanded()) << "the line must not replace the panel";
    f.presenter().collapse();
    EXPECT_EQ(f.presenter().whisperText(), QStringLiteral("That's the day. Rest is part of the work."));

    // Lets the whisper run out, so the bar is bare again and the next line need not wait.
    f.clock->advance(6.5);
    ASSERT_TRUE(f.presenter().isCollapsed());
    f.delegate->breakNudge();  // over the bar: at once
    EXPECT_EQ(f.presenter().whisperText(), QStringLiteral("It's a break. The keyboard can wait."));
}

TEST(AppDelegateHandlers, DeadlineTickFollowsThePreference)
{
    Fixture f;
    // Minutes since midnight: 23 * 60 + 59 gives 23:59.
    f.prefs().setDeadlineMinutes(1439);
    f.prefs().setDeadlineEnabled(true);
    // The tick carries the preference into the model in both directions: with it off, the next
    // tick clears the deadline.
    f.delegate->deadlineTick();
    ASSERT_TRUE(f.model().wallClockDeadline());
    EXPECT_EQ(f.model().wallClockDeadline()->time(), QTime(23, 59));
    f.prefs().setDeadlineEnabled(false);
    f.delegate->deadlineTick();
    EXPECT_FALSE(f.model().wallClockDeadline());
}

TEST(AppDelegateMenu, FirstItemFollowsTheSessionAndEndsItEarly)
{
    Fixture f;
    // Actions are found by position, so a new menu entry shifts the indexes below. The first
    // action keeps its place and changes its text with the session.
    QMenu *menu = f.delegate->trayMenu()->menu();
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Start pomodoro"));
    ASSERT_TRUE(f.tasks().add(QStringLiteral("a task")));
    menu->actions().at(0)->trigger();
    ASSERT_TRUE(f.model().sessionActive());
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("End session"));
    menu->actions().at(0)->trigger();
    EXPECT_FALSE(f.model().sessionActive());
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Start pomodoro"));

    menu->actions().at(1)->trigger();  // "Open the panel"
    EXPECT_TRUE(f.presenter().isExpanded());
    f.presenter().collapse();
    menu->actions().at(2)->trigger();  // "Today's list…" does the same
    EXPECT_TRUE(f.presenter().isExpanded());
    menu->actions().at(4)->trigger();  // a whisper, even over the panel
    EXPECT_EQ(f.presenter().whisperText(), builtinWhisperLines().first());
}

TEST(AppDelegateWindows, CtrlCommaOpensTheSameSettingsWindowAndClosingHidesIt)
{
    Fixture f;
    f.presenter().expand();
    // A window the delegate did not create: the shortcut still works because key events are
    // filtered for the whole application.
    QWindow someWindow;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Comma, Qt::ControlModifier, QStringLiteral(","));
    QCoreApplication::sendEvent(&someWindow, &press);
    HostedWindow *options = f.delegate->optionsWindow();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->isVisible());
    EXPECT_TRUE(f.presenter().isCollapsed()) << "opening the settings collapses the panel";
    EXPECT_EQ(options->view()->size(), QSize(460, 580));
    EXPECT_EQ(options->view()->title(), QStringLiteral("Quietlume"));

    // Closing only hides: the pointer stays valid and showOptions brings back the same window.
    options->view()->close();
    EXPECT_FALSE(options->isVisible());
    f.delegate->showOptions();
    EXPECT_EQ(f.delegate->optionsWindow(), options);
    EXPECT_TRUE(options->isVisible());
}

// Every window the user opens comes up in front: the open panel, which stays
// above all windows, gives way. Ctrl+W closes each; Esc closes the
// acknowledgements as their "Done" does; the keys reach the filter first.
TEST(AppDelegateWindows, OpenedWindowsPutThePanelAwayAndCloseOnTheirKeys)
{
    Fixture f;
    const auto press = [](QWindow *window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(window, &event);
    };
    struct Row {
        const char *name;
        std::function<void()> open;
        // Asked for only after open has run, as the window may not exist before that.
        std::function<HostedWindow *()> window;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    AppDelegate &d = *f.delegate;
    const Row rows[] = {
        {"settingsCtrlW", [&] { d.showOptions(); }, [&] { return d.optionsWindow(); }, Qt::Key_W, Qt::ControlModifier},
        {"guideCtrlW", [&] { d.showGuide(); }, [&] { return d.guideWindow(); }, Qt::Key_W, Qt::ControlModifier},
        {"acknowledgementsCtrlW", [&] { d.showAcknowledgements(); }, [&] { return d.acknowledgementsWindow(); },
         Qt::Key_W, Qt::ControlModifier},
        {"acknowledgementsEsc", [&] { d.showAcknowledgements(); }, [&] { return d.acknowledgementsWindow(); },
         Qt::Key_Escape, Qt::NoModifier},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Expanded again for each row, or the collapse check would pass without the window having
        // done anything.
        f.presenter().expand();
        row.open();
        HostedWindow *window = row.window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(f.presenter().isCollapsed()) << "the panel gives way";
        // Shift+Esc is no closing key, not even for the acknowledgements, where plain Esc is.
        press(window->view(), Qt::Key_Escape, Qt::ShiftModifier);
        EXPECT_TRUE(window->isVisible()) << "other keys leave it open";
        press(window->view(), row.key, row.modifiers);
        EXPECT_FALSE(window->isVisible());
    }
    // The first row closed this window, so it is opened again.
    d.showOptions();
    press(d.optionsWindow()->view(), Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(d.optionsWindow()->isVisible()) << "Esc belongs to the settings' own fields";
}

}  // namespace
}  // namespace quietlume
