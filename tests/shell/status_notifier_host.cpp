/*
 * Starts a separate D-Bus daemon and plays the desktop panel's side of the tray protocol on it.
 * The bus has to be started and the watcher registered before an app can announce its item. That
 * announcement stores the item's service name, and the menu calls address that name, so they are
 * useful only afterwards. Menu reads and clicks are blocking calls with a 5-second limit, and they
 * look up the menu's path anew.
 */
#include "status_notifier_host.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QProcess>

#include <csignal>

namespace quietlume::test {

namespace {

const QString kDbusMenu = QStringLiteral("com.canonical.dbusmenu");

// One entry of a dbusmenu layout: its id, its named properties and its submenu entries in order.
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;
};

// Reads one node and, through recursion, its whole subtree. QDBusArgument is a forward-only
// cursor, so the reads must follow the wire order of id, properties, children, with matching begin
// and end calls.
MenuNode readNode(const QDBusArgument &argument)
{
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Children arrive wrapped in variants, so the inner argument is unwrapped before it can be
        // read as a node.
        node.children.append(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

}  // namespace

PrivateBus::~PrivateBus()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("tray-test-bus"));
    // The pid stays 0 until start() has read one, and kill() with 0 would signal this process's
    // whole group.
    if (m_pid > 0) ::kill(pid_t(m_pid), SIGTERM);
}

bool PrivateBus::start()
{
    QProcess daemon;
    // With --fork the launched process exits once the daemon runs in the background, so waiting
    // for it to finish does not wait for the bus itself. The address and then the pid are printed
    // to standard output.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--fork"),
                                                 QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
    if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return false;
    const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (lines.size() < 2) return false;
    m_address = lines.at(0).trimmed();
    // Text that is not a number gives 0, which the destructor takes as no process to end.
    m_pid = lines.at(1).trimmed().toLongLong();
    return connection().isConnected();
}

QDBusConnection PrivateBus::connection() const
{
    // The fixed name makes later calls return the connection opened by the first one, and the
    // destructor closes it under that name.
    return QDBusConnection::connectToBus(m_address, QStringLiteral("tray-test-bus"));
}

StatusNotifierHost::StatusNotifierHost(QDBusConnection bus) : m_bus(std::move(bus)) {}

bool StatusNotifierHost::registerWatcher()
{
    // The object is exported before the name is claimed, so an app that sees the name appear finds
    // the watcher ready to answer.
    return m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
           m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void StatusNotifierHost::RegisterStatusNotifierItem(const QString &service) { m_item = service; }

QString StatusNotifierHost::menuPath()
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(m_item, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, 5000);
    if (reply.arguments().isEmpty()) return {};
    // Properties.Get answers with a variant around the value, so the object path is unwrapped from
    // it. A value of another type ends as an empty path.
    return reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
}

QList<TrayEntry> StatusNotifierHost::menuEntries()
{
    const QString path = menuPath();
    // Id 0 is the menu's root. The call gives the app a chance to update its entries before the
    // layout is fetched.
    QDBusMessage aboutToShow = QDBusMessage::createMethodCall(m_item, path, kDbusMenu, QStringLiteral("AboutToShow"));
    aboutToShow << 0;
    m_bus.call(aboutToShow, QDBus::Block, 5000);

    QDBusMessage layout = QDBusMessage::createMethodCall(m_item, path, kDbusMenu, QStringLiteral("GetLayout"));
    // Asks from the root (0), at unlimited depth (-1), with an empty name list meaning all
    // properties.
    layout << 0 << -1 << QStringList();
    const QDBusMessage reply = m_bus.call(layout, QDBus::Block, 5000);
    QList<TrayEntry> entries;
    // GetLayout answers with a revision number and then the layout, so the tree is argument 1.
    if (reply.arguments().size() < 2) return entries;
    const MenuNode root = readNode(reply.arguments().at(1).value<QDBusArgument>());
    for (const MenuNode &child : root.children) {
        // The protocol lets an app leave out properties that have their default value, so an
        // absent "visible" or "enabled" counts as true.
        if (!child.properties.value(QStringLiteral("visible"), true).toBool()) continue;
        TrayEntry entry;
        entry.id = child.id;
        entry.label = child.properties.value(QStringLiteral("label")).toString();
        entry.enabled = child.properties.value(QStringLiteral("enabled"), true).toBool();
        entry.separator = child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        entries.append(entry);
    }
    return entries;
}

void StatusNotifierHost::click(int id)
{
    QDBusMessage event = QDBusMessage::createMethodCall(m_item, menuPath(), kDbusMenu, QStringLiteral("Event"));
    // Event takes the entry's id, the event name, a data variant and a timestamp. The 0 only fills
    // the data slot, and the QDBusVariant wrapper makes it travel as a variant.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
          << uint(QDateTime::currentSecsSinceEpoch());
    m_bus.call(event, QDBus::Block, 5000);
}

}  // namespace quietlume::test
