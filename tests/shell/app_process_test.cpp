// The application as a user meets it, on the test's X server and session bus:
// the first-run window on a fresh data folder and none with the weights in
// place, one instance per session, a clean end on SIGTERM, and the tray menu
// as a tray host reads it over D-Bus.

#include "app_process.h"
#include "status_notifier_host.h"
#include "test_application.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quietlume::test {
namespace {

const QString kDebugRules = QStringLiteral("com.tovik.quietlume.shell.debug=true");

QProcessEnvironment withShellLog(QProcessEnvironment env = {})
{
    env.insert(QStringLiteral("QT_LOGGING_RULES"), kDebugRules);
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    return env;
}

bool launched(AppProcess &app)
{
    return waitUntil([&] { return app.errors().contains(QStringLiteral("launched;")); }, 20000);
}

std::function<bool()> hasFirstRunWindow(AppProcess &app)
{
    return [&app] { return !firstRunWindow(app).isEmpty(); };
}

class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY: needs an X server (scripts/test.sh starts Xvfb)";
    }
};

TEST_F(AppProcessTest, FreshDataFolderOpensTheFirstRunWindowAndSigtermEndsIt)
{
    AppHome home;
    AppProcess app(home, withShellLog());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(launched(app)) << app.errors().toStdString();
    QString window;
    EXPECT_TRUE(waitUntil([&] { return !(window = firstRunWindow(app)).isEmpty(); }, 10000))
        << "no 460 x 320 first-run window";
    // Fixed in size: a window manager that reads the size hints offers no maximise button.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_NORMAL_HINTS")});
    ASSERT_TRUE(xprop.waitForFinished(5000));
    const QString hints = QString::fromUtf8(xprop.readAllStandardOutput());
    EXPECT_TRUE(hints.contains(QStringLiteral("program specified minimum size: 460 by 320")) &&
                hints.contains(QStringLiteral("program specified maximum size: 460 by 320")))
        << hints.toStdString();
    EXPECT_TRUE(app.terminateCleanly()) << app.errors().toStdString();
}

TEST_F(AppProcessTest, FirstRunWindowClosedByTheWindowManagerQuitsTheApp)
{
    AppHome home;
    AppProcess app(home, withShellLog());
    ASSERT_TRUE(app.start());
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = firstRunWindow(app)).isEmpty(); }, 20000))
        << app.errors().toStdString();
    ASSERT_TRUE(askWindowToClose(window));
    // Its only way out is "Quit": a closed first-run window left no way back in.
    ASSERT_TRUE(app.process().waitForFinished(10000)) << "still running with no window to return to\n"
                                                      << app.errors().toStdString();
    EXPECT_EQ(app.process().exitCode(), 0) << app.errors().toStdString();
}

TEST_F(AppProcessTest, DisplayThatCannotBeOpenedGivesOneLine)
{
    AppHome home;
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":93517"));
    AppProcess app(home, env);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.process().waitForFinished(10000));
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "it must not abort";
    EXPECT_EQ(app.process().exitCode(), 1);
    const QString err = app.errors().trimmed();
    EXPECT_EQ(err, QStringLiteral("quietlume: cannot open the X display \":93517\"; check DISPLAY"));
}

TEST_F(AppProcessTest, InstalledDemoWeightsOpenNoFirstRunWindow)
{
    AppHome home;
    ASSERT_TRUE(home.installDemoWeights());
    AppProcess app(home, withShellLog());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(launched(app)) << app.errors().toStdString();
    EXPECT_FALSE(waitUntil(hasFirstRunWindow(app), 2000));
    EXPECT_TRUE(app.terminateCleanly()) << app.errors().toStdString();
}

TEST_F(AppProcessTest, SecondLaunchOpensTheRunningPanelAndLeaves)
{
    AppHome home;
    ASSERT_TRUE(home.installDemoWeights());
    AppProcess first(home, withShellLog());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(launched(first)) << first.errors().toStdString();

    AppProcess second(home, withShellLog());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.process().waitForFinished(10000));
    EXPECT_EQ(second.process().exitCode(), 0) << second.errors().toStdString();
    EXPECT_FALSE(second.errors().contains(QStringLiteral("launched;"))) << "the second one must not start up";
    EXPECT_TRUE(waitUntil([&] { return first.errors().contains(QStringLiteral("opening the panel")); }, 5000));
    EXPECT_EQ(first.process().state(), QProcess::Running);
    EXPECT_TRUE(first.terminateCleanly()) << first.errors().toStdString();
}

// The app with the weights in place on a session bus of the test's own.
class PrivateBusTest : public AppProcessTest {
protected:
    void SetUp() override
    {
        AppProcessTest::SetUp();
        if (IsSkipped()) return;
        ensureCoreApplication();
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(home.installDemoWeights());
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = withShellLog();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        return env;
    }

    PrivateBus bus;
    AppHome home;
};

TEST_F(PrivateBusTest, TrayMenuShowsItsTenItemsToATrayHost)
{
    StatusNotifierHost host(bus.connection());
    ASSERT_TRUE(host.registerWatcher());
    AppProcess app(home, environment());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return !host.itemService().isEmpty(); }, 20000)) << "no StatusNotifierItem registered\n"
                                                                                 << app.errors().toStdString();

    const QList<TrayEntry> entries = host.menuEntries();
    QStringList labels;
    for (const TrayEntry &entry : entries) labels.append(entry.separator ? QStringLiteral("-") : entry.label);
    EXPECT_EQ(labels, (QStringList{"Start pomodoro", "Open the panel", "Today's list…", "-", "Whisper now (preview)",
                                   "Options…", "How it works…", "Check for Updates…", "-", "Quit Quietlume"}));
    ASSERT_EQ(entries.size(), 10);
    EXPECT_FALSE(entries[7].enabled) << "no appcast address in this build: the update item is disabled";
    for (int i : {0, 1, 2, 4, 5, 6, 9}) EXPECT_TRUE(entries[i].enabled) << entries[i].label.toStdString();

    // Choosing "Quit Quietlume" from the host ends the app as a user's click would.
    host.click(entries[9].id);
    ASSERT_TRUE(app.process().waitForFinished(10000));
    EXPECT_EQ(app.process().exitCode(), 0) << app.errors().toStdString();
}

TEST_F(PrivateBusTest, WithoutATrayTheMenuOpensOnARightClickOfTheBar)
{
    // No StatusNotifierWatcher on the bus, and Xvfb has no XEmbed tray.
    AppProcess app(home, environment());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(launched(app)) << app.errors().toStdString();
    const qint64 pid = app.process().processId();
    ASSERT_TRUE(waitUntil([&] { return windowsOfProcess(pid).size() == 1; }, 10000)) << "the notch window";

    // The collapsed tab hangs at the top centre of the 1920 x 1080 screen.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("10"), QStringLiteral("click"),
             QStringLiteral("3")});
    ASSERT_TRUE(waitUntil([&] { return windowsOfProcess(pid).size() == 2; }, 5000)) << "no menu opened";
    // The menu's last item, chosen from the keyboard, is "Quit Quietlume".
    xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")});
    ASSERT_TRUE(app.process().waitForFinished(10000));
    EXPECT_EQ(app.process().exitCode(), 0) << app.errors().toStdString();
}

}  // namespace
}  // namespace quietlume::test
