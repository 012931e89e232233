/*
 * Moves a cursor through a list of ids by index; a step that would overshoot either end leaves the
 * cursor unchanged.
 */
#include "task_cursor.h"

namespace quietlume {

QString TaskCursor::moved(const QString &cursor, int step, const QStringList &openIds)
{
    if (openIds.isEmpty()) return {};
    const qsizetype at = cursor.isEmpty() ? -1 : openIds.indexOf(cursor);
    if (at < 0) return step >= 1 ? openIds.first() : openIds.last();
    const qsizetype next = at + step;
    return next >= 0 && next < openIds.size() ? openIds.at(next) : cursor;
}

}  // namespace quietlume
