// Today's list on a full disk, as a user meets it: the app binary with its data
// and settings on a small filesystem of the test's own. A task typed into the
// panel once the disk is full is refused with a line saying why, the saved list
// stays as it was, and a new start of the app, with space freed, has the earlier
// tasks (its next save writes them with the new one).

#include "app_process.h"
#include "disk_refusals.h"
#include "scratch_disk.h"
#include "window_pixels.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <utility>

namespace quietlume::test {
namespace {

QStringList savedTitles(const QString &path)
{
    QStringList titles;
    const QJsonArray tasks = QJsonDocument::fromJson(contentOf(path)).object().value(QStringLiteral("tasks")).toArray();
    for (const QJsonValue &task : tasks) titles.append(task.toObject().value(QStringLiteral("title")).toString());
    return titles;
}

// The session bus as the app would reach it. In a user namespace of an ordinary
// user the bus turns the app away (its credentials read as root inside), so the
// test then starts a bus of its own there.
class SessionBus {
public:
    QString address()
    {
        if (reachable(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")))
            return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--print-pid=1")});
        if (!daemon.waitForFinished(10000)) return {};
        const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split(QLatin1Char('\n'));
        if (lines.size() < 2) return {};
        m_pid = lines.at(1).toLongLong();
        return lines.at(0);
    }
    ~SessionBus()
    {
        if (m_pid > 0) ::kill(pid_t(m_pid), SIGTERM);
    }

private:
    static bool reachable(const QString &address)
    {
        if (address.isEmpty()) return false;
        QProcess send;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        send.setProcessEnvironment(env);
        send.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                                                 QStringLiteral("org.freedesktop.DBus.GetId")});
        return send.waitForFinished(10000) && send.exitCode() == 0;
    }

    qint64 m_pid = 0;
};

// The notch window of one app process, driven with the pointer and keyboard as a
// user does, and read back as pixels.
class Panel {
public:
    explicit Panel(QString window) : m_window(std::move(window)), m_area(windowGeometry(m_window)) {}

    QImage grab() const { return grabWindow(m_window); }

    // The lowest row where the panel differs from what the collapsed tab leaves
    // to show behind it, down the window's middle.
    int bottom(const QImage &shown) const
    {
        const int x = m_behind.width() / 2;
        for (int y = shown.height() - 1; y >= 0; --y)
            if (shown.pixel(x, y) != m_behind.pixel(x, y)) return y;
        return -1;
    }

    bool expand()
    {
        m_behind = grab();
        if (m_behind.isNull()) return false;
        moveTo(m_area.width() / 2, 10);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        // The expanded panel reaches far below the tab, to the task zone's rest line.
        return waitUntil([&] { return bottom(grab()) > 250; }, 10000);
    }

    // The rows of the status line, between the prompt and the task zone: the zone
    // hangs above the panel's lower edge, and the line sits just above it.
    std::pair<int, int> statusRows() const { return {m_closedBottom - 70, m_closedBottom - 44}; }

    // Opens the task zone with the pointer and puts the keyboard in its add field.
    bool openTaskField()
    {
        const int closed = m_closedBottom = bottom(grab());
        // The zone's rest line sits just above the panel's lower edge.
        moveTo(m_area.width() / 2, 150);
        moveTo(130, closed - 30);
        if (!waitUntil([&] { return bottom(grab()) > closed + 40; }, 10000)) return false;
        // Wait for the zone to finish opening (its edge still for half a second):
        // the field is the last row of it.
        int open = -1;
        QElapsedTimer still;
        if (!waitUntil(
                [&] {
                    const int now = bottom(grab());
                    if (now != open) still.start();
                    open = now;
                    return still.elapsed() >= 500;
                },
                10000))
            return false;
        moveTo(175, open - 54);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        return waitUntil([&] { return focusedWindow() == m_window; }, 10000);
    }

    void type(const QString &text) const
    {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    }

private:
    void moveTo(int x, int y) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(m_area.x() + x), QString::number(m_area.y() + y)});
    }

    static QString focusedWindow()
    {
        QProcess focus;
        focus.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
        focus.waitForFinished(5000);
        return QString::fromUtf8(focus.readAllStandardOutput()).trimmed();
    }

    QString m_window;
    QRect m_area;
    QImage m_behind;
    int m_closedBottom = 0;
};

// Where `rows` of the panel hold ink: pixels darker than anything the plaster and
// the backdrop drawn on it have (the light appearance), as text is. Only the
// panel's middle counts; the window's corners show what lies behind it.
QRect inkIn(const QImage &picture, const std::pair<int, int> &rows)
{
    QRect ink;
    const int middle = picture.width() / 2;
    for (int y = std::max(0, rows.first); y < std::min(picture.height(), rows.second); ++y)
        for (int x = std::max(0, middle - 240); x < std::min(picture.width(), middle + 240); ++x)
            if (qGray(picture.pixel(x, y)) < 185) ink = ink.united(QRect(x, y, 1, 1));
    return ink;
}

