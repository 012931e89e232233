#pragma once

// Whether the displays are awake and the session unlocked: a record on a locked
// or sleeping screen stops turning. Fed by the session's lock and sleep signals.

#include <QDBusConnection>
#include <QObject>

namespace quietlume {

class SpinVisibility : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool screensAwake READ screensAwake NOTIFY screensAwakeChanged)

public:
    explicit SpinVisibility(QObject *parent = nullptr);

    // Shared by every record; watches the session and system buses from its first use.
    static SpinVisibility *instance();

    bool screensAwake() const { return m_screensAwake; }

    // Screen-saver activation (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver
    // ActiveChanged) on the session bus.
    void watchSessionBus(const QDBusConnection &bus);
    // logind: this session's Lock and Unlock, and PrepareForSleep.
    void watchSystemBus(const QDBusConnection &bus);

public slots:
    void setAsleep(bool asleep);
    void setLocked(bool locked);

signals:
    void screensAwakeChanged();

private slots:
    void onLock() { setLocked(true); }
    void onUnlock() { setLocked(false); }

private:
    void refresh();

    bool m_asleep = false;
    bool m_locked = false;
    bool m_screensAwake = true;
};

}  // namespace quietlume
