#include "task_store.h"

#include "task_list_model.h"
#include "today_file.h"

#include "quietlume/app_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

namespace quietlume {

Q_LOGGING_CATEGORY(lcTasks, "com.tovik.quietlume.tasks")

namespace {

// The day only ever moves forward: a clock or time zone set back over midnight
// must not empty the list. A day string that is not a date is always behind.
bool isLaterDay(const QString &candidate, const QString &current)
{
    const QDate next = QDate::fromString(candidate, Qt::ISODate);
    const QDate now = QDate::fromString(current, Qt::ISODate);
    if (!now.isValid()) return next.isValid() || candidate != current;
    return next.isValid() && next > now;
}

QString freeSetAsideName(const QDir &folder, const QDateTime &now)
{
    const QString stem = QStringLiteral("today.unreadable-") + now.toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    QString name = stem + QStringLiteral(".json");
    for (int n = 2; folder.exists(name); ++n) name = stem + QStringLiteral("-%1.json").arg(n);
    return folder.filePath(name);
}

}  // namespace

TaskStore::TaskStore(const QString &directory, Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
    , m_all(new TaskListModel(std::nullopt, this))
    , m_todo(new TaskListModel(FocusTask::Status::todo, this))
    , m_doing(new TaskListModel(FocusTask::Status::doing, this))
    , m_completed(new TaskListModel(FocusTask::Status::done, this))
{
    const QString folder = directory.isEmpty() ? appSupportDirectoryOrTemp() : directory;
    QDir().mkpath(folder);
    m_filePath = QDir(folder).filePath(QString::fromLatin1(kFileName));
    m_day = dayString(m_clock());
    load();
}

TaskStore::~TaskStore() = default;

QString TaskStore::dayString(const QDateTime &localTime)
{
    return localTime.toLocalTime().date().toString(Qt::ISODate);
}

void TaskStore::load()
{
    QFile file(m_filePath);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcTasks) << "cannot read" << m_filePath << ":" << file.errorString();
        m_fileDamaged = true;
        return;
    }
    const TodayFileRead read = decodeTodayFile(file.readAll());
    m_fileDamaged = read.damaged;
    if (read.damaged) qCWarning(lcTasks) << m_filePath << "is partly unreadable; it is kept aside before the next save";
    if (!read.file) return;
    // Yesterday's list is dropped; a list dated later than today (the clock went
    // back) is kept, with its day.
    const bool sameDay = read.file->day == m_day;
    if (!sameDay && !isLaterDay(read.file->day, m_day)) return;
    m_day = read.file->day;
    m_clearedDone = read.file->clearedDone;
    setTasks(read.file->tasks);
    m_lastSessionCount = sessionTasksDone();
}

void TaskStore::save()
{
    const QFileInfo info(m_filePath);
    QDir().mkpath(info.absolutePath());
    if (m_fileDamaged) {
        // What could not be read may still matter to the user: keep it.
        const QString aside = freeSetAsideName(info.absoluteDir(), m_clock());
        if (QFile::copy(m_filePath, aside)) {
            m_setAsidePath = aside;
            qCWarning(lcTasks) << "kept the unreadable list as" << aside;
        } else if (QFile::exists(m_filePath)) {
            qCWarning(lcTasks) << "could not keep the unreadable list aside as" << aside;
        }
        m_fileDamaged = false;
    }
    QSaveFile out(m_filePath);
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcTasks) << "cannot write" << m_filePath << ":" << out.errorString();
        return;
    }
    out.write(encodeTodayFile({m_day, m_tasks, m_clearedDone}));
    if (!out.commit()) qCWarning(lcTasks) << "cannot write" << m_filePath << ":" << out.errorString();
}

QList<FocusTask> TaskStore::withStatus(FocusTask::Status status) const
{
    QList<FocusTask> matching;
    for (const FocusTask &task : m_tasks)
        if (task.status == status) matching.append(task);
    return matching;
}

int TaskStore::todoCount() const
{
    return int(std::count_if(m_tasks.begin(), m_tasks.end(),
                             [](const FocusTask &t) { return t.status == FocusTask::Status::todo; }));
}

int TaskStore::doingCount() const
{
    return int(std::count_if(m_tasks.begin(), m_tasks.end(),
                             [](const FocusTask &t) { return t.status == FocusTask::Status::doing; }));
}

int TaskStore::doneCount() const
{
    return int(std::count_if(m_tasks.begin(), m_tasks.end(),
                             [](const FocusTask &t) { return t.status == FocusTask::Status::done; }));
}

QStringList TaskStore::openTaskIds() const
{
    QStringList ids;
    for (auto status : {FocusTask::Status::todo, FocusTask::Status::doing})
        for (const FocusTask &task : m_tasks)
            if (task.status == status) ids.append(task.id.toString(QUuid::WithoutBraces).toUpper());
    return ids;
}

