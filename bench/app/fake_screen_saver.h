#pragma once

// The desktop's screen saver as the application hears it on the session bus:
// org.freedesktop.ScreenSaver at its usual path, answering GetActive and
// announcing ActiveChanged when the bench locks or unlocks the screen.

#include <QDBusConnection>
#include <QObject>

namespace quietlume::bench {

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    // Owns the name on `bus`; false when the bus refused it.
    bool publish(QDBusConnection bus)
    {
        return bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
               bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    }

    void setActive(bool active)
    {
        if (active == m_active) return;
        m_active = active;
        emit ActiveChanged(active);
    }

public slots:
    bool GetActive() const { return m_active; }

signals:
    void ActiveChanged(bool active);

private:
    bool m_active = false;
};

}  // namespace quietlume::bench