QString oneWindow(AppProcess &app)
{
    QString window;
    waitUntil(
        [&] {
            const QStringList windows = windowsOfProcess(app.process().processId());
            window = windows.size() == 1 ? windows.first() : QString();
            return !window.isEmpty();
        },
        20000);
    return window;
}

TEST(FullDiskApp, ATaskRefusedOnAFullDiskIsSaidAndANewStartHasTheEarlierOnes)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no DISPLAY: needs an X server (scripts/test.sh starts Xvfb)";
    const auto disk = ScratchDisk::enter();
    if (!disk) return;

    // Home on the ordinary disk, with the demo weights where a developer keeps
    // them; data and settings on the small one.
    AppHome home;
    const QString weights = QFileInfo(home.dataFolder()).path() + QStringLiteral("/Documents/Magenta");
    ASSERT_TRUE(QDir().mkpath(weights));
    ASSERT_TRUE(QFile::link(QStringLiteral(QL_DEMO_WEIGHTS_DIR), weights + QStringLiteral("/magenta-rt-v2")));
    SessionBus bus;
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_DATA_HOME"), disk->root() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), disk->root() + QStringLiteral("/config"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    // Nothing moves on its own, so what changes on screen is what the test did.
    env.insert(QStringLiteral("QUIETLUME_REDUCE_MOTION"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.tovik.quietlume.shell.debug=true"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    const QString today = disk->root() + QStringLiteral("/data/Quietlume/today.json");
    const QStringList earlier{QStringLiteral("write the intro"), QStringLiteral("call the bank")};

    {
        AppProcess app(home, env);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(waitUntil([&] { return app.errors().contains(QStringLiteral("launched;")); }, 20000))
            << app.errors().toStdString();
        Panel panel(oneWindow(app));
        ASSERT_TRUE(panel.expand()) << "the panel did not open";
        ASSERT_TRUE(panel.openTaskField()) << "the task zone's field did not take the keyboard";
        for (const QString &title : earlier) panel.type(title);
        ASSERT_TRUE(waitUntil([&] { return savedTitles(today) == earlier; }, 10000)) << contentOf(today).toStdString();
        const QByteArray saved = contentOf(today);
        ASSERT_TRUE(inkIn(panel.grab(), panel.statusRows()).isEmpty()) << "the status line is empty while all is saved";

        disk->fill();
        panel.type(QStringLiteral("water the plants"));
        ASSERT_TRUE(waitUntil([&] { return app.errors().contains(QStringLiteral("cannot write")); }, 10000))
            << app.errors().toStdString();
        EXPECT_TRUE(app.errors().contains(QStringLiteral("no space left on the disk"))) << app.errors().toStdString();
        // The status line shows a line of text as wide as the sentence once its fade
        // has run (its words are checked on the same view by the panel's window tests).
        QRect line;
        EXPECT_TRUE(waitUntil(
            [&] {
                line = inkIn(panel.grab(), panel.statusRows());
                return line.height() >= 6 && line.width() > 200;
            },
            10000))
            << "no line of text in the status line: ink over " << line.width() << " x " << line.height() << " px";
        EXPECT_EQ(contentOf(today), saved) << "the saved list stays whole";
        EXPECT_TRUE(app.terminateCleanly()) << app.errors().toStdString();
        EXPECT_EQ(contentOf(today), saved);
    }

    disk->release();
    AppProcess again(home, env);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(waitUntil([&] { return again.errors().contains(QStringLiteral("launched;")); }, 20000))
        << again.errors().toStdString();
    Panel panel(oneWindow(again));
    ASSERT_TRUE(panel.expand());
    ASSERT_TRUE(panel.openTaskField());
    EXPECT_TRUE(inkIn(panel.grab(), panel.statusRows()).isEmpty()) << "a new start has nothing to say";
    panel.type(QStringLiteral("buy stamps"));
    EXPECT_TRUE(waitUntil([&] { return savedTitles(today) == earlier + QStringList{"buy stamps"}; }, 10000))
        << "the new start lost the earlier tasks: " << contentOf(today).toStdString();
    EXPECT_FALSE(again.errors().contains(QStringLiteral("today.json"))) << again.errors().toStdString();
    EXPECT_TRUE(again.terminateCleanly()) << again.errors().toStdString();
}

}  // namespace
}  // namespace quietlume::test