int TaskStore::sessionTasksDone() const
{
    int finished = 0;
    for (const FocusTask &task : m_tasks)
        if (task.status == FocusTask::Status::done && !m_doneBeforeSession.contains(task.id)) ++finished;
    return m_clearedDone + finished;
}

int TaskStore::indexOf(const QUuid &id) const
{
    for (int i = 0; i < m_tasks.size(); ++i)
        if (m_tasks.at(i).id == id) return i;
    return -1;
}

void TaskStore::setTasks(QList<FocusTask> tasks)
{
    if (tasks == m_tasks) return;
    m_tasks = std::move(tasks);
    for (TaskListModel *model : {m_all, m_todo, m_doing, m_completed}) model->update(m_tasks);
    emit tasksChanged();
}

void TaskStore::setClearedDone(int value)
{
    if (value == m_clearedDone) return;
    m_clearedDone = value;
    emit clearedDoneThisSessionChanged();
}

void TaskStore::setLastTally(std::optional<Tally> tally)
{
    if (tally == m_lastTally) return;
    m_lastTally = tally;
    emit lastTallyChanged();
}

void TaskStore::refreshSessionCount()
{
    const int now = sessionTasksDone();
    if (now == m_lastSessionCount) return;
    m_lastSessionCount = now;
    emit sessionTasksDoneChanged();
}

bool TaskStore::add(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty() || isFull()) return false;
    QList<FocusTask> next = m_tasks;
    next.append({QUuid::createUuid(), trimmed, FocusTask::Status::todo});
    setTasks(std::move(next));
    save();
    return true;
}

void TaskStore::advance(const QUuid &id)
{
    const int index = indexOf(id);
    if (index < 0) return;
    switch (m_tasks.at(index).status) {
        case FocusTask::Status::todo: send(id, FocusTask::Status::doing); break;
        case FocusTask::Status::doing: send(id, FocusTask::Status::done); break;
        case FocusTask::Status::done: break;
    }
}

void TaskStore::send(const QUuid &id, FocusTask::Status status)
{
    const int index = indexOf(id);
    if (index < 0 || m_tasks.at(index).status == status) return;
    QList<FocusTask> next = m_tasks;
    next[index].status = status;
    // Finished again after being reopened: that is work of this session.
    if (status != FocusTask::Status::done) m_doneBeforeSession.remove(id);
    setTasks(std::move(next));
    save();
    refreshSessionCount();
}

void TaskStore::send(const QString &id, const QString &status)
{
    if (const auto known = focusTaskStatusFromRaw(status)) send(QUuid(id), *known);
}

void TaskStore::toggle(const QUuid &id)
{
    const int index = indexOf(id);
    if (index < 0) return;
    send(id, m_tasks.at(index).status == FocusTask::Status::done ? FocusTask::Status::todo : FocusTask::Status::done);
}

void TaskStore::remove(const QUuid &id)
{
    QList<FocusTask> next = m_tasks;
    next.removeIf([&](const FocusTask &task) { return task.id == id; });
    m_doneBeforeSession.remove(id);
    setTasks(std::move(next));
    save();
    refreshSessionCount();
}

void TaskStore::dropDoneTasks()
{
    QList<FocusTask> next = m_tasks;
    next.removeIf([](const FocusTask &task) { return task.status == FocusTask::Status::done; });
    m_doneBeforeSession.clear();
    setTasks(std::move(next));
}

void TaskStore::clearCompleted()
{
    if (doneCount() == 0) return;
    const int finishedInSession = sessionTasksDone() - m_clearedDone;
    setClearedDone(m_clearedDone + finishedInSession);
    dropDoneTasks();
    save();
    refreshSessionCount();
}

void TaskStore::rolloverIfNeeded(bool keepingTally)
{
    const QString today = dayString(m_clock());
    if (!isLaterDay(today, m_day)) return;
    m_day = today;
    m_doneBeforeSession.clear();
    setTasks({});
    setClearedDone(0);
    if (!keepingTally) setLastTally(std::nullopt);
    save();
    refreshSessionCount();
}

void TaskStore::beginSession()
{
    QSet<QUuid> doneNow;
    for (const FocusTask &task : m_tasks)
        if (task.status == FocusTask::Status::done) doneNow.insert(task.id);
    m_doneBeforeSession = doneNow;
    if (m_clearedDone != 0) {
        setClearedDone(0);
        save();
    }
    refreshSessionCount();
}

void TaskStore::closeOutSession()
{
    const Tally tally{sessionTasksDone()};
    dropDoneTasks();
    setClearedDone(0);
    save();
    setLastTally(tally);
    refreshSessionCount();
}

void TaskStore::closeOutWithoutSummary()
{
    dropDoneTasks();
    setClearedDone(0);
    save();
    refreshSessionCount();
}

}  // namespace quietlume
