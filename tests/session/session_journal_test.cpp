/*
 * Checks a file of session summaries, one JSON object to a line, above all what survives when the
 * file is damaged, overlong, read-only or on a full disk. Tests either go through append or place
 * raw bytes at the path, then compare loadAll with the expected summaries and the file with the
 * encoder's own output. The fixture gives each test its own temporary folder, while the full-disk
 * test works on a scratch disk that it fills and releases.
 */
#include "quietlume/session/session_journal.h"
#include "quietlume/session/session_summary_json.h"

#include "scratch_disk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/fsuid.h>
#include <unistd.h>

namespace quietlume {
namespace {

// The id is random, so two calls with equal arguments give different summaries; keep the returned
// value to compare against. The minute sets the end time apart.
SessionSummary summary(int minute, const char *identity = "Rain")
{
    return SessionSummary(QUuid::createUuid(), QDateTime(QDate(2026, 3, 1), QTime(9, minute), QTimeZone::utc()), 600, 1,
                          0.5, SessionOutcome::endedEarly, QString::fromUtf8(identity));
}

// A file that cannot be opened reads as empty bytes, so callers cannot tell a missing file from an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder must exist already, since opening a file does not create it. A failed ASSERT leaves
// only this helper; the calling test carries on with the failure recorded. The bytes reach the
// file when f is destroyed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class SessionJournalTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The Quietlume folder does not exist at first. Tests that place bytes themselves create it,
    // while the append test leaves that to the journal.
    QString path() const { return dir.filePath(QStringLiteral("Quietlume/sessions.jsonl")); }
    // The encoder's result is dereferenced unchecked, so pass only summaries that can be encoded.
    QByteArray line(const SessionSummary &s) const { return *encodeSummaryLine(s) + '\n'; }
};

TEST_F(SessionJournalTest, AppendMakesTheFolderAndAddsOneLineEachTime)
{
    const SessionJournal journal(path());
    EXPECT_TRUE(journal.loadAll().empty());

    const SessionSummary a = summary(1, "Caf\u00e9 rain");
    // append returns an error or nothing, so a false result means success here and in the tests
    // below.
    ASSERT_FALSE(journal.append(a));
    EXPECT_EQ(readAll(path()), line(a));
    // The names the user typed are nobody else's business.
    EXPECT_EQ(QFileInfo(path()).permissions() & 0x0777, 0x0600);
    // The mask drops Qt's separate owner digit and keeps user, group and others. The folder needs
    // the execute bit as well, hence 7 where the file has 6, or its user could not enter it.
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("Quietlume"))).permissions() & 0x0777, 0x0700);

    SessionSummary aRated = a;
    aRated.rating = 1;
    // A second journal object on the same path must add to the file, not start it over. The rating
    // is stored as a further line with the same id, and the first line stays untouched.
    ASSERT_FALSE(SessionJournal(path()).append(aRated));
    EXPECT_EQ(readAll(path()), line(a) + line(aRated));
    EXPECT_EQ(journal.loadAll(), (std::vector<SessionSummary>{a, aRated}));
    // Both lines carry one id, so the day's total counts them as a single session.
    EXPECT_EQ(SessionDayTotals::sessions(a.endedAt, journal.loadAll(), QTimeZone::utc()), 1);

    SessionSummary broken = a;
    // JSON has no way to write NaN, so the append has to fail and leave the two earlier lines
    // alone.
    broken.focusSeconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(journal.append(broken));
    EXPECT_EQ(journal.loadAll().size(), 2u);
}

TEST_F(SessionJournalTest, DamagedLinesCostOnlyThemselves)
{
    const SessionSummary a = summary(1), b = summary(2), c = summary(3);
    // A line whose only fault is half a character: a whole-file UTF-8 check
    // would throw away every session.
    QByteArray cutCharacter = line(summary(4, "Caf\u00e9"));
    // The replacement bites only if the encoder writes the accented letter as raw UTF-8. If it
    // were escaped, the line would stay whole and load as an extra session.
    cutCharacter.replace("\xc3\xa9", "\xc3");
    QDir().mkpath(dir.filePath(QStringLiteral("Quietlume")));
    // Mixes an object cut short, blank lines, the broken character and plain text between good
    // lines. The last good line lacks its newline and must still count.
    writeFile(path(), line(a) + "{\"cycles_completed\":1,\"ended\n" + "\n\n" + cutCharacter + line(b) + "not json\n" +
                          line(c).chopped(1));
    EXPECT_EQ(SessionJournal(path()).loadAll(), (std::vector<SessionSummary>{a, b, c}));
}

// Only the journal's last kMaxReadBytes are read, whole lines from there on: a
// hostile journal of gigabytes (here a sparse one) costs no more than a megabyte.
TEST_F(SessionJournalTest, ReadsOnlyTheEndOfAnOverlongJournal)
{
    const SessionSummary a = summary(1), b = summary(2);
    const qint64 bound = SessionJournal::kMaxReadBytes;
    // line(a), a line that decodes to nothing, and line(b) fill the read exactly.
    const QByteArray middle = QByteArray(bound - line(a).size() - line(b).size() - 1, 'x') + '\n';
    // Puts far more than the bound in front of the lines under test, so a reader that starts at
    // the top of the file would not pass unnoticed.
    const QByteArray longLine = QByteArray(3 * bound, 'y') + '\n';
    struct Case {
        const char *name;
        QByteArray bytes;
        std::vector<SessionSummary> read;
    };
    // In the first case the read begins on the first byte of line(a), right after a newline, and
    // that line must not be dropped as a fragment. The extra 'x' in the second case makes the tail
    // one byte longer than the bound, so the read begins at the second byte of line(a) and only b
    // is left whole.
    const std::vector<Case> cases{
        {"the bound falls on a line's start", longLine + line(a) + middle + line(b), {a, b}},
        {"the bound cuts a line", longLine + line(a) + 'x' + middle + line(b), {b}},
    };
    QDir().mkpath(dir.filePath(QStringLiteral("Quietlume")));
    for (const Case &c : cases) {
        writeFile(path(), c.bytes);
        EXPECT_EQ(SessionJournal(path()).loadAll(), c.read) << c.name;
    }

    QFile sparse(path());
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Growing the file this way leaves a hole that reads as zero bytes, so 8 GiB need not be
    // written.
    ASSERT_TRUE(sparse.resize(qint64(8) << 30));
    ASSERT_TRUE(sparse.seek(sparse.size()));
    // The leading newline ends the run of zeros; otherwise line(a) would be part of that run and
    // would not decode.
    sparse.write('\n' + line(a) + line(b));
    sparse.close();
    EXPECT_EQ(SessionJournal(path()).loadAll(), (std::vector<SessionSummary>{a, b})) << "an 8 GB sparse journal";
}

