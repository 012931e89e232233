#include "quietlume/sensing/idle_time_source.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <array>

namespace quietlume {

namespace {

struct IdleMonitor {
    const char *service;
    const char *path;
    const char *interface;
    const char *method;
    double secondsPerUnit;
};

// Mutter answers in milliseconds (uint64); the ScreenSaver interface declares whole
// seconds (uint32).
constexpr std::array kMonitors{
    IdleMonitor{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                "org.gnome.Mutter.IdleMonitor", "GetIdletime", 0.001},
    IdleMonitor{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                "GetSessionIdleTime", 1.0},
};

// A reading is taken a few times a second from a polling thread: a monitor that
// hangs must not stall it for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 500;

std::optional<double> callMonitor(const IdleMonitor &monitor) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(monitor.service), QString::fromLatin1(monitor.path),
        QString::fromLatin1(monitor.interface), QString::fromLatin1(monitor.method));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant value = reply.arguments().constFirst();
    bool ok = false;
    const qulonglong units = value.toULongLong(&ok);
    const int type = value.metaType().id();
    if (!ok || (type != QMetaType::ULongLong && type != QMetaType::UInt))
        return std::nullopt;
    return static_cast<double>(units) * monitor.secondsPerUnit;
}

class DBusIdleTimeSource final : public IdleTimeSource {
public:
    std::optional<double> readIdleSeconds() override {
        // The monitor that answered last goes first, so a desktop with one of them
        // costs one call per reading.
        for (std::size_t i = 0; i < kMonitors.size(); ++i) {
            const std::size_t index = (preferred_ + i) % kMonitors.size();
            if (auto seconds = callMonitor(kMonitors[index])) {
                preferred_ = index;
                return seconds;
            }
        }
        return std::nullopt;
    }

private:
    std::size_t preferred_ = 0;
};

} // namespace

std::unique_ptr<IdleTimeSource> makeDBusIdleTimeSource() { return std::make_unique<DBusIdleTimeSource>(); }

} // namespace quietlume
