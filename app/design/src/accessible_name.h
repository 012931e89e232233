#pragma once

#include <QAccessible>
#include <QString>

class QQuickItem;

namespace quietlume {

// Gives a painted item the name a screen reader announces, and `role` unless the
// view that placed it chose one, as `Accessible.name` and `Accessible.role` would
// in QML. Painted items have no text of their own for assistive technology to read.
void setAccessibleText(QQuickItem *item, QAccessible::Role role, const QString &name);

}  // namespace quietlume
