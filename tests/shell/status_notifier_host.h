#pragma once

// A tray host as a desktop panel is one: it owns org.kde.StatusNotifierWatcher on
// a private session bus, takes the app's item when it registers, and reads and
// clicks the item's menu through com.canonical.dbusmenu.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace quietlume::test {

// A session bus of the test's own, ended with it.
class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    bool start();
    QString address() const { return m_address; }
    QDBusConnection connection() const;

private:
    QString m_address;
    qint64 m_pid = 0;
};

struct TrayEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    bool separator = false;
};

class StatusNotifierHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    explicit StatusNotifierHost(QDBusConnection bus);
    bool registerWatcher();

    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_item.isEmpty() ? QStringList() : QStringList{m_item}; }
    QString itemService() const { return m_item; }

    // The menu's top-level entries, after telling the item it is about to show.
    QList<TrayEntry> menuEntries();
    void click(int id);

public slots:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &) {}

private:
    QString menuPath();

    QDBusConnection m_bus;
    QString m_item;
};

}  // namespace quietlume::test
