#include "quietlume/sensing/idle_time_source.h"
#include "quietlume/sensing/tier0_sensor.h"

#include "qt_test_support.h"

#include <QDBusConnection>
#include <QObject>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <thread>

namespace quietlume {
namespace {

// Stand-ins for the desktop's idle monitors, served on the test run's private bus.
class FakeMutterIdleMonitor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    quint64 idleMs = 0;
public Q_SLOTS:
    quint64 GetIdletime() { return idleMs; }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    uint idleSeconds = 0;  // in the unit its desktop uses
public Q_SLOTS:
    uint GetSessionIdleTime() { return idleSeconds; }
};

// KDE's screen locker serves its own interface beside the freedesktop one; its
// idle time comes in milliseconds.
class FakeKdeScreenLocker : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.screensaver")
public Q_SLOTS:
    void configure() {}
};

class DBusIdleTimeSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureCoreApplication();
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    }

    // Serves `monitor` on the bus while a sensor stream takes its first reading: the
    // stream's polling thread calls over the bus while this thread's event loop answers.
    // `companion`, when given, is served at `companionPath` by the same owner.
    static std::optional<double> firstIdleGapServedBy(QObject &monitor, const QString &service, const QString &path,
                                                      QObject *companion = nullptr, const QString &companionPath = {})
    {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.registerService(service) || !bus.registerObject(path, &monitor, QDBusConnection::ExportAllSlots))
            return std::nullopt;
        if (companion && !bus.registerObject(companionPath, companion, QDBusConnection::ExportAllSlots))
            return std::nullopt;
        Tier0Sensor sensor(0.01, makeDBusIdleTimeSource);
        auto stream = sensor.signalStream();
        const auto signal = QCoro::waitFor(stream->next());
        if (companion) bus.unregisterObject(companionPath);
        bus.unregisterObject(path);
        bus.unregisterService(service);
        return signal ? std::optional(signal->idleGapSeconds) : std::nullopt;
    }
};

TEST_F(DBusIdleTimeSourceTest, NoMonitorOnTheBusReadsNothing)
{
    std::optional<double> reading = 0.0;
    std::thread([&] { reading = makeDBusIdleTimeSource()->readIdleSeconds(); }).join();
    EXPECT_FALSE(reading);
}

TEST_F(DBusIdleTimeSourceTest, EachMonitorAnswersInItsOwnUnit)
{
    FakeMutterIdleMonitor mutter;
    mutter.idleMs = 1500;
    EXPECT_EQ(firstIdleGapServedBy(mutter, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core"), 1.5);
    // With Mutter gone, the screen saver answers in whole seconds.
    FakeScreenSaver screenSaver;
    screenSaver.idleSeconds = 7;
    EXPECT_EQ(firstIdleGapServedBy(screenSaver, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"), 7.0);
    // The same interface served by KDE's screen locker answers in milliseconds.
    FakeKdeScreenLocker kdeLocker;
    screenSaver.idleSeconds = 2500;
    EXPECT_EQ(firstIdleGapServedBy(screenSaver, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   &kdeLocker, "/ScreenSaver"),
              2.5);
}

}  // namespace
}  // namespace quietlume

#include "dbus_idle_time_source_test.moc"
