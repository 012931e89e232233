/*
 * Tests the streaming SHA-256 helper and the rules for where weights are installed and when they
 * count as present. The hasher is compared with Qt's own digest over sizes around its read chunk.
 * The install tests run in a fixture that moves both the data folder and HOME into a temporary
 * folder, then place files under the install root or the developer root and ask which root is
 * chosen and which files are accepted. fileIsValid() is given a root name, while isComplete() is
 * given the folder itself.
 */
#include "quietlume/download/sha256_hasher.h"
#include "quietlume/download/weights_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace WeightsInstall = quietlume::WeightsInstall;
namespace SHA256Hasher = quietlume::SHA256Hasher;
using quietlume::WeightFile;
using quietlume::WeightsManifest;

namespace {

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : data) byte = static_cast<char>(generator.bounded(256));
    return data;
}

// Creates the parent folders and replaces an existing file, which lets a test write the same path
// several times with different contents.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Every test gets its own data folder and home, so neither root is the user's.
class WeightsInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The paths below are built from this folder, so nothing may go on without it.
        ASSERT_TRUE(m_dir.isValid());
        m_savedHome = qEnvironmentVariable("HOME");
        qputenv("HOME", m_dir.filePath("home").toUtf8());
        // The override is shared by the whole process, and TearDown() has to clear it again.
        WeightsInstall::installBaseOverride() = m_dir.filePath("base");
    }
    void TearDown() override
    {
        WeightsInstall::installBaseOverride().reset();
        qputenv("HOME", m_savedHome.toUtf8());
    }

    // These two spell out the expected layout by hand rather than asking WeightsInstall, so a
    // change of layout there makes the tests fail.
    QString installRoot() const { return m_dir.filePath("base/Quietlume/magenta-rt-v2"); }
    QString developerRoot() const { return m_dir.filePath("home/Documents/Magenta/magenta-rt-v2"); }

    QTemporaryDir m_dir;
    QString m_savedHome;
};

