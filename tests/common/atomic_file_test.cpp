/*
 * Checks that saving a file either replaces it whole or leaves the old one untouched, with a
 * reason that can be shown to the user. Failures are provoked for real: a scratch disk is filled
 * or remounted read-only, and targets are blocked by folders and plain files. After a failure the
 * tests also list the folder, so that a forgotten temporary file is noticed. The rest covers file
 * and folder modes and the clearing of temporary files that an interrupted save left. The
 * functions that write or make folders return an error when they fail and nothing when they
 * succeed, hence the ASSERT_FALSE around calls that must work.
 */
#include "quietlume/atomic_file.h"

#include "disk_refusals.h"
#include "scratch_disk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using quietlume::FileAccess;
using quietlume::test::ScratchDisk;

using quietlume::test::contentOf;
using quietlume::test::modeOf;

// Everything in the folder but the files the test put there.
std::string leftovers(const QString &folder, const QStringList &expected)
{
    // Temporary names may begin with a dot, so without the Hidden flag a leftover would go unseen.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : expected) names.removeAll(name);
    return names.join(QStringLiteral(", ")).toStdString();
}

TEST(AtomicFileOnFullDisk, KeepsTheOldFileAndSaysWhyThenWritesOnceThereIsSpace)
{
    const auto disk = ScratchDisk::enter();
    // The rest needs a file system of its own to fill, so without one the test ends here.
    if (!disk) return;
    const QString path = disk->root() + QStringLiteral("/today.json");
    ASSERT_FALSE(quietlume::writeFileAtomically(path, "old list", FileAccess::ownerOnly));

    disk->fill();
    const auto error = quietlume::writeFileAtomically(path, QByteArray(10000, 'n'), FileAccess::ownerOnly);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ENOSPC);
    EXPECT_EQ(error->reason.toStdString(), "no space left on the disk");
    EXPECT_EQ(error->folder.toStdString(), disk->root().toStdString());
    EXPECT_EQ(contentOf(path), "old list");
    // "filler" is what takes up the space; it is expected here and gone again after release().
    EXPECT_EQ(leftovers(disk->root(), {"today.json", "filler"}), "");

    disk->release();
    ASSERT_FALSE(quietlume::writeFileAtomically(path, "new list", FileAccess::ownerOnly));
    EXPECT_EQ(contentOf(path), "new list");
    // The replacement must be as private as the first file was.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(leftovers(disk->root(), {"today.json"}), "");
}

TEST(AtomicFileOnReadOnlyDisk, KeepsTheOldFileAndSaysTheFolderIsReadOnly)
{
    const auto disk = ScratchDisk::enter();
    if (!disk) return;
    const QString path = disk->root() + QStringLiteral("/today.json");
    // The old file has to be written before the remount, as nothing can be created afterwards.
    ASSERT_FALSE(quietlume::writeFileAtomically(path, "old list", FileAccess::ownerOnly));
    // MS_REMOUNT changes the flags of the mount already at this path, so source and type can stay
    // null.
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(disk->root()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
              0);

    const auto error = quietlume::writeFileAtomically(path, "new list", FileAccess::ownerOnly);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason.toStdString(), "the folder is read-only");
    EXPECT_EQ(contentOf(path), "old list");
}

// `reason` is the whole message, which names just the last part of the path at fault:
// "gone/today.json" is refused because "gone does not exist".
struct RefusalCase {
    const char *name;
    const char *target;  // under the test's folder
    const char *reason;
};

class AtomicFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The folder holds "today.json/" (a folder) and "plain" (a file).
TEST_P(AtomicFileRefusal, LeavesNothingBehindAndNamesTheReason)
{
    const RefusalCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("today.json")));
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    const auto error =
        quietlume::writeFileAtomically(dir.filePath(QString::fromUtf8(c.target)), "x", FileAccess::ownerOnly);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason.toStdString(), c.reason);
    EXPECT_EQ(leftovers(dir.path(), {"today.json", "plain"}), "");
    // When the target is itself a folder, the new content must not end up inside it either.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("today.json"))).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileRefusal,
                         ::testing::Values(RefusalCase{"targetIsAFolder", "today.json", "today.json is a folder"},
                                           RefusalCase{"folderMissing", "gone/today.json", "gone does not exist"},
                                           RefusalCase{"folderIsAFile", "plain/today.json", "plain is not a folder"}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(AtomicFile, PrivateFilesAre0600AndUsualFilesKeepTheirMode)
{
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("was-shared"));
    const QString kept = dir.filePath(QStringLiteral("kept-mode"));
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    // Both files start at 0640 whatever the umask is, so the modes checked below come from the
    // second write.
    for (const QString &path : {shared, kept}) {
        ASSERT_FALSE(quietlume::writeFileAtomically(path, "old", FileAccess::usual));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    }
    // For a new file the umask decides: 0666 without the bits of 027 is 0640. The mask belongs to
    // the whole process, so it is put back right after this write.
    const mode_t savedMask = ::umask(027);
    ASSERT_FALSE(quietlume::writeFileAtomically(fresh, "new", FileAccess::usual));
    ::umask(savedMask);
    // Writing as ownerOnly tightens an existing file from 0640 to 0600, while a usual write keeps
    // 0640.
    ASSERT_FALSE(quietlume::writeFileAtomically(shared, "new", FileAccess::ownerOnly));
    ASSERT_FALSE(quietlume::writeFileAtomically(kept, "new", FileAccess::usual));

    EXPECT_EQ(modeOf(shared), 0600u);
    EXPECT_EQ(modeOf(kept), 0640u);
    EXPECT_EQ(modeOf(fresh), 0640u);
    EXPECT_EQ(contentOf(kept), "new");
}

TEST(MakeFolder, GivesOnlyTheFoldersItCreatesTheMode)
{
    QTemporaryDir dir;
    // QTemporaryDir makes its folder 0700, the very mode that ownerOnly gives. With 0755 a change
    // to the parent would show.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString deep = dir.filePath(QStringLiteral("a/b"));
    ASSERT_FALSE(quietlume::makeFolder(deep, FileAccess::ownerOnly));
    ASSERT_FALSE(quietlume::makeFolder(deep, FileAccess::ownerOnly));  // already there: fine
    EXPECT_EQ(modeOf(dir.path()), 0755u);
    // "a" was missing too, so the call made both levels and both must be private.
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);

    ASSERT_FALSE(quietlume::writeFileAtomically(dir.filePath(QStringLiteral("file")), "x", FileAccess::usual));
    const auto error = quietlume::makeFolder(dir.filePath(QStringLiteral("file/sub")), FileAccess::ownerOnly);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason.toStdString(), "file is not a folder");
}

TEST(RemoveStaleTemporaryFiles, RemovesOnlyWhatAKilledSaveLeft)
{
    QTemporaryDir dir;
    // Two patterns go: a dot, a name and ".writing-" with six characters, whatever the name, and a
    // listed name followed by a dot and six characters.
    const QStringList stale{".today.json.writing-Ab12Cd", ".Quietlume.conf.writing-000000", "today.json.aB3dE9"};
    // Each of these misses a pattern narrowly: "backup1" has seven characters, "notes" is not in
    // the list passed below, and "Ab12" has four characters.
    const QStringList kept{"today.json", "today.json.backup1", "notes.aB3dE9", ".today.json.writing-Ab12",
                           "today.unreadable-2026-01-01T10-00-00.json"};
    for (const QString &name : stale + kept)
        ASSERT_FALSE(quietlume::writeFileAtomically(dir.filePath(name), "x", FileAccess::usual));

    // The result is the number of files removed, here 3.
    EXPECT_EQ(quietlume::removeStaleTemporaryFiles(dir.path(), {QStringLiteral("today.json")}), stale.size());
    EXPECT_EQ(leftovers(dir.path(), kept), "");
    for (const QString &name : kept) EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();
}

}  // namespace
