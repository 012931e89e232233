/*
 * Turns a task's status into its stored string and back.
 */
#include "focus_task.h"

namespace quietlume {

QString rawValue(FocusTask::Status status)
{
    switch (status) {
        case FocusTask::Status::todo: return QStringLiteral("todo");
        case FocusTask::Status::doing: return QStringLiteral("doing");
        case FocusTask::Status::done: return QStringLiteral("done");
    }
    return QStringLiteral("todo");
}

std::optional<FocusTask::Status> focusTaskStatusFromRaw(const QString &raw)
{
    // Compares with rawValue() itself, so both directions share one spelling; the match is exact,
    // and "Done" yields nullopt.
    for (auto status : {FocusTask::Status::todo, FocusTask::Status::doing, FocusTask::Status::done})
        if (raw == rawValue(status)) return status;
    return std::nullopt;
}

}  // namespace quietlume
