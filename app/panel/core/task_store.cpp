/*
 * Keeps one day's task list in memory, mirrors it to a JSON file and works out how many tasks were
 * finished in the running session. The constructor loads the file; after that, edits pass a new
 * list to setTasks(), which feeds the four filtered models, then call save() and, where the
 * session figure can move, refreshSessionCount(). beginSession() notes what is already done, and
 * one of the two close-out calls later drops the done tasks. A file that could not be read whole
 * is set aside before save() replaces it.
 */
#include "task_store.h"

#include "task_list_model.h"
#include "today_file.h"

#include "quietlume/app_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace quietlume {

Q_LOGGING_CATEGORY(lcTasks, "com.tovik.quietlume.tasks")

namespace {

// The day only ever moves forward: a clock or time zone set back over midnight
// must not empty the list. A day string that is not a date is always behind.
bool isLaterDay(const QString &candidate, const QString &current)
{
    const QDate next = QDate::fromString(candidate, Qt::ISODate);
    const QDate now = QDate::fromString(current, Qt::ISODate);
    // If the current day is no date, a differing candidate counts as later even when it is no date
    // either. Equal strings do not, so the same bad value cannot cause a second rollover.
    if (!now.isValid()) return next.isValid() || candidate != current;
    return next.isValid() && next > now;
}

// The file's bytes, at most `limit` + 1 of them, so a caller sees that there were more.
std::variant<QByteArray, FileError> readBounded(const QString &path, qint64 limit)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The fstat() check then
    // turns away anything but a regular file, with EISDIR for a folder because load() treats that
    // case differently.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fileErrorFromErrno(errno, path);
    struct stat info {};
    int code = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? 0 : EINVAL;
    QByteArray bytes;
    if (code == 0) {
        // The extra byte lets the loop meet the end of the file, or show that there is more. A
        // 300-byte file gets a buffer of 301 and is cut back to 300; one over the limit fills
        // limit + 1 bytes, which load() recognises as too big.
        bytes.resize(qsizetype(std::min<qint64>(info.st_size, limit) + 1));
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) code = errno;
            if (n <= 0) break;
            filled += n;
        }
        bytes.truncate(filled);
    }
    ::close(fd);
    // The error was copied into code where it arose, because close() may overwrite errno.
    if (code != 0) return fileErrorFromErrno(code, path);
    return bytes;
}

// A name already taken gets a number from 2 upwards, so two files set aside within the same second
// end in ".json" and "-2.json".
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
    // A folder that cannot be made shows up as the first save's error.
    (void)makeFolder(folder, FileAccess::ownerOnly);
    removeStaleTemporaryFiles(folder, {QString::fromLatin1(kFileName)});
    m_filePath = QDir(folder).filePath(QString::fromLatin1(kFileName));
    // load() compares the file's date with m_day, so today's date must be in place first. It stays
    // in force when no usable list is found.
    m_day = dayString(m_clock());
    load();
}

TaskStore::~TaskStore() = default;

QString TaskStore::dayString(const QDateTime &localTime)
{
    return localTime.toLocalTime().date().toString(Qt::ISODate);
}

// Each early return leaves the list empty, and m_fileDamaged decides whether the first save sets
// the file aside. The return for a list from an earlier day does not reset that flag, so a damaged
// old file is still kept.
void TaskStore::load()
{
    if (!QFileInfo::exists(m_filePath)) return;
    auto read = readBounded(m_filePath, kMaxFileBytes);
    if (auto *error = std::get_if<FileError>(&read)) {
        qCWarning(lcTasks) << "cannot read" << m_filePath << ":" << error->reason;
        // Not an empty list to save over: what could not be read is kept aside first.
        m_fileDamaged = error->code != EISDIR;
        // problem() reports this until a save succeeds. The error is moved from, so its code and
        // reason have to be read before this point.
        m_loadError = std::move(*error);
        return;
    }
    const QByteArray &bytes = std::get<QByteArray>(read);
    if (bytes.size() > kMaxFileBytes) {
        qCWarning(lcTasks) << m_filePath << "is over" << kMaxFileBytes << "bytes; it is kept aside unread";
        m_fileDamaged = true;
        return;
    }
    const TodayFileRead decoded = decodeTodayFile(bytes);
    m_fileDamaged = decoded.damaged;
    if (!decoded.file) {
        qCWarning(lcTasks) << m_filePath << "is unreadable; it is kept aside before the next save";
        return;
    }
    const QDate today = QDate::fromString(m_day, Qt::ISODate);
    // The parsed date must also print back as the same text, because isLaterDay() and the next
    // save work with the string itself.
    const QDate day = QDate::fromString(decoded.file->day, Qt::ISODate);
    // A list dated tomorrow is kept (the clock went back over midnight); one
    // dated any later, or not dated at all, would never roll over: a new day
    // starts and the file is kept aside.
    if (!day.isValid() || day.toString(Qt::ISODate) != decoded.file->day || day > today.addDays(1)) {
        qCWarning(lcTasks) << m_filePath << "is dated" << decoded.file->day << "and is kept aside";
        m_fileDamaged = true;
        return;
    }
    // Yesterday's list is dropped.
    if (day < today) return;
    QList<FocusTask> tasks = decoded.file->tasks;
    if (tasks.size() > kLimit) {
        qCWarning(lcTasks) << m_filePath << "holds" << tasks.size() << "tasks; the first" << kLimit
                           << "are kept and the file is kept aside";
        tasks.resize(kLimit);
        m_fileDamaged = true;
    }
    if (decoded.damaged)
        qCWarning(lcTasks) << m_filePath << "is partly unreadable; it is kept aside before the next save";
    // This matters when the file is dated tomorrow: m_day then runs ahead of the clock, and
    // rolloverIfNeeded() does nothing until the date has passed it.
    m_day = decoded.file->day;
    m_clearedDone = decoded.file->clearedDone;
    setTasks(std::move(tasks));
    // The ids done before the session are not stored, so after a restart each done task counts: a
    // stored clearedDone of 2 and one done task give 3. Taking that as the baseline keeps the next
    // refreshSessionCount() from announcing a change that did not happen.
    m_lastSessionCount = sessionTasksDone();
}

