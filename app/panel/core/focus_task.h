#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace quietlume {

// One task of today's list. The id is made when the task is added and never changes.
struct FocusTask {
    enum class Status { todo, doing, done };

    QUuid id;
    QString title;
    Status status = Status::todo;

    friend bool operator==(const FocusTask &, const FocusTask &) = default;
};

// The raw strings stored in today.json and handed to QML: "todo", "doing", "done".
QString rawValue(FocusTask::Status status);
std::optional<FocusTask::Status> focusTaskStatusFromRaw(const QString &raw);

}  // namespace quietlume
