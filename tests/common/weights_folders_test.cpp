#include "quietlume/weights_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Where the weights are installed, for the download and the audio engine alike. A
// data folder that cannot be made is still the answer: the download then fails
// with a write error the user can act on, instead of filling the temporary folder
// where the engine would never look.
struct RootCase {
    const char *name;
    const char *xdgDataHome;  // under the test's folder; nullptr: unset, with no HOME either
    bool blockDataFolder;     // a plain file stands where the data folder's parent would be
    const char *expected;     // under the test's folder, or "TEMP/..." under the temporary folder
};

class InstalledWeightsRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(InstalledWeightsRoot, IsTheOneDataFolderEveryModuleUses)
{
    const RootCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedHome = qgetenv("HOME"), savedData = qgetenv("XDG_DATA_HOME");
    if (c.blockDataFolder) {
        QFile blocker(dir.filePath("blocked"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    if (c.xdgDataHome) {
        qputenv("XDG_DATA_HOME", dir.filePath(c.xdgDataHome).toUtf8());
        qputenv("HOME", dir.filePath("home").toUtf8());
    } else {
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("HOME");
    }
    const QString root = quietlume::installedWeightsRoot(QStringLiteral("magenta-rt-v2"));
    qputenv("HOME", savedHome);
    savedData.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", savedData);

    const QString expected = QString::fromLatin1(c.expected);
    EXPECT_EQ(root, expected.startsWith("TEMP/") ? QDir::tempPath() + expected.mid(4) : dir.filePath(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledWeightsRoot,
    ::testing::Values(RootCase{"dataFolder", "data", false, "data/Quietlume/magenta-rt-v2"},
                      RootCase{"dataFolderCannotBeMade", "blocked/data", true, "blocked/data/Quietlume/magenta-rt-v2"},
                      RootCase{"noDataLocationAtAll", nullptr, false, "TEMP/Quietlume/magenta-rt-v2"}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