// Clears m_fileDamaged only once the file is kept or there is no file to keep. On failure the flag
// stays set, so save() stops before writing and the next save tries again.
std::optional<FileError> TaskStore::setAsideFile()
{
    const QFileInfo info(m_filePath);
    if (!info.isFile()) {
        m_fileDamaged = false;  // gone, or a folder nobody writes over
        return std::nullopt;
    }
    const QString aside = freeSetAsideName(info.absoluteDir(), m_clock());
    const QByteArray from = QFile::encodeName(m_filePath), to = QFile::encodeName(aside);
    // A link leaves the original name in place until the atomic write replaces it; after a rename,
    // the name is missing until that write. When both fail, errno comes from the rename.
    if (::link(from.constData(), to.constData()) != 0 && ::rename(from.constData(), to.constData()) != 0)
        return fileErrorFromErrno(errno, m_filePath);
    ::chmod(to.constData(), 0600);
    (void)syncToDisk(info.absolutePath());
    qCWarning(lcTasks) << "kept the list that could not be read whole as" << aside;
    m_setAsidePath = aside;
    m_fileDamaged = false;
    return std::nullopt;
}

void TaskStore::save()
{
    // Each step runs only if the one before it succeeded, so a file that could not be set aside is
    // not overwritten. Making the folder on each save restores one that was removed while the app
    // runs.
    std::optional<FileError> error = makeFolder(QFileInfo(m_filePath).absolutePath(), FileAccess::ownerOnly);
    if (!error && m_fileDamaged) error = setAsideFile();
    if (!error)
        error =
            writeFileAtomically(m_filePath, encodeTodayFile({m_day, m_tasks, m_clearedDone}), FileAccess::ownerOnly);
    if (error) qCWarning(lcTasks) << "cannot write" << m_filePath << ":" << error->reason;
    setSaveError(std::move(error));
}

// A success clears both errors, while a failure keeps the load error hidden behind the save error.
// The signal follows the visible text, so the same failure repeated stays silent.
void TaskStore::setSaveError(std::optional<FileError> error)
{
    const QString before = problem();
    if (!error) m_loadError.reset();
    m_saveError = std::move(error);
    if (problem() != before) emit problemChanged();
}

QString TaskStore::problem() const
{
    if (m_saveError)
        return QStringLiteral("couldn't save today's list: %1 (%2)")
            .arg(m_saveError->reason, m_saveError->folderForUser());
    if (m_loadError)
        return QStringLiteral("couldn't read today's list: %1 (%2)")
            .arg(m_loadError->reason, m_loadError->folderForUser());
    return {};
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

// With 2 already cleared and A, B and C done, of which A was done when the session began, the
// result is 2 + 2 = 4.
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

// The list and all four models are updated before tasksChanged goes out, so its handlers see them
// agree.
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

// Call this after the list, m_clearedDone and m_doneBeforeSession have all reached their new
// values; a call in between could announce a passing figure.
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
    // The edit is made on a copy because setTasks() compares with m_tasks and would see no change
    // if that were altered in place.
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

// Removing a task finished in this session lowers the session figure, unlike clearCompleted(),
// which carries it over.
void TaskStore::remove(const QUuid &id)
{
    QList<FocusTask> next = m_tasks;
    next.removeIf([&](const FocusTask &task) { return task.id == id; });
    m_doneBeforeSession.remove(id);
    setTasks(std::move(next));
    save();
    refreshSessionCount();
}

// Changes only the list and the remembered ids. Callers must read any count they need beforehand,
// and must save and refresh afterwards.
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
    // Worked out before dropDoneTasks() erases what it rests on. With 5 done tasks, 2 of them from
    // before the session, and 1 cleared earlier, this is 3; m_clearedDone becomes 4 and the
    // session figure stays at 4.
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
    // The new day is set before save() so that the emptied list is written under it, and a second
    // call on the same day returns early.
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
    // With these ids excluded and the cleared count at zero, the session figure starts from 0.
    m_doneBeforeSession = doneNow;
    // The remembered ids are not part of the file, so a save is needed only when the cleared count
    // changes.
    if (m_clearedDone != 0) {
        setClearedDone(0);
        save();
    }
    refreshSessionCount();
}

void TaskStore::closeOutSession()
{
    // The tally has to be taken first, since the next two calls bring the session figure down to
    // 0.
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
