/*
 * Combines two facts heard over D-Bus, asleep and locked, into the single screensAwake answer. The
 * screen savers' signals, a start-up query and logind's Lock and Unlock all lead to setLocked(),
 * while PrepareForSleep leads to setAsleep(); refresh() then works out the answer. The lock
 * sources share one flag, so the latest message wins.
 */
#include "spin_visibility.h"

#include "assign_changed.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <unistd.h>

namespace quietlume {

SpinVisibility::SpinVisibility(QObject *parent) : QObject(parent) {}

SpinVisibility *SpinVisibility::instance()
{
    // Set up once on first use and never deleted. A bus that is not connected is left out, and
    // without any news screensAwake keeps its starting value of true.
    static SpinVisibility *shared = [] {
        auto *v = new SpinVisibility;
        if (const QDBusConnection session = QDBusConnection::sessionBus(); session.isConnected())
            v->watchSessionBus(session);
        if (const QDBusConnection system = QDBusConnection::systemBus(); system.isConnected())
            v->watchSystemBus(system);
        return v;
    }();
    return shared;
}

void SpinVisibility::watchSessionBus(const QDBusConnection &bus)
{
    QDBusConnection c = bus;
    // Any sender: the screen saver is whichever process owns the name.
    c.connect(QString(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", this,
              SLOT(setLocked(bool)));
    c.connect(QString(), "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", this,
              SLOT(setLocked(bool)));
    // A session that starts us behind the lock screen: ask once, as nothing changes then.
    for (const char *name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
        const QString service = QString::fromLatin1(name);
        // The object path is the service name with slashes: org.gnome.ScreenSaver gives
        // /org/gnome/ScreenSaver.
        const QString path = QLatin1Char('/') + QString(service).replace(QLatin1Char('.'), QLatin1Char('/'));
        const QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetActive"));
        // Asynchronous with a 1.5 s limit, so a missing or slow screen saver does not hold up the
        // start.
        auto *watcher = new QDBusPendingCallWatcher(c.asyncCall(call, 1500), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<bool> reply = *w;
            // Only a yes counts: one service answering no must not undo a yes from the other or a
            // lock signalled meanwhile.
            if (!reply.isError() && reply.value()) setLocked(true);
        });
    }
}

void SpinVisibility::watchSystemBus(const QDBusConnection &bus)
{
    QDBusConnection c = bus;
    c.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
              this, SLOT(setAsleep(bool)));
    // Lock and Unlock come from this session's own object; ask logind which it is.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "GetSessionByPID");
    // logind takes the process id as an unsigned 32-bit value, and D-Bus calls are matched by
    // argument type.
    call << uint(getpid());
    auto *watcher = new QDBusPendingCallWatcher(c.asyncCall(call, 1500), this);
    // The reply comes after this function has returned, so the lambda holds its own copy of the
    // connection; mutable lets it call the non-const connect() on that copy.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, c](QDBusPendingCallWatcher *w) mutable {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) return;  // not inside a logind session: only the screen saver can tell
        const QString path = reply.value().path();
        c.connect("org.freedesktop.login1", path, "org.freedesktop.login1.Session", "Lock", this, SLOT(onLock()));
        c.connect("org.freedesktop.login1", path, "org.freedesktop.login1.Session", "Unlock", this, SLOT(onUnlock()));
    });
}

void SpinVisibility::setAsleep(bool asleep)
{
    if (assignChanged(m_asleep, asleep)) refresh();
}

void SpinVisibility::setLocked(bool locked)
{
    if (assignChanged(m_locked, locked)) refresh();
}

void SpinVisibility::refresh()
{
    // Both flags must be clear: waking up while m_locked is still true leaves the answer false.
    assignChanged(this, m_screensAwake, !m_asleep && !m_locked, &SpinVisibility::screensAwakeChanged);
}

}  // namespace quietlume
