// Today's task list: its operations, what it writes, and how it reads files that
// are old, damaged or dated by a clock that moved.

#include "disk_refusals.h"
#include "file_privileges.h"
#include "scratch_disk.h"
#include "task_list_model.h"
#include "task_store.h"
#include "today_file.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace quietlume;
using Status = FocusTask::Status;

namespace {

// Drives the task store against real files in a temporary folder, with a clock the fixture owns,
// so a test can change the day by assigning one variable. Most tests follow the same path: change
// the list through the store, then compare the tasks in memory with the JSON on disk, or open a
// second store on the same folder to see what was saved. Several delete the file first, so that
// its presence afterwards proves a save. The tables cover status changes, damaged or misdated
// files, day changes and refused saves.
const QDateTime kNoon(QDate(2026, 12, 17), QTime(12, 0));
const QString kToday = QStringLiteral("2026-12-17");

class TaskStoreTest : public testing::Test {
protected:
    QTemporaryDir folder;
    QDateTime now = kNoon;

    std::unique_ptr<TaskStore> open() { return open(folder.path()); }
    std::unique_ptr<TaskStore> open(const QString &directory)
    {
        // The clock reads the fixture's member on each call, so assigning it later moves the time
        // of a store that is already open. The store must not outlive the fixture.
        auto store = std::make_unique<TaskStore>(directory, [this] { return now; });
        for (TaskListModel *model :
             {store->tasksModel(), store->todoModel(), store->doingModel(), store->completedModel()})
            new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, store.get());
        return store;
    }
    QString path() const { return folder.filePath(QStringLiteral("today.json")); }
    QByteArray fileBytes() const
    {
        QFile file(path());
        // A missing file and an empty one both read as no bytes, so tests that need to tell them
        // apart check for existence as well.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray &bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QJsonObject fileJson() const { return QJsonDocument::fromJson(fileBytes()).object(); }
    // The ids in list order, for stores filled by add().
    static QUuid idOf(const TaskStore &store, const QString &title)
    {
        for (const FocusTask &task : store.tasks())
            if (task.title == title) return task.id;
        return {};
    }
    static QStringList titles(const QList<FocusTask> &tasks)
    {
        QStringList out;
        for (const FocusTask &task : tasks) out.append(task.title);
        return out;
    }
};

TEST_F(TaskStoreTest, AddTrimsTheTitleAndRefusesBlankTextAndAFullList)
{
    auto store = open();
    EXPECT_FALSE(store->add(QStringLiteral(" \t\n ")));
    EXPECT_FALSE(QFile::exists(path())) << "a refused add writes nothing";

    EXPECT_TRUE(store->add(QStringLiteral("  write the\nintro \n")));
    ASSERT_EQ(store->count(), 1);
    // Only the outer whitespace goes; the line break inside the title is kept.
    EXPECT_EQ(store->tasks().first().title, QStringLiteral("write the\nintro"));
    EXPECT_EQ(store->tasks().first().status, Status::todo);

    // Counting starts at 2 because one task is already in the list, which makes it exactly full at
    // the limit.
    for (int i = 2; i <= TaskStore::kLimit; ++i) ASSERT_TRUE(store->add(QStringLiteral("task %1").arg(i)));
    for (const FocusTask &task : store->tasks()) store->send(task.id, Status::done);
    EXPECT_TRUE(store->isFull());
    EXPECT_FALSE(store->add(QStringLiteral("eleventh"))) << "finished tasks count until cleared";
    store->clearCompleted();
    EXPECT_TRUE(store->add(QStringLiteral("eleventh")));
}

// Each row starts from todo/doing/done and applies one operation.
struct StatusRow {
    const char *name;
    Status from;
    enum Op { advance, toggle, sendTodo, sendDone } op;
    Status expected;
    bool saves;
};

class StatusTable : public TaskStoreTest, public testing::WithParamInterface<StatusRow> {};

TEST_P(StatusTable, MovesTheTaskInPlaceAndSavesOnlyOnChange)
{
    const StatusRow row = GetParam();
    auto store = open();
    store->add(QStringLiteral("before"));
    store->add(QStringLiteral("subject"));
    store->add(QStringLiteral("after"));
    const QUuid id = idOf(*store, QStringLiteral("subject"));
    store->send(id, row.from);
    // Adding the tasks has already written the file. It is removed, and the spy created, only
    // after the setup, so that both show the effect of the one operation under test.
    ASSERT_TRUE(QFile::remove(path()));
    QSignalSpy changed(store.get(), &TaskStore::tasksChanged);

    switch (row.op) {
        case StatusRow::advance: store->advance(id); break;
        case StatusRow::toggle: store->toggle(id); break;
        case StatusRow::sendTodo: store->send(id, Status::todo); break;
        case StatusRow::sendDone: store->send(id, Status::done); break;
    }
    EXPECT_EQ(store->tasks().at(1).status, row.expected);
    // A status change must not reorder the list, which is why the subject sits between two
    // neighbours.
    EXPECT_EQ(titles(store->tasks()), (QStringList{"before", "subject", "after"}));
    EXPECT_EQ(QFile::exists(path()), row.saves);
    EXPECT_EQ(changed.count(), row.saves ? 1 : 0) << "observers hear of real changes only";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, StatusTable,
    testing::Values(StatusRow{"advance_todo", Status::todo, StatusRow::advance, Status::doing, true},
                    StatusRow{"advance_doing", Status::doing, StatusRow::advance, Status::done, true},
                    StatusRow{"advance_done_stays", Status::done, StatusRow::advance, Status::done, false},
                    StatusRow{"toggle_todo", Status::todo, StatusRow::toggle, Status::done, true},
                    StatusRow{"toggle_doing", Status::doing, StatusRow::toggle, Status::done, true},
                    StatusRow{"toggle_done", Status::done, StatusRow::toggle, Status::todo, true},
                    StatusRow{"send_same_status", Status::doing, StatusRow::sendDone, Status::done, true},
                    StatusRow{"send_done_back", Status::done, StatusRow::sendTodo, Status::todo, true},
                    StatusRow{"send_to_own_status", Status::todo, StatusRow::sendTodo, Status::todo, false}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(TaskStoreTest, RemoveClearAndCloseOutCountAsThePartSays)
{
    auto store = open();
    for (const char *title : {"a", "b", "c", "d"}) store->add(QString::fromLatin1(title));
    store->send(idOf(*store, "b"), Status::done);
    store->send(idOf(*store, "d"), Status::done);

    store->clearCompleted();
    EXPECT_EQ(store->clearedDoneThisSession(), 2);
    EXPECT_EQ(titles(store->tasks()), (QStringList{"a", "c"}));
    EXPECT_EQ(fileJson().value("clearedDone").toInt(), 2);

    store->send(idOf(*store, "c"), Status::done);
    // The two tasks already cleared and the one still listed as done add up to 3; clearing
    // finished work does not lose it from the session's count.
    EXPECT_EQ(store->sessionTasksDone(), 3);
    ASSERT_TRUE(QFile::remove(path()));
    // A random id matches no task, so the list is unchanged and only the save itself can bring the
    // file back. Other tests use this call to force a save.
    store->remove(QUuid::createUuid());
    EXPECT_TRUE(QFile::exists(path())) << "remove saves even when nothing matched";

    QSignalSpy tally(store.get(), &TaskStore::lastTallyChanged);
    // Closing out turns the count into the last tally, takes the finished tasks off the list and
    // sets the cleared count back to 0. Open work, here "a", stays for the next session.
    store->closeOutSession();
    ASSERT_TRUE(store->lastTally());
    EXPECT_EQ(store->lastTally()->done, 3);
    EXPECT_EQ(titles(store->tasks()), (QStringList{"a"}));
    EXPECT_EQ(store->clearedDoneThisSession(), 0);
    EXPECT_EQ(tally.count(), 1);

    store->remove(idOf(*store, "a"));
    store->closeOutSession();
    ASSERT_TRUE(store->lastTally()) << "an empty close-out is a tally of 0, not nothing";
    EXPECT_EQ(store->lastTally()->done, 0);
}

// Work finished before a session, or in a session too short for a summary, is
// not the next summary's work.
TEST_F(TaskStoreTest, ASessionCountsOnlyWhatWasFinishedSinceItBegan)
{
    auto store = open();
    for (const char *title : {"early", "cleared early", "during", "reopened"}) store->add(QString::fromLatin1(title));
    store->send(idOf(*store, "cleared early"), Status::done);
    store->clearCompleted();
    store->send(idOf(*store, "early"), Status::done);
    store->send(idOf(*store, "reopened"), Status::done);
    // One cleared task and two still listed as done make 3. Both kinds must be left out once the
    // session begins.
    ASSERT_EQ(store->sessionTasksDone(), 3);

    store->beginSession();
    EXPECT_EQ(store->sessionTasksDone(), 0);
    store->send(idOf(*store, "during"), Status::done);
    // A task finished before the session counts again if it is reopened and finished during it.
    // With "during" that makes 2, while "early", still done from before, adds nothing.
    store->send(idOf(*store, "reopened"), Status::todo);
    store->send(idOf(*store, "reopened"), Status::done);
    EXPECT_EQ(store->sessionTasksDone(), 2);
    store->clearCompleted();
    EXPECT_EQ(store->sessionTasksDone(), 2) << "clearing moves the count, it does not grow it";

    // A session too short for a summary closes out without a tally.
    store->add(QStringLiteral("short"));
    store->beginSession();
    store->send(idOf(*store, "short"), Status::done);
    store->closeOutWithoutSummary();
    EXPECT_FALSE(store->lastTally());
    EXPECT_EQ(store->count(), 0);
    store->beginSession();
    // The tally check above is not enough: the finished "short" must also be gone from the running
    // count, or it would turn up in the next session's summary.
    EXPECT_EQ(store->sessionTasksDone(), 0);
}

// How each kind of file on disk loads, and what the first change then leaves.
struct FileRow {
    const char *name;
    QByteArray content;  // "TODAY" and "TOMORROW" stand for the dates
    QStringList titles;
    QList<Status> statuses;
    int clearedDone;
    bool setAside;
    bool keepsDay = false;  // the file's day (tomorrow) stays the list's day
};

class FileTable : public TaskStoreTest, public testing::WithParamInterface<FileRow> {};

// Builds one task object by joining text. The last argument is appended as it stands, so it must
// be empty or start with a comma, and titles are not escaped.
QByteArray task(const char *id, const char *title, const char *rest)
{
    return QByteArray("{\"id\":\"") + id + "\",\"title\":\"" + title + "\"" + rest + "}";
}

const char *kIdA = "0A1B2C3D-0000-4000-8000-00000000000A";
const char *kIdB = "0A1B2C3D-0000-4000-8000-00000000000B";
// The lower-case id checks that either case is accepted on reading; the saved file must hold it in
// upper case.
const char *kIdC = "0a1b2c3d-0000-4000-8000-00000000000c";

TEST_P(FileTable, LoadsWhatCanBeReadAndKeepsTheRestAside)
{
    const FileRow row = GetParam();
    QByteArray content = row.content;
    content.replace("TODAY", kToday.toUtf8()).replace("TOMORROW", "2026-12-18");
    // Empty content means no file at all, which is how the "missing" row is made. The later byte
    // comparison still holds, because an absent file reads as empty.
    if (!content.isEmpty()) writeFile(content);
    auto store = open();

    EXPECT_EQ(titles(store->tasks()), row.titles);
    QList<Status> statuses;
    for (const FocusTask &t : store->tasks()) statuses.append(t.status);
    EXPECT_EQ(statuses, row.statuses);
    EXPECT_EQ(store->clearedDoneThisSession(), row.clearedDone);
    // Loading must leave even a damaged file untouched. The first save comes from the removal
    // below, so everything checked after that describes the rewritten file.
    EXPECT_TRUE(fileBytes() == content) << "nothing is written at start";

    store->rolloverIfNeeded(false);
    EXPECT_EQ(titles(store->tasks()), row.titles) << "noon of the same or an earlier day is no new day";
    store->remove(QUuid::createUuid());  // a change that saves, even with a full list
    const QJsonObject saved = fileJson();
    const QJsonArray tasks = saved.value("tasks").toArray();
    ASSERT_EQ(tasks.size(), row.titles.size());
    EXPECT_EQ(saved.value("day").toString(), row.keepsDay ? QStringLiteral("2026-12-18") : kToday);
    for (const QJsonValue &t : tasks) {
        EXPECT_TRUE(t.toObject().contains("status"));
        EXPECT_FALSE(t.toObject().contains("done")) << "the older key is written in its new form";
        EXPECT_EQ(t.toObject().value("id").toString(), t.toObject().value("id").toString().toUpper());
    }
    EXPECT_EQ(store->setAsidePath().isEmpty(), !row.setAside);
    if (row.setAside) {
        QFile aside(store->setAsidePath());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        // The copy must match the original byte for byte, including the entries that did load, so
        // nothing the store could not understand is lost.
        EXPECT_TRUE(aside.readAll() == content);
        // The second save meets a file the store wrote itself, so it must not put another copy
        // beside the first.
        store->remove(QUuid::createUuid());
        EXPECT_EQ(QDir(folder.path()).entryList({"today.unreadable-*"}).size(), 1) << "kept aside once";
    }
}

QByteArray manyTasks(int count)
{
    QByteArray list;
    for (int i = 1; i <= count; ++i) {
        // Each entry needs its own valid id; otherwise a row about the size of the list could fail
        // over malformed or repeated ids.
        const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        list +=
            (i > 1 ? "," : "") + task(id.constData(), QByteArray("t").append(QByteArray::number(i)).constData(), "");
    }
    return list;
}

QStringList numberedTitles(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i) out.append(QStringLiteral("t%1").arg(i));
    return out;
}

// The file's day decides first. Yesterday's list is dropped with no copy kept, since it was
// readable and merely over. Tomorrow's is kept, as a clock set back slightly would produce it, but
// a day far ahead or not a plain date starts an empty list and keeps the file aside. Within a
// usable day, bad entries are skipped one by one: of the four in "partial_bad_entries" only "good"
// loads.
INSTANTIATE_TEST_SUITE_P(
    Files, FileTable,
    testing::Values(
        FileRow{"missing", {}, {}, {}, 0, false},
        FileRow{"current",
                "{\"day\":\"TODAY\",\"clearedDone\":2,\"tasks\":[" + task(kIdA, "a", ",\"status\":\"doing\"") + "]}",
                {"a"},
                {Status::doing},
                2,
                false},
        FileRow{"legacy_done_keys",
                "{\"day\":\"TODAY\",\"tasks\":[" + task(kIdA, "a", ",\"done\":true") + "," +
                    task(kIdB, "b", ",\"done\":false") + "," + task(kIdC, "c", "") + "]}",
                {"a", "b", "c"},
                {Status::done, Status::todo, Status::todo},
                0,
                false},
        FileRow{"yesterday", "{\"day\":\"2026-12-16\",\"tasks\":[" + task(kIdA, "old", "") + "]}", {}, {}, 0, false},
        FileRow{"clock_moved_back",
                "{\"day\":\"TOMORROW\",\"tasks\":[" + task(kIdA, "kept", ",\"status\":\"todo\"") + "]}",
                {"kept"},
                {Status::todo},
                0,
                false,
                true},
        // A wrong clock at one start must not freeze the list for years: a new day starts.
        FileRow{"far_future", "{\"day\":\"2999-01-01\",\"tasks\":[" + task(kIdA, "a", "") + "]}", {}, {}, 0, true},
        FileRow{"day_not_a_date", "{\"day\":\"someday\",\"tasks\":[" + task(kIdA, "a", "") + "]}", {}, {}, 0, true},
        FileRow{
            "day_with_a_time", "{\"day\":\"TODAYT09:00\",\"tasks\":[" + task(kIdA, "a", "") + "]}", {}, {}, 0, true},
        // The panel shows ten: the first ten in file order load, the file is kept whole aside.
        FileRow{"over_the_limit", "{\"day\":\"TODAY\",\"tasks\":[" + manyTasks(300) + "]}", numberedTitles(10),
                QList<Status>(10, Status::todo), 0, true},
        FileRow{"over_a_megabyte",
                "{\"day\":\"TODAY\",\"tasks\":[" +
                    task(kIdA, QByteArray(TaskStore::kMaxFileBytes, 'x').constData(), "") + "]}",
                {},
                {},
                0,
                true},
        FileRow{"torn_write", "{\"day\":\"TODAY\",\"tasks\":[" + task(kIdA, "a", ",\"status\":\"do"), {}, {}, 0, true},
        FileRow{"partial_bad_entries",
                "{\"day\":\"TODAY\",\"tasks\":[" + task(kIdA, "unknown status", ",\"status\":\"blocked\"") + "," +
                    task("123", "malformed id", "") + "," + task(kIdB, "good", ",\"status\":\"done\"") + ",42]}",
                {"good"},
                {Status::done},
                0,
                true},
        FileRow{"bad_count", "{\"day\":\"TODAY\",\"clearedDone\":\"two\",\"tasks\":[]}", {}, {}, 0, true},
        FileRow{"no_day", "{\"tasks\":[" + task(kIdA, "a", "") + "]}", {}, {}, 0, true}),
    [](const auto &row) { return std::string(row.param.name); });

struct RolloverRow {
    const char *name;
    QDateTime at;
    bool keepingTally;
    bool emptied;
    bool tallyKept;
};

class RolloverTable : public TaskStoreTest, public testing::WithParamInterface<RolloverRow> {};

// Closing out with nothing finished still leaves a tally of 0, so each row starts with a tally
// that can be kept or forgotten. The file is removed before the clock moves, which lets its return
// stand for a rollover.
TEST_P(RolloverTable, EmptiesTheListOnlyOnALaterDay)
{
    const RolloverRow row = GetParam();
    auto store = open();
    store->add(QStringLiteral("a"));
    store->closeOutSession();
    store->add(QStringLiteral("b"));
    store->clearCompleted();
    ASSERT_TRUE(QFile::remove(path()));

    now = row.at;
    store->rolloverIfNeeded(row.keepingTally);
    EXPECT_EQ(store->count() == 0, row.emptied);
    EXPECT_EQ(QFile::exists(path()), row.emptied) << "a rollover saves; no rollover saves nothing";
    EXPECT_EQ(store->hasLastTally(), row.tallyKept);
    if (row.emptied) {
        EXPECT_EQ(fileJson().value("day").toString(), TaskStore::dayString(row.at));
    }
}

// From noon, 11 hours 59 minutes reach 23:59 of the same day, and 12 hours reach exactly 00:00 of
// the next, which already counts as new. Going back 13 hours lands at 23:00 the day before and
// must empty nothing. Without a rollover the tally stays even when the caller did not ask to keep
// it.
INSTANTIATE_TEST_SUITE_P(
    Days, RolloverTable,
    testing::Values(RolloverRow{"same_day", kNoon.addSecs(11 * 3600 + 59 * 60), false, false, true},
                    RolloverRow{"next_day_keeping", kNoon.addSecs(12 * 3600), true, true, true},
                    RolloverRow{"next_day_forgetting", kNoon.addSecs(12 * 3600), false, true, false},
                    RolloverRow{"clock_back_over_midnight", kNoon.addSecs(-13 * 3600), false, false, true}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(TaskStoreTest, TheListSurvivesARestartAndTheColumnsFollowIt)
{
    {
        auto store = open();
        store->add(QStringLiteral("one"));
        store->add(QStringLiteral("two"));
        store->add(QStringLiteral("three"));
        store->advance(idOf(*store, "two"));
        store->toggle(idOf(*store, "three"));
    }
    auto store = open();
    EXPECT_EQ(titles(store->tasks()), (QStringList{"one", "two", "three"}));
    EXPECT_EQ(store->todoModel()->rowCount(), 1);
    EXPECT_EQ(store->doingModel()->rowCount(), 1);
    EXPECT_EQ(store->completedModel()->rowCount(), 1);
    const QModelIndex first = store->doingModel()->index(0);
    EXPECT_EQ(first.data(TaskListModel::TitleRole).toString(), QStringLiteral("two"));
    EXPECT_EQ(first.data(TaskListModel::StatusRole).toString(), QStringLiteral("doing"));
    EXPECT_EQ(store->openTaskIds(), (QStringList{idOf(*store, "one").toString(QUuid::WithoutBraces).toUpper(),
                                                 idOf(*store, "two").toString(QUuid::WithoutBraces).toUpper()}));

    // A column move is a removal from one model and an insertion into the next.
    QSignalSpy removed(store->doingModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(store->completedModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(store->completedModel(), &QAbstractItemModel::modelReset);
    // The id is read from the row as text before the call, because advancing removes that row and
    // leaves the index unusable.
    store->advance(QString(first.data(TaskListModel::IdRole).toString()));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    // A reset would also bring the right rows, but a view would then rebuild the whole column and
    // lose track of the single row that moved.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(store->completedModel()->index(0).data(TaskListModel::TitleRole).toString(), QStringLiteral("two"));
}

using test::modeOf;

TEST_F(TaskStoreTest, StartTidiesWhatAKilledSaveLeftAndTheListIsPrivate)
{
    const QString fresh = folder.filePath(QStringLiteral("data/Quietlume"));
    // Neither folder exists yet, so the store has to create both levels, and each must be closed
    // to other users. The temporary store is gone by the end of this statement.
    open(fresh)->add(QStringLiteral("a"));
    EXPECT_EQ(modeOf(folder.filePath(QStringLiteral("data"))), 0700u);
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(modeOf(fresh + QStringLiteral("/today.json")), 0600u);

    writeFile("{\"day\":\"" + kToday.toUtf8() + "\",\"tasks\":[" + task(kIdA, "a", "") + "]}");
    // The file begins readable by others, so the final mode check proves that a save tightens an
    // existing file and does not merely create new ones privately.
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    for (const char *leftover : {".today.json.writing-Ab12Cd", "today.json.Xy12Zz"}) {
        QFile file(folder.filePath(QString::fromLatin1(leftover)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto store = open();
    // Opening the store is enough to remove both kinds of leftover. Hidden files are listed too,
    // since one of the names starts with a dot and would otherwise go unnoticed.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"today.json"});
    store->add(QStringLiteral("b"));
    EXPECT_EQ(modeOf(path()), 0600u);
}

TEST_F(TaskStoreTest, AnUnreadableFileIsNeitherShownAsEmptyNorSavedOver)
{
    open()->add(QStringLiteral("kept"));
    const QByteArray before = fileBytes();
    ASSERT_TRUE(QFile::setPermissions(path(), {}));
    {
        // Permission bits do not stop a root user from reading, so the refusal is tested with the
        // guard in place for as long as this store is used.
        const test::WithoutFilePrivileges unprivileged;
        auto store = open();
        EXPECT_EQ(store->count(), 0);
        EXPECT_EQ(store->problem(), "couldn't read today's list: permission denied (" + folder.path() + ")");
        // The first change must still be saved although the old list could not be read. The old
        // file is moved out of the way, the new list takes its name, and the problem text is
        // cleared.
        store->add(QStringLiteral("new"));
        EXPECT_EQ(store->problem(), QString());
        ASSERT_FALSE(store->setAsidePath().isEmpty());
        // The file set aside still has no permissions at all, so the test grants itself read
        // access before comparing the bytes.
        EXPECT_TRUE(QFile::setPermissions(store->setAsidePath(), QFile::ReadOwner));
        QFile aside(store->setAsidePath());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_TRUE(aside.readAll() == before) << "the unreadable list is kept as it was";
    }
    EXPECT_EQ(titles(open()->tasks()), QStringList{"new"});
}

// A save the disk refuses: the change stays in memory, the user is told why and
// where, the file keeps the last good list, and the next change saves it all.
class RefusalTable : public TaskStoreTest, public testing::WithParamInterface<test::DiskRefusal> {};

TEST_P(RefusalTable, KeepsTheChangeSaysWhyAndSavesEverythingOnceMended)
{
    const test::DiskRefusal &row = GetParam();
    std::optional<quietlume::test::ScratchDisk> disk;
    if (row.fullDisk) {
        disk = quietlume::test::ScratchDisk::enter();
        if (!disk) return;
    }
    // The full-disk row works on its own scratch disk, and the other rows in the fixture's folder.
    // The path is also part of the expected message, so it has to be the same one the store was
    // given.
    const QString dir = disk ? disk->root() + QStringLiteral("/Quietlume") : folder.path();
    const QString file = dir + QStringLiteral("/today.json");
    auto store = open(dir);
    ASSERT_TRUE(store->add(QStringLiteral("a")));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray before = saved.readAll();
    saved.close();
    // The spy starts after the first good save, so it sees two changes in all: one when the
    // problem appears and one when it clears.
    QSignalSpy told(store.get(), &TaskStore::problemChanged);

    std::optional<test::WithoutFilePrivileges> unprivileged;
    unprivileged.emplace();
    // The disk is filled and the refusal set up only now, because the save of "a" has to succeed
    // first to leave a last good list to compare with.
    if (disk) disk->fill();
    row.refuse(dir);
    EXPECT_TRUE(store->add(QStringLiteral("b"))) << "the task is taken: it lives in memory";
    EXPECT_EQ(titles(store->tasks()), (QStringList{"a", "b"}));
    EXPECT_EQ(store->problem(), QStringLiteral("couldn't save today's list: %1 (%2)").arg(row.reason, dir));
    EXPECT_EQ(told.count(), 1);
    ASSERT_TRUE(store->saveError());
    // In the row where a folder stands in place of the file there is nothing to read back, so the
    // comparison is left out there.
    if (QFileInfo(file).isFile()) {
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll() == before) << "the last good list stays";
        saved.close();
    }
    // A failed save must also remove its half-written temporary file, which carries "writing" in
    // its name.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("writing")), QStringList{});

    row.mend(dir);
    if (disk) disk->release();
    // Mending alone saves nothing; the next change does. Each save writes the whole list from
    // memory, so "b" reaches the disk together with "c".
    store->add(QStringLiteral("c"));
    EXPECT_EQ(store->problem(), QString());
    EXPECT_EQ(told.count(), 2);
    // The guard is held in an optional so that it can end here, before a new store reads the list
    // back.
    unprivileged.reset();
    EXPECT_EQ(titles(open(dir)->tasks()), (QStringList{"a", "b", "c"})) << "the refused change was saved with the next";
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTable,
                         testing::Values(test::fullDiskRefusal(), test::readOnlyFolderRefusal(),
                                         test::fileIsAFolderRefusal("today.json", "today.json is a folder")),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
