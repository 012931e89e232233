#pragma once

#include <QObject>

#include <memory>

namespace quietlume {

// One system event the app model listens for (the machine is about to sleep, memory
// is critically short). Each observer delivers `triggered()` on the main thread;
// tests fire it by hand.
class SystemObserver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SystemObserver() override = default;

    // False when the system offers no such event (no system bus, no pressure file);
    // the observer then never fires.
    virtual bool isAvailable() const = 0;

signals:
    void triggered();
};

// logind's PrepareForSleep(true) on the system bus. Without a system bus it is not
// available and says so in one log line.
std::unique_ptr<SystemObserver> makeSleepObserver();

// A critical-level stall trigger on /proc/pressure/memory (`path` for tests). Without
// pressure stall information it is not available.
std::unique_ptr<SystemObserver> makeMemoryPressureObserver(
    const QString &path = QStringLiteral("/proc/pressure/memory"));

// Never fires: for tests and for systems without the event.
class SilentObserver final : public SystemObserver {
    Q_OBJECT
public:
    using SystemObserver::SystemObserver;
    bool isAvailable() const override { return false; }
};

// Fires when the test says so.
class ManualObserver final : public SystemObserver {
    Q_OBJECT
public:
    using SystemObserver::SystemObserver;
    bool isAvailable() const override { return true; }
    void fire() { emit triggered(); }
};

}  // namespace quietlume
