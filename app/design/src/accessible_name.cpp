#include "accessible_name.h"

#include <QMetaType>
#include <QQuickItem>
#include <QtQml/qqml.h>

namespace quietlume {

namespace {

// Qt Quick's "Accessible" attached type, found through its public registration:
// its class is private to Qt Quick.
QObject *accessibleAttached(QQuickItem *item)
{
    static const QMetaObject *type = QMetaType::fromName("QQuickAccessibleAttached*").metaObject();
    if (type == nullptr) return nullptr;
    const QQmlAttachedPropertiesFunc attach = qmlAttachedPropertiesFunction(item, type);
    return attach ? qmlAttachedPropertiesObject(item, attach, true) : nullptr;
}

}  // namespace

void setAccessibleText(QQuickItem *item, QAccessible::Role role, const QString &name)
{
    QObject *attached = accessibleAttached(item);
    if (attached == nullptr) return;
    // A role the view that places the item gave it (a record that is a button) stays.
    const auto current = attached->property("role").value<QAccessible::Role>();
    if (current == QAccessible::NoRole || current == QAccessible::Client)
        attached->setProperty("role", QVariant::fromValue(role));
    attached->setProperty("name", name);
}

}  // namespace quietlume
