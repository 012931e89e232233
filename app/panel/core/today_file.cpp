/*
 * Converts between the day's task list and its JSON text. Decoding salvages what it can: a task
 * that does not fit is skipped and the result is marked damaged, while a broken outer structure
 * yields no list at all. Encoding writes the form that decoding accepts, with a status for each
 * task.
 */
#include "today_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace quietlume {

namespace {

// The 36-character 8-4-4-4-12 form, as written; braces or other shapes are not ids.
bool isUuidText(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return form.match(text).hasMatch();
}

std::optional<FocusTask> decodeTask(const QJsonValue &value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue title = object.value(QStringLiteral("title"));
    // The text is checked first because QUuid turns malformed text into the null id, which several
    // tasks could then share.
    if (!id.isString() || !isUuidText(id.toString()) || !title.isString()) return std::nullopt;
    FocusTask task{QUuid(id.toString()), title.toString(), FocusTask::Status::todo};
    const QJsonValue status = object.value(QStringLiteral("status"));
    if (status.isString()) {
        const auto known = focusTaskStatusFromRaw(status.toString());
        if (!known) return std::nullopt;
        task.status = *known;
    } else if (!status.isUndefined() && !status.isNull()) {
        return std::nullopt;
    } else {
        const QJsonValue done = object.value(QStringLiteral("done"));
        if (done.isBool())
            task.status = done.toBool() ? FocusTask::Status::done : FocusTask::Status::todo;
        else if (!done.isUndefined() && !done.isNull())
            return std::nullopt;
    }
    return task;
}

}  // namespace

TodayFileRead decodeTodayFile(const QByteArray &bytes)
{
    TodayFileRead read;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject root = document.object();
    const QJsonValue day = root.value(QStringLiteral("day"));
    const QJsonValue tasks = root.value(QStringLiteral("tasks"));
    // The lookups above may run before this check, since a document that is not an object gives an
    // empty one and its values are undefined.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !day.isString() || !tasks.isArray()) {
        read.damaged = true;
        return read;
    }
    TodayFile file;
    file.day = day.toString();
    // Damage in one entry does not stop the loop, so the caller can receive a usable list and the
    // damaged mark together.
    for (const QJsonValue &entry : tasks.toArray()) {
        if (auto task = decodeTask(entry))
            file.tasks.append(*task);
        else
            read.damaged = true;
    }
    const QJsonValue cleared = root.value(QStringLiteral("clearedDone"));
    // toInt() gives 0 for a number that is not whole or does not fit an int, so 3 passes while 2.5
    // and 1e12 fail the comparison. Such values, like negatives, mark the file damaged but leave
    // the tasks usable.
    if (cleared.isDouble() && cleared.toDouble() >= 0 && cleared.toDouble() == double(cleared.toInt()))
        file.clearedDone = cleared.toInt();
    else if (!cleared.isUndefined() && !cleared.isNull())
        read.damaged = true;
    read.file = std::move(file);
    return read;
}

// Ids are written without braces because isUuidText() would refuse them otherwise.
QByteArray encodeTodayFile(const TodayFile &file)
{
    QJsonArray tasks;
    for (const FocusTask &task : file.tasks) {
        tasks.append(QJsonObject{
            {QStringLiteral("id"), task.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("title"), task.title},
            {QStringLiteral("status"), rawValue(task.status)},
        });
    }
    const QJsonObject root{
        {QStringLiteral("day"), file.day},
        {QStringLiteral("tasks"), tasks},
        {QStringLiteral("clearedDone"), file.clearedDone},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

}  // namespace quietlume
