/*
 * Stateless answers for the panel's QML views: a few small choices made here, the rest forwarded
 * to shared ordinal, caption and cursor functions. Only submitTask() has an effect, since it hands
 * the text to the task store it is given.
 */
#include "panel_rules.h"

#include "ordinal.h"
#include "task_cursor.h"
#include "task_store.h"

namespace quietlume {

PanelRules::AddOutcome PanelRules::submitTask(QObject *taskStore, const QString &text) const
{
    auto *store = qobject_cast<TaskStore *>(taskStore);
    if (store && store->add(text)) return AddOutcome::Added;
    // A null or foreign object fails the cast and counts as ignored, as does a text of three
    // spaces.
    return text.trimmed().isEmpty() || !store ? AddOutcome::Ignored : AddOutcome::Refused;
}

QString PanelRules::taskCardHelp(const QString &status) const
{
    if (status == QLatin1String("doing")) return QStringLiteral("Move this to done");
    if (status == QLatin1String("done")) return QStringLiteral("Put this back on the todo column");
    return QStringLiteral("Start this");
}

QString PanelRules::limitLineText(bool showing) const
{
    return showing ? QStringLiteral("be realistic. you're only human") : QStringLiteral(" ");
}

bool PanelRules::listHasRoom(int taskCount) const { return taskCount < TaskStore::kLimit; }

// The namespace qualifier is needed: a bare ordinal(count) would find this member and call itself
// without end.
QString PanelRules::ordinal(int count) const { return quietlume::ordinal(count); }

QString PanelRules::focusPhaseCaption(int sessionsToday) const { return quietlume::focusPhaseCaption(sessionsToday); }

QString PanelRules::movedTaskCursor(const QString &cursor, int step, const QStringList &openIds) const
{
    return TaskCursor::moved(cursor, step, openIds);
}

bool PanelRules::emberBreathes(bool breathing, bool reduceMotion) const { return breathing && !reduceMotion; }

}  // namespace quietlume
