#pragma once

// Today's task list and the small bookkeeping that lets a focus session say how
// many tasks were finished while it ran. Every change is written at once to
// today.json in the data folder (through a temporary file and a rename), so a
// crash or a power cut never leaves half a list. A save that fails keeps the
// change in memory, says why in `problem`, and the next change saves it all.

#include "focus_task.h"
#include "quietlume/atomic_file.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quietlume {

class TaskListModel;

class TaskStore : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("task_list_model.h")
    // The whole list in the order the tasks were added, and its three columns.
    Q_PROPERTY(quietlume::TaskListModel *tasks READ tasksModel CONSTANT)
    Q_PROPERTY(quietlume::TaskListModel *todo READ todoModel CONSTANT)
    Q_PROPERTY(quietlume::TaskListModel *doing READ doingModel CONSTANT)
    Q_PROPERTY(quietlume::TaskListModel *completed READ completedModel CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY tasksChanged)
    Q_PROPERTY(int todoCount READ todoCount NOTIFY tasksChanged)
    Q_PROPERTY(int doingCount READ doingCount NOTIFY tasksChanged)
    Q_PROPERTY(int doneCount READ doneCount NOTIFY tasksChanged)
    Q_PROPERTY(bool full READ isFull NOTIFY tasksChanged)
    // The cursor list of the task zone: todo ids, then doing ids, in list order.
    Q_PROPERTY(QStringList openTaskIds READ openTaskIds NOTIFY tasksChanged)
    Q_PROPERTY(int clearedDoneThisSession READ clearedDoneThisSession NOTIFY clearedDoneThisSessionChanged)
    Q_PROPERTY(int sessionTasksDone READ sessionTasksDone NOTIFY sessionTasksDoneChanged)
    Q_PROPERTY(bool hasLastTally READ hasLastTally NOTIFY lastTallyChanged)
    // The last closed-out session's finished tasks; 0 without a tally.
    Q_PROPERTY(int lastTallyDone READ lastTallyDone NOTIFY lastTallyChanged)
    // A line for the user when today.json could not be read or the last save
    // failed ("couldn't save today's list: no space left on the disk (~/...)");
    // empty otherwise.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    static constexpr int kLimit = 10;
    static constexpr const char *kFileName = "today.json";
    // A list of ten short tasks is a few hundred bytes; a bigger file is not ours
    // to parse whole, and is kept aside unread.
    static constexpr qint64 kMaxFileBytes = 1 << 20;

    struct Tally {
        int done = 0;
        friend bool operator==(const Tally &, const Tally &) = default;
    };

    using Clock = std::function<QDateTime()>;

    // `directory` empty: the app's data folder. `clock` gives the current local
    // time (the system clock unless a test drives it).
    explicit TaskStore(const QString &directory = {}, Clock clock = {}, QObject *parent = nullptr);
    ~TaskStore() override;

    // The day string: the local date as yyyy-MM-dd.
    static QString dayString(const QDateTime &localTime);

    const QList<FocusTask> &tasks() const { return m_tasks; }
    QList<FocusTask> todo() const { return withStatus(FocusTask::Status::todo); }
    QList<FocusTask> doing() const { return withStatus(FocusTask::Status::doing); }
    QList<FocusTask> completed() const { return withStatus(FocusTask::Status::done); }
    int count() const { return int(m_tasks.size()); }
    int todoCount() const;
    int doingCount() const;
    int doneCount() const;
    bool isFull() const { return count() >= kLimit; }
    QStringList openTaskIds() const;
    int clearedDoneThisSession() const { return m_clearedDone; }
    // Finished in the running session: what was cleared since it began plus the
    // done tasks that were not done already when it began.
    int sessionTasksDone() const;
    std::optional<Tally> lastTally() const { return m_lastTally; }
    bool hasLastTally() const { return m_lastTally.has_value(); }
    int lastTallyDone() const { return m_lastTally ? m_lastTally->done : 0; }
    QString day() const { return m_day; }
    QString filePath() const { return m_filePath; }
    // Where an unreadable today.json was kept before it was first overwritten;
    // empty when nothing was set aside.
    QString setAsidePath() const { return m_setAsidePath; }
    // Why the last save failed; nothing once a save succeeded.
    const std::optional<FileError> &saveError() const { return m_saveError; }
    QString problem() const;

    TaskListModel *tasksModel() const { return m_all; }
    TaskListModel *todoModel() const { return m_todo; }
    TaskListModel *doingModel() const { return m_doing; }
    TaskListModel *completedModel() const { return m_completed; }

    // Appends a todo task with the trimmed title. False (and no change) for a
    // blank title or a full list.
    Q_INVOKABLE bool add(const QString &title);
    // todo -> doing -> done; a done task or an unknown id is left alone.
    void advance(const QUuid &id);
    void send(const QUuid &id, FocusTask::Status status);
    // done -> todo; todo or doing -> done.
    void toggle(const QUuid &id);
    void remove(const QUuid &id);
    // The same operations for QML, which holds ids and statuses as strings.
    Q_INVOKABLE void advance(const QString &id) { advance(QUuid(id)); }
    Q_INVOKABLE void send(const QString &id, const QString &status);
    Q_INVOKABLE void toggle(const QString &id) { toggle(QUuid(id)); }
    Q_INVOKABLE void remove(const QString &id) { remove(QUuid(id)); }
    Q_INVOKABLE void clearCompleted();
    // Empties the list when the local date has moved on past `day` (never when
    // the clock went back).
    Q_INVOKABLE void rolloverIfNeeded(bool keepingTally);
    // A session has begun: only work finished from now on counts for it.
    Q_INVOKABLE void beginSession();
    // The session ended with a summary: records the tally, drops the done tasks.
    Q_INVOKABLE void closeOutSession();
    // The session ended too short for a summary: drops the done tasks and the
    // count like closeOutSession(), but leaves the last tally as it was.
    Q_INVOKABLE void closeOutWithoutSummary();

signals:
    void tasksChanged();
    void clearedDoneThisSessionChanged();
    void sessionTasksDoneChanged();
    void lastTallyChanged();
    void problemChanged();

private:
    QList<FocusTask> withStatus(FocusTask::Status status) const;
    int indexOf(const QUuid &id) const;
    void load();
    void save();
    // Keeps the file as it is on disk under a dated name before the first save
    // replaces it (a hard link, else a rename: neither needs space or read access).
    std::optional<FileError> setAsideFile();
    void setSaveError(std::optional<FileError> error);
    void setTasks(QList<FocusTask> tasks);
    void setClearedDone(int value);
    void setLastTally(std::optional<Tally> tally);
    void dropDoneTasks();
    // Emits sessionTasksDoneChanged when the figure moved since the last call.
    void refreshSessionCount();

    Clock m_clock;
    QString m_filePath;
    QString m_day;
    QList<FocusTask> m_tasks;
    int m_clearedDone = 0;
    std::optional<Tally> m_lastTally;
    // Tasks already done when the running session began; they are not its work.
    QSet<QUuid> m_doneBeforeSession;
    int m_lastSessionCount = 0;
    // The file on disk could not be read whole; it is kept aside before the
    // first save replaces it.
    bool m_fileDamaged = false;
    QString m_setAsidePath;
    // Why the file could not be read at start; cleared by the first save.
    std::optional<FileError> m_loadError;
    std::optional<FileError> m_saveError;
    TaskListModel *m_all;
    TaskListModel *m_todo;
    TaskListModel *m_doing;
    TaskListModel *m_completed;
};

}  // namespace quietlume