TEST_F(SessionJournalTest, AppendAfterATornLastLineKeepsTheNewSession)
{
    const SessionSummary a = summary(1), b = summary(2);
    QDir().mkpath(dir.filePath(QStringLiteral("Quietlume")));
    // Forty bytes of a line without a newline stand for a write that was interrupted.
    writeFile(path(), line(a) + line(summary(9)).left(40));
    const SessionJournal journal(path());
    // The new line must not be glued to the fragment, or both would be lost as one undecodable
    // line.
    ASSERT_FALSE(journal.append(b));
    EXPECT_EQ(journal.loadAll(), (std::vector<SessionSummary>{a, b}));
    EXPECT_TRUE(readAll(path()).endsWith(line(b)));
}

TEST_F(SessionJournalTest, AFileThatCannotBeOpenedIsNeverReplaced)
{
    const SessionSummary a = summary(1);
    const QString folder = dir.filePath(QStringLiteral("Quietlume"));
    QDir().mkpath(folder);
    writeFile(path(), line(a));
    // The folder stays writable, so only the file itself refuses us.
    QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
    QFile::setPermissions(folder, QFile::Permissions(0x7777));
    // The file stays readable while its folder stays writable, so a journal that swapped in a new
    // file would succeed here. That is the outcome the test rules out.
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

    // Root ignores file modes; act as an ordinary user for the file system.
    const bool root = ::geteuid() == 0;
    // Switches only the id used for file access and keeps the old one, which is needed to switch
    // back.
    const int previous = root ? ::setfsuid(65534) : 0;
    // setfsuid answers the previous id; asking again shows whether the switch took.
    if (root && ::setfsuid(static_cast<uid_t>(-1)) != 65534) {
        ::setfsuid(static_cast<uid_t>(previous));
        // Skipping returns from the test at once, so the id had to be restored before this line.
        GTEST_SKIP() << "cannot drop file-system privileges here";
    }
    const bool appended = !SessionJournal(path()).append(summary(2));
    // Switching back comes before the expectations, so the file is read and the temporary folder
    // removed under the original id.
    if (root) ::setfsuid(static_cast<uid_t>(previous));

    EXPECT_FALSE(appended);
    EXPECT_EQ(readAll(path()), line(a));
}

TEST(SessionJournalOnFullDisk, AFailedAppendLeavesTheFileAsItWasAndTheNextOneLands)
{
    const auto disk = test::ScratchDisk::enter();
    if (!disk) return;
    const QString path = disk->root() + QStringLiteral("/Quietlume/sessions.jsonl");
    const SessionJournal journal(path);
    const SessionSummary a = summary(1);
    // Longer than the room left in the file's last page, so a full disk takes part of it.
    const QByteArray longName(6000, 'w');
    const SessionSummary b = summary(2, longName.constData());

    disk->fill();
    const std::optional<FileError> first = journal.append(a);
    ASSERT_TRUE(first) << "no room even for the first line";
    EXPECT_EQ(first->reason, QStringLiteral("no space left on the disk"));
    // Hidden files are listed too, so neither an empty journal nor a leftover temporary file may
    // remain after the failure.
    EXPECT_EQ(QDir(disk->root() + QStringLiteral("/Quietlume")).entryList(QDir::Files | QDir::Hidden), QStringList{});
    disk->release();
    ASSERT_FALSE(journal.append(a));

    disk->fill();
    // Taken after the first line was stored, so the failed append must bring the file back to
    // exactly this content.
    const QByteArray before = readAll(path);
    const std::optional<FileError> failed = journal.append(b);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, QStringLiteral("no space left on the disk"));
    EXPECT_EQ(readAll(path), before) << "no partial line left behind";

    disk->release();
    ASSERT_FALSE(journal.append(b));
    // Comparing the whole file shows that the earlier failure left no stray newline or fragment
    // between the two lines.
    EXPECT_EQ(readAll(path), *encodeSummaryLine(a) + '\n' + *encodeSummaryLine(b) + '\n');
}

TEST(SessionJournalDefault, LivesInTheDataFolderOrElseTheTemporaryFolder)
{
    // Both variables are shared by the whole process, so they are saved here and put back at the
    // end.
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME"), oldHome = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(SessionJournal::defaultJournal().filePath(), QStringLiteral("/data/home/Quietlume/sessions.jsonl"));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    EXPECT_EQ(SessionJournal::defaultPath(), QDir::tempPath() + QStringLiteral("/Quietlume/sessions.jsonl"));
    qputenv("XDG_DATA_HOME", oldXdg);
    qputenv("HOME", oldHome);
    // qgetenv gives empty bytes for an unset variable, so the restore above would leave it defined
    // but empty.
    if (oldXdg.isEmpty()) qunsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quietlume
