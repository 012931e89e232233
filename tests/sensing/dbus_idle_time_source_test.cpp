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
    void TearDown() override {
        auto bus = QDBusConnection::sessionBus();
        for (const auto &[service, path] : registered_) {
            bus.unregisterObject(path);
            bus.unregisterService(service);
        }
    }

    void serve(QObject *monitor, const QString &service, const QString &path) {
        auto bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.registerService(service)) << service.toStdString();
        ASSERT_TRUE(bus.registerObject(path, monitor, QDBusConnection::ExportAllSlots));
        registered_.emplace_back(service, path);
    }

    // Read through a sensor stream: its polling thread calls over the bus while this
    // thread's event loop answers as the fake monitor.
    static std::optional<ActivitySignal> firstSignal() {
        Tier0Sensor sensor(0.01, makeDBusIdleTimeSource);
        auto stream = sensor.signalStream();
        return QCoro::waitFor(stream->next());
    }

    std::vector<std::pair<QString, QString>> registered_;
};

TEST_F(DBusIdleTimeSourceTest, NoMonitorOnTheBusReadsNothing) {
    std::optional<double> reading = 0.0;
    std::thread([&] { reading = makeDBusIdleTimeSource()->readIdleSeconds(); }).join();
    EXPECT_FALSE(reading);
}

TEST_F(DBusIdleTimeSourceTest, MutterAnswersInMilliseconds) {
    FakeMutterIdleMonitor mutter;
    mutter.idleMs = 1500;
    serve(&mutter, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core");
    const auto signal = firstSignal();
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->idleGapSeconds, 1.5);
}

TEST_F(DBusIdleTimeSourceTest, ScreenSaverAnswersInSecondsWhenMutterIsAbsent) {
    FakeScreenSaver screenSaver;
    screenSaver.idleSeconds = 7;
    serve(&screenSaver, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    const auto signal = firstSignal();
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->idleGapSeconds, 7.0);
}

} // namespace
} // namespace quietlume

#include "dbus_idle_time_source_test.moc"
