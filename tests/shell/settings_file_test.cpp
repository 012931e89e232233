// The settings file under writes the disk refuses, and files QSettings cannot parse.

#include "app_preferences.h"
#include "disk_refusals.h"
#include "file_privileges.h"
#include "scratch_disk.h"
#include "settings_file.h"
#include "test_application.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace quietlume::test {
namespace {

// A refused write: the file stays as it was, the user is told why and where, and
// the next change writes the refused values with it.
class SettingsRefusal : public ::testing::TestWithParam<DiskRefusal> {};

TEST_P(SettingsRefusal, KeepsTheFileSaysWhyAndWritesEverythingWithTheNextChange)
{
    const DiskRefusal &row = GetParam();
    std::optional<ScratchDisk> disk;
    if (row.fullDisk) {
        disk = ScratchDisk::enter();
        if (!disk) return;
    }
    ensureCoreApplication();
    QTemporaryDir home;
    // The two nested folders do not exist yet, so the first save has to create them; the 0700
    // check below is about that new folder.
    const QString folder = (disk ? disk->root() : home.path()) + QStringLiteral("/config/Quietlume");
    const QString path = folder + QStringLiteral("/Quietlume.conf");
    auto settings = std::make_shared<QSettings>(path, QSettings::IniFormat);
    SettingsFile file(settings);
    // Attached before the first save, so the later count of 1 also shows that the good save raised
    // no signal.
    QSignalSpy told(&file, &SettingsFile::problemChanged);
    AppPreferences prefs(settings.get());
    // QSettings writes pending changes from the event loop, which is why processEvents follows the
    // changes in this test. This first save gives the known good bytes that the refused writes are
    // compared with.
    prefs.setDeadlineMinutes(600);
    QCoreApplication::processEvents();
    const QByteArray good = contentOf(path);
    ASSERT_TRUE(good.contains("deadlineMinutes=600")) << good.toStdString();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);

    std::optional<WithoutFilePrivileges> unprivileged;
    // Root may write into a read-only folder, so the refusal would not happen with those
    // privileges. The optional lets the restriction end before the file is read back.
    unprivileged.emplace();
    // The disk is filled only now, since the good file had to be saved first.
    if (disk) disk->fill();
    row.refuse(folder);
    prefs.setDeadlineMinutes(700);
    QCoreApplication::processEvents();
    prefs.setDeadlineEnabled(true);
    QCoreApplication::processEvents();
    // One row puts a folder where the file was, and then there are no bytes to compare.
    if (QFileInfo(path).isFile()) {
        EXPECT_TRUE(contentOf(path) == good) << "the file is neither emptied nor cut short";
    }
    EXPECT_EQ(file.problem(), QStringLiteral("couldn't save the settings: %1 (%2)").arg(row.reason, folder));
    // Two changes were refused, the 700 minutes and the enabled flag, but the problem text stayed
    // the same, so one signal is expected.
    EXPECT_EQ(told.count(), 1) << "said once";
    EXPECT_EQ(settings->value("deadlineMinutes").toInt(), 700) << "the app goes on with the change";
    // Hidden is needed in the filter because entryList otherwise leaves out names that start with
    // a dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("writing")), QStringList())
        << "nothing left beside the file";

    row.mend(folder);
    if (disk) disk->release();
    // Mending alone is not expected to save anything. This third change starts the next write,
    // which must also carry the 700 minutes and the enabled flag refused earlier.
    prefs.rememberPrompt(QStringLiteral("rain on a tin roof"));
    QCoreApplication::processEvents();
    EXPECT_EQ(file.problem(), QString());
    // The second signal is the problem text going back to empty.
    EXPECT_EQ(told.count(), 2);
    unprivileged.reset();

    // Read through another name: QSettings shares what it parsed among instances of one file.
    const QString copy = home.filePath(QStringLiteral("copy.conf"));
    ASSERT_TRUE(QFile::copy(path, copy));
    QSettings reread(copy, QSettings::IniFormat);
    const AppPreferences later(&reread);
    EXPECT_EQ(later.deadlineMinutes(), 700);
    EXPECT_TRUE(later.deadlineEnabled());
    EXPECT_EQ(later.promptHistory(), QStringList{"rain on a tin roof"});
}

INSTANTIATE_TEST_SUITE_P(Refusals, SettingsRefusal,
                         ::testing::Values(fullDiskRefusal(), readOnlyFolderRefusal(),
                                           fileIsAFolderRefusal("Quietlume.conf", "Quietlume.conf is a folder")),
                         [](const auto &row) { return std::string(row.param.name); });

// One starting content for the settings file; keptAside tells whether a copy of it must exist
// after the first write.
struct ParseRow {
    const char *name;
    QByteArray content;
    bool keptAside;
};

class SettingsParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(SettingsParse, WhatCannotBeParsedIsCopiedAsideBeforeTheFirstWrite)
{
    const ParseRow &row = GetParam();
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("Quietlume.conf"));
    {
        // The inner scope closes the file, so its bytes are on disk before QSettings opens the
        // same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.content);
    }
    auto settings = std::make_shared<QSettings>(path, QSettings::IniFormat);
    SettingsFile file(settings);
    // Gives QSettings a pending change, so that sync() has something to write over the original
    // content.
    settings->setValue(QStringLiteral("whispersSeeded"), true);
    ASSERT_FALSE(file.sync());

    // Checked both ways: unparsable content must leave a copy, and content that parses, an empty
    // file included, must not.
    EXPECT_EQ(file.setAsidePath().isEmpty(), !row.keptAside);
    if (row.keptAside) {
        EXPECT_TRUE(contentOf(file.setAsidePath()) == row.content);
        EXPECT_EQ(modeOf(file.setAsidePath()), 0600u);
    }
    // The test sets no mode when it creates the file, so the narrowing to owner-only access is
    // left to the code under test.
    EXPECT_EQ(modeOf(path), 0600u);
}

// The last row passes its length, 4 bytes plus the 7 of " binary", because a QByteArray built from
// the bare literal would stop at the zero byte after 2.
INSTANTIATE_TEST_SUITE_P(Files, SettingsParse,
                         ::testing::Values(ParseRow{"parses", "[General]\ndeadlineMinutes=600\n", false},
                                           ParseRow{"empty", "", false},
                                           ParseRow{"unterminated_section", "[General]\na=1\n[sec\nb=2\n", true},
                                           ParseRow{"not_text", QByteArray("\xff\xfe\x00\x01 binary", 11), true}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(SettingsFileStart, AFolderWhereTheFileBelongsKeepsItsMode)
{
    ensureCoreApplication();
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("Quietlume.conf"));
    ASSERT_TRUE(QDir().mkdir(path));
    // Qt keeps owner, user, group and other in separate hex digits, so 0x7755 becomes the Unix
    // mode 0755.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::Permissions(0x7755)));
    // Constructing the object is the whole step under test. A file's 0600 put on a folder would
    // take away the execute bit, and nobody could enter it.
    const SettingsFile file(std::make_shared<QSettings>(path, QSettings::IniFormat));
    EXPECT_EQ(modeOf(path), 0755u) << "still a folder anyone may open";
}

}  // namespace
}  // namespace quietlume::test
