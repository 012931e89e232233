#pragma once

// The content of today.json: {"day": "yyyy-MM-dd", "tasks": [{"id", "title",
// "status"}...], "clearedDone": n}. Older files carry "done": true/false in a
// task instead of "status"; they still load, and the next save writes "status".

#include "focus_task.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quietlume {

struct TodayFile {
    QString day;
    QList<FocusTask> tasks;
    int clearedDone = 0;
};

struct TodayFileRead {
    // Nothing when the file gives no day or no task list at all.
    std::optional<TodayFile> file;
    // Some of the file could not be read (a bad task entry, a bad count, or the
    // whole file): what could be read is in `file`, the rest was skipped.
    bool damaged = false;
};

// Reads task by task, so one bad entry costs only that entry.
TodayFileRead decodeTodayFile(const QByteArray &bytes);
QByteArray encodeTodayFile(const TodayFile &file);

}  // namespace quietlume