TEST(SHA256HasherTest, StreamsAnySizeToTheStandardDigest)
{
    QTemporaryDir dir;
    // Sizes around the 1 MiB read: empty, one byte, exactly one chunk (then an empty
    // read), one chunk plus a byte, and a ragged multi-chunk tail.
    for (const qint64 size : {0LL, 1LL, 1048576LL, 1048577LL, 3LL * 1048576 - 7}) {
        const QByteArray data = randomBytes(size, static_cast<quint32>(size) + 1);
        const QString path = dir.filePath(QString::number(size));
        writeFile(path, data);
        const auto digest = SHA256Hasher::hexDigest(path);
        ASSERT_TRUE(std::holds_alternative<QString>(digest)) << size;
        EXPECT_EQ(std::get<QString>(digest), sha256Of(data)) << size;
    }
    // The file named 0 is the empty one from the loop. Comparing it with a fixed digest gives a
    // check that does not depend on Qt's hash.
    EXPECT_EQ(std::get<QString>(SHA256Hasher::hexDigest(dir.filePath("0"))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SHA256HasherTest, MissingFileIsAnErrorAndMatchesIgnoresCase)
{
    QTemporaryDir dir;
    EXPECT_TRUE(std::holds_alternative<quietlume::SystemError>(SHA256Hasher::hexDigest(dir.filePath("absent"))));
    // A failed read must not pass for an empty digest, or an absent file would match an empty
    // expected value.
    EXPECT_FALSE(SHA256Hasher::matches(dir.filePath("absent"), ""));
    writeFile(dir.filePath("f"), "quietlume");
    EXPECT_TRUE(SHA256Hasher::matches(dir.filePath("f"), sha256Of("quietlume").toUpper()));
}

TEST_F(WeightsInstallTest, FolderLayoutFollowsTheBaseAndTheRootName)
{
    EXPECT_EQ(WeightsInstall::root("magenta-rt-v2"), installRoot());
    EXPECT_EQ(WeightsInstall::developerRoot("magenta-rt-v2"), developerRoot());
    EXPECT_EQ(WeightsInstall::localPath(WeightFile{"models/a/b.mlxfn", 1, ""}, "magenta-rt-v2"),
              installRoot() + "/models/a/b.mlxfn");
}

// The audio engine reads the weights from the data folder only; installing them
// anywhere else when that folder cannot be made would leave them unused. The
// download goes on pointing there, and its writes fail with a clear error.
TEST_F(WeightsInstallTest, ADataFolderThatCannotBeMadeIsStillTheInstallPlace)
{
    // The fixture's override would hide the environment variable this test depends on.
    WeightsInstall::installBaseOverride().reset();
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // With a regular file in the place of a parent folder, creating anything below it fails for
    // every user, which removed permissions would not ensure for root.
    writeFile(m_dir.filePath("blocked"), "a file where a folder should be");
    qputenv("XDG_DATA_HOME", m_dir.filePath("blocked/data").toUtf8());
    const QString root = WeightsInstall::root("magenta-rt-v2");
    const QString resolved = WeightsInstall::resolvedRoot("magenta-rt-v2");
    // Both results are already taken, so the environment can be put back before the checks. An
    // unset variable was read as empty and is unset again, not set to an empty string.
    savedData.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", savedData);
    EXPECT_EQ(root, m_dir.filePath("blocked/data/Quietlume/magenta-rt-v2"));
    EXPECT_EQ(resolved, root);
}

TEST_F(WeightsInstallTest, ResolvedRootPrefersTheInstallRootThenTheDeveloperRoot)
{
    EXPECT_EQ(WeightsInstall::resolvedRoot("magenta-rt-v2"), installRoot()) << "neither has resources";
    // An empty resources folder is enough for the developer root to be chosen.
    QDir().mkpath(developerRoot() + "/resources");
    EXPECT_EQ(WeightsInstall::resolvedRoot("magenta-rt-v2"), developerRoot());
    writeFile(installRoot() + "/resources", "a file counts too");
    // Both roots now have a resources entry, and the install root wins.
    EXPECT_EQ(WeightsInstall::resolvedRoot("magenta-rt-v2"), installRoot());
}

TEST_F(WeightsInstallTest, ValidityNeedsSizeAndDigestWhileCompletenessReadsSizesOnly)
{
    const QByteArray data = randomBytes(4096, 7);
    // The digest is stored in upper case on purpose, so the valid case further down also shows
    // that letter case is ignored.
    const WeightFile file{"resources/musiccoca/spm.model", data.size(), sha256Of(data).toUpper()};
    WeightsManifest manifest{"r", "v", "magenta-rt-v2", {{"base", {data.size(), {file}}}}};
    const QString path = installRoot() + "/" + file.path;

    EXPECT_FALSE(WeightsInstall::fileIsValid(file, "magenta-rt-v2")) << "missing";
    EXPECT_FALSE(WeightsInstall::isComplete(manifest, "base", installRoot()));

    writeFile(path, data.left(100));
    EXPECT_FALSE(WeightsInstall::fileIsValid(file, "magenta-rt-v2")) << "short";
    EXPECT_FALSE(WeightsInstall::isComplete(manifest, "base", installRoot()));

    QByteArray changed = data;
    // Flipping one bit keeps the size at 4096 bytes. Only the digest can notice it, which is why
    // fileIsValid() refuses the file while isComplete() still accepts it.
    changed[2000] = static_cast<char>(changed[2000] ^ 0x01);
    writeFile(path, changed);
    EXPECT_FALSE(WeightsInstall::fileIsValid(file, "magenta-rt-v2")) << "one byte changed";
    EXPECT_TRUE(WeightsInstall::isComplete(manifest, "base", installRoot()));

    writeFile(path, data);
    EXPECT_TRUE(WeightsInstall::fileIsValid(file, "magenta-rt-v2")) << "upper-case digest";
    EXPECT_TRUE(WeightsInstall::isComplete(manifest, "base", installRoot()));
    // The manifest has no tier of this name; an unknown tier is incomplete rather than an error.
    EXPECT_FALSE(WeightsInstall::isComplete(manifest, "small", installRoot()));

    // With no files to check, a plain loop over them would find nothing wrong, so the empty list
    // needs its own answer.
    manifest.tiers["base"].files.clear();
    EXPECT_FALSE(WeightsInstall::isComplete(manifest, "base", installRoot())) << "empty tier";
}

TEST_F(WeightsInstallTest, ValidityNeverLooksAtTheDeveloperRoot)
{
    const QByteArray data = "weights";
    const WeightFile file{"resources/musiccoca/spm.model", data.size(), sha256Of(data)};
    writeFile(developerRoot() + "/" + file.path, data);
    // Confirms that the file lies in the root currently in use, so the refusal below can only come
    // from fileIsValid() looking in the install root alone.
    EXPECT_EQ(WeightsInstall::resolvedRoot("magenta-rt-v2"), developerRoot());
    EXPECT_FALSE(WeightsInstall::fileIsValid(file, "magenta-rt-v2"));
}

TEST_F(WeightsInstallTest, ByteSizeOfAMissingItemIsNothing)
{
    EXPECT_FALSE(WeightsInstall::byteSize(installRoot() + "/absent"));
    writeFile(installRoot() + "/f", "12345");
    // The size comes back as an optional, so a missing item stays distinct from a file of zero
    // bytes.
    EXPECT_EQ(WeightsInstall::byteSize(installRoot() + "/f"), 5);
    EXPECT_TRUE(WeightsInstall::byteSize(installRoot()).has_value()) << "a folder has its own size";
}

}  // namespace
