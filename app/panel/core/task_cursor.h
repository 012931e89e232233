#pragma once

#include <QStringList>

#include <optional>

namespace quietlume {

// The task zone's keyboard cursor over the open tasks (todo, then doing). Ids are
// the strings QML holds; an empty string is no cursor.
struct TaskCursor {
    // With the cursor on a listed task, steps within the list and stops at either
    // end; with no cursor (or one whose task left), a step of 1 or more enters at
    // the top and 0 or less at the bottom. An empty list gives no cursor.
    static QString moved(const QString &cursor, int step, const QStringList &openIds);
};

}  // namespace quietlume
