#include "quietlume/sensing/idle_time_source.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>
#include <QXmlStreamReader>

#include <array>

namespace quietlume {

namespace {

// Mutter answers in milliseconds. The freedesktop screen saver declares whole
// seconds, and most of its servers keep to that, but KDE's answers in milliseconds,
// so there the unit follows the service that answers.
enum class IdleUnit { Milliseconds, ByOwner };

struct IdleMonitor {
    const char *service;
    const char *path;
    const char *interface;
    const char *method;
    IdleUnit unit;
};

constexpr std::array kMonitors{
    IdleMonitor{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                "GetIdletime", IdleUnit::Milliseconds},
    IdleMonitor{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                "GetSessionIdleTime", IdleUnit::ByOwner},
};

// A reading is taken a few times a second from a polling thread: a monitor that
// hangs must not stall it for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 500;

struct Answer {
    qulonglong units;
    QString owner;  // the unique bus name that answered
};

std::optional<Answer> callMonitor(const QDBusConnection &bus, const IdleMonitor &monitor)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(monitor.service), QString::fromLatin1(monitor.path),
                                       QString::fromLatin1(monitor.interface), QString::fromLatin1(monitor.method));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
    const QVariant value = reply.arguments().constFirst();
    bool ok = false;
    const qulonglong units = value.toULongLong(&ok);
    const int type = value.metaType().id();
    if (!ok || (type != QMetaType::ULongLong && type != QMetaType::UInt)) return std::nullopt;
    return Answer{units, reply.service()};
}

// Whether `owner` serves KDE's own screen-locker interface beside the freedesktop one.
bool servesKdeScreenLocker(const QDBusConnection &bus, const QString &owner)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(owner, QStringLiteral("/ScreenSaver"),
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    QXmlStreamReader xml(reply.arguments().constFirst().toString());
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("interface")) {
            if (xml.attributes().value(QLatin1String("name")) == QLatin1String("org.kde.screensaver")) return true;
            xml.skipCurrentElement();
        } else if (xml.name() != QLatin1String("node")) {
            xml.skipCurrentElement();
        }
    }
    return false;
}

class DBusIdleTimeSource final : public IdleTimeSource {
public:
    std::optional<double> readIdleSeconds() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return std::nullopt;
        // The monitor that answered last goes first, so a desktop with one of them
        // costs one call per reading.
        for (std::size_t i = 0; i < kMonitors.size(); ++i) {
            const std::size_t index = (preferred_ + i) % kMonitors.size();
            if (const auto answer = callMonitor(bus, kMonitors[index])) {
                preferred_ = index;
                return static_cast<double>(answer->units) * secondsPerUnit(bus, kMonitors[index], answer->owner);
            }
        }
        return std::nullopt;
    }

private:
    // Decided once per owner: a restarted service gets a new unique name and is
    // asked again.
    double secondsPerUnit(const QDBusConnection &bus, const IdleMonitor &monitor, const QString &owner)
    {
        if (monitor.unit == IdleUnit::Milliseconds) return 0.001;
        if (owner != screenSaverOwner_) {
            screenSaverOwner_ = owner;
            screenSaverUnit_ = servesKdeScreenLocker(bus, owner) ? 0.001 : 1.0;
        }
        return screenSaverUnit_;
    }

    std::size_t preferred_ = 0;
    QString screenSaverOwner_;
    double screenSaverUnit_ = 1.0;
};

}  // namespace

std::unique_ptr<IdleTimeSource> makeDBusIdleTimeSource() { return std::make_unique<DBusIdleTimeSource>(); }

}  // namespace quietlume
