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
    uint idleSeconds = 0;
public Q_SLOTS:
    uint GetSessionIdleTime() { return idleSeconds; }
};

class DBusIdleTimeSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
    }

    // Serves `monitor` on the bus while a sensor stream takes its first reading: the
    // stream's polling thread calls over the bus while this thread's event loop answers.
    static std::optional<double> firstIdleGapServedBy(QObject &monitor, const QString &service,
                                                      const QString &path) {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.registerService(service) || !bus.registerObject(path, &monitor, QDBusConnection::ExportAllSlots))
            return std::nullopt;
        Tier0Sensor sensor(0.01, makeDBusIdleTimeSource);
        auto stream = sensor.signalStream();
        const auto signal = QCoro::waitFor(stream->next());
        bus.unregisterObject(path);
        bus.unregisterService(service);
        return signal ? std::optional(signal->idleGapSeconds) : std::nullopt;
    }
};

TEST_F(DBusIdleTimeSourceTest, NoMonitorOnTheBusReadsNothing) {
    std::optional<double> reading = 0.0;
    std::thread([&] { reading = makeDBusIdleTimeSource()->readIdleSeconds(); }).join();
    EXPECT_FALSE(reading);
}

TEST_F(DBusIdleTimeSourceTest, EachMonitorAnswersInItsOwnUnit) {
    FakeMutterIdleMonitor mutter;
    mutter.idleMs = 1500;
    EXPECT_EQ(firstIdleGapServedBy(mutter, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core"),
              1.5);
    // With Mutter gone, the screen saver answers in whole seconds.
    FakeScreenSaver screenSaver;
    screenSaver.idleSeconds = 7;
    EXPECT_EQ(firstIdleGapServedBy(screenSaver, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"),
              7.0);
}

} // namespace
} // namespace quietlume

#include "dbus_idle_time_source_test.moc"
