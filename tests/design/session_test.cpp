// The record and the theme against a real session bus: a private dbus-daemon
// started here, a screen saver announcing itself, and a settings portal.

#include "render_fixture.h"
#include "spin_visibility.h"
#include "theme.h"
#include "vinyl_view.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QQuickItem>
#include <functional>

using namespace quietlume;
using namespace quietlume::test;

namespace {

// Non-null once a start has been attempted, whether or not it succeeded; a non-empty g_address is
// what marks a usable bus.
QProcess *g_daemon = nullptr;
QString g_address;

// One private bus for the whole run; the record's shared watcher connects to it
// as the session bus, so nothing reaches the desktop's own bus.
bool startPrivateBus(std::string *whyNot)
{
    // A failed start is not tried again: the process object exists but the address is empty, so
    // later tests get false at once instead of sitting through the timeouts again.
    if (g_daemon) return !g_address.isEmpty();
    g_daemon = new QProcess;
    // With --nofork the daemon stays the child that QProcess controls, so it can be killed at the
    // end. The address is printed to standard output, where the code below reads it.
    g_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!g_daemon->waitForStarted(3000) || !g_daemon->waitForReadyRead(3000)) {
        *whyNot = "dbus-daemon could not be started";
        return false;
    }
    g_address = QString::fromUtf8(g_daemon->readLine()).trimmed();
    // This has to happen before anything in the process asks Qt for the session bus, because Qt
    // connects on first use and keeps that connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", g_address.toUtf8());
    return !g_address.isEmpty();
}

class BusTeardown : public testing::Environment {
public:
    void TearDown() override
    {
        // Nothing to stop when every bus test was skipped or filtered out before a start.
        if (g_daemon) {
            g_daemon->kill();
            g_daemon->waitForFinished(2000);
            delete g_daemon;
            g_daemon = nullptr;
        }
    }
};
// The variable exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] testing::Environment *const kBusTeardown = testing::AddGlobalTestEnvironment(new BusTeardown);

bool waitFor(const std::function<bool()> &condition, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) spin(10);
    // Asks once more after the time is up, so a condition that came true during the last spin
    // still counts.
    return condition();
}

class SessionBus : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // A skip in the base class returns only from its own SetUp, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        std::string whyNot;
        if (!startPrivateBus(&whyNot)) GTEST_SKIP() << whyNot;
    }

    // A new name opens a separate connection, so signals and replies really cross the bus as if
    // they came from another program.
    static QDBusConnection peer(const QString &name) { return QDBusConnection::connectToBus(g_address, name); }
};

TEST_F(SessionBus, ScreenSaverStopsTheRecordAndReleasesIt)
{
    QQuickView view;
    QQuickItem *root = showScene(view, R"(
        Item {
            width: 120; height: 120
            VinylView { objectName: "record"; anchors.fill: parent; energy: 0.5; isSpinning: true; title: "LOCK" }
        })");
    ASSERT_TRUE(root);
    auto *record = root->findChild<VinylView *>(QStringLiteral("record"));
    ASSERT_TRUE(record);
    // Shows that the record was turning to begin with; otherwise the stop checked below would
    // prove nothing.
    ASSERT_GT(record->degreesPerSecond(), 0);

    QDBusConnection screenSaver = peer(QStringLiteral("screen-saver"));
    ASSERT_TRUE(screenSaver.isConnected());
    auto announce = [&](bool active) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"));
        signal << active;
        screenSaver.send(signal);
    };
    announce(true);
    EXPECT_TRUE(waitFor([&] { return record->degreesPerSecond() == 0; }));
    // Taken after the speed has reached 0. The angle must stay exactly there for the next 200 ms,
    // which a record that merely slowed down would fail.
    const double held = record->angle();
    spin(200);
    EXPECT_DOUBLE_EQ(record->angle(), held);
    announce(false);
    EXPECT_TRUE(waitFor([&] { return record->degreesPerSecond() > 0; }));
    EXPECT_TRUE(SpinVisibility::instance()->screensAwake());
}

// A settings portal answering Read from a table, and NotFound for the rest.
class FakePortal : public QDBusVirtualObject {
public:
    // Keyed by namespace and setting joined with a slash, for example
    // "org.freedesktop.appearance/color-scheme".
    QMap<QString, QVariant> values;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false leaves the message unhandled, and Qt then sends the caller an error.
        // True means that a reply has already been sent.
        if (message.member() != QLatin1String("Read") || message.arguments().size() != 2) return false;
        const QString key = message.arguments()[0].toString() + '/' + message.arguments()[1].toString();
        if (!values.contains(key)) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("no such setting")));
            return true;
        }
        // The value is wrapped in QDBusVariant so that it travels as a D-Bus variant; a plain
        // QVariant would be sent as the bare type inside it.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(values[key]))));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};

TEST_F(SessionBus, ThemeFollowsTheDesktopThroughTheSettingsPortal)
{
    // Without a portal the desktop has no say: light, full motion.
    Theme withoutPortal(nullptr);
    withoutPortal.setEnvironmentOverride(std::nullopt);
    withoutPortal.watchDesktop(QDBusConnection::sessionBus(), 500);
    spin(600);
    EXPECT_FALSE(withoutPortal.dark());
    EXPECT_FALSE(withoutPortal.reduceMotion());

    QDBusConnection portalBus = peer(QStringLiteral("portal"));
    FakePortal portal;
    // The suffix matters: the colour scheme is an unsigned integer on the bus.
    portal.values[QStringLiteral("org.freedesktop.appearance/color-scheme")] = 1u;
    portal.values[QStringLiteral("org.gnome.desktop.interface/enable-animations")] = false;
    // The object is registered before the name is claimed, so a client that sees the service
    // appear finds something there to answer it.
    ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    Theme theme(nullptr);
    theme.setEnvironmentOverride(std::nullopt);
    theme.watchDesktop(QDBusConnection::sessionBus());
    // Both answers arrive asynchronously, and both have to get through: 1 makes the theme dark,
    // and disabled animations reduce motion.
    EXPECT_TRUE(waitFor([&] { return theme.dark() && theme.reduceMotion(); }));

    QDBusMessage changed =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    // The signal carries namespace, key and new value. Here 2 asks for light, and the theme has to
    // follow it without reading the settings again on request.
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(2u));
    portalBus.send(changed);
    EXPECT_TRUE(waitFor([&] { return !theme.dark(); }));

    theme.setAppearanceMode(Theme::AppearanceMode::Dark);
    EXPECT_TRUE(theme.dark()) << "the preference wins over the desktop";
    theme.setEnvironmentOverride(false);
    EXPECT_FALSE(theme.reduceMotion()) << "the environment wins over the desktop";

    // Qt keeps a named connection open after this function ends, while portal lives on its stack,
    // so both registrations are withdrawn before it goes.
    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
}

}  // namespace
