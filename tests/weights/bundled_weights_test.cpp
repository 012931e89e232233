// The first run with no network: the bundled manifest describes the demo hub the
// build laid out, and the download module fetches, verifies and installs a tier
// from that file:// hub, resuming a cut file as it would over HTTP.

#include "bundled_weights.h"

#include "quietlume/download/model_download_coordinator.h"
#include "quietlume/download/part_fetch.h"
#include "quietlume/download/weights_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

const QString kHub = QStringLiteral(QL_DEMO_HUB_DIR);

// Builds the path of a file on disk as repo/resolve/revision/path below the hub folder. It is a
// plain path, without the percent-encoding that downloadUrl applies.
QString hubPath(const WeightsManifest &manifest, const WeightFile &file)
{
    return kHub + QLatin1Char('/') + manifest.repo + QStringLiteral("/resolve/") + manifest.revision +
           QLatin1Char('/') + file.path;
}

// ASSERT macros cannot be used in a function that returns a value, so a failed load is recorded
// and an empty manifest returned. The callers' checks for a tier then stop the test.
WeightsManifest bundledManifest()
{
    const ManifestLoad load = loadBundledManifest();
    EXPECT_TRUE(load.ok()) << load.error.toStdString();
    return load.manifest.value_or(WeightsManifest{});
}

TEST(BundledManifest, DescribesEveryFileTheDemoHubServes)
{
    const WeightsManifest manifest = bundledManifest();
    EXPECT_TRUE(manifest.unsafePathProblem().isEmpty());
    for (const char *name : {"small", "base"}) {
        SCOPED_TRACE(name);
        const auto tier = manifest.tier(QString::fromLatin1(name));
        ASSERT_TRUE(tier);
        // Both %1 marks take the tier name, so "small" gives models/mrt2_small/mrt2_small.mlxfn.
        const QString graph = QStringLiteral("models/mrt2_%1/mrt2_%1.mlxfn").arg(QLatin1String(name));
        EXPECT_TRUE(
            std::any_of(tier->files.begin(), tier->files.end(), [&](const WeightFile &f) { return f.path == graph; }));
        qint64 total = 0;
        for (const WeightFile &file : tier->files) {
            QFile served(hubPath(manifest, file));
            ASSERT_TRUE(served.open(QIODevice::ReadOnly)) << served.fileName().toStdString();
            EXPECT_EQ(served.size(), file.bytes) << file.path.toStdString();
            // toHex writes lower-case digits and the comparison is exact, so the manifest must
            // list its hashes in lower case.
            EXPECT_EQ(QCryptographicHash::hash(served.readAll(), QCryptographicHash::Sha256).toHex(),
                      file.sha256.toLatin1())
                << file.path.toStdString();
            total += file.bytes;
        }
        EXPECT_EQ(tier->totalBytes, total);
    }
}

// Gives each test a fresh install folder and the bundled manifest, so a test cannot find files
// that another one installed.
class DemoHubDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The override is shared state outside the fixture. TearDown clears it so that later tests
        // do not install into a deleted folder.
        WeightsInstall::installBaseOverride() = m_dir.path();
        m_manifest = bundledManifest();
    }
    void TearDown() override { WeightsInstall::installBaseOverride().reset(); }

    std::optional<DownloadError> download(const QString &tier)
    {
        HubSession session;
        session.baseUrl = QUrl::fromLocalFile(kHub);
        ModelDownloadCoordinator coordinator(m_manifest, session);
        // Runs the event loop until the coroutine ends, so the coordinator and session outlive the
        // download. An empty result means success.
        return QCoro::waitFor(coordinator.download(tier));
    }

    QTemporaryDir m_dir;
    WeightsManifest m_manifest;
};

TEST_F(DemoHubDownload, InstallsAndVerifiesATierFromTheFileHub)
{
    EXPECT_EQ(download(QStringLiteral("small")), std::nullopt);
    const auto tier = m_manifest.tier(QStringLiteral("small"));
    ASSERT_TRUE(tier);
    for (const WeightFile &file : tier->files)
        EXPECT_TRUE(WeightsInstall::fileIsValid(file, m_manifest.installRootName)) << file.path.toStdString();
}

TEST_F(DemoHubDownload, ResumesACutFileByReadingOnlyTheRest)
{
    const auto tier = m_manifest.tier(QStringLiteral("base"));
    ASSERT_TRUE(tier);
    // Any file could be cut; the largest gives both halves the most content. The size check below
    // keeps both halves non-empty.
    const WeightFile largest =
        *std::max_element(tier->files.begin(), tier->files.end(),
                          [](const WeightFile &a, const WeightFile &b) { return a.bytes < b.bytes; });
    ASSERT_GT(largest.bytes, 2);
    QFile source(hubPath(m_manifest, largest));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // Integer division rounds down: of 7 bytes, 3 are kept and 4 remain to be fetched.
    const qint64 kept = largest.bytes / 2;
    PartFetchRequest request;
    request.file = largest;
    request.session.baseUrl = QUrl::fromLocalFile(kHub);
    request.url = request.session.downloadUrl(m_manifest, largest).value_or(QString());
    request.partPath = m_dir.filePath(QStringLiteral("graph.part"));
    QFile cut(request.partPath);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(source.read(kept));
    // Closing flushes the first half, so the fetch sees the full kept length on disk when it
    // decides where to resume.
    cut.close();

    qint64 onDisk = 0;
    qint64 transferred = 0;
    // The callback receives increments, not running totals, so they are added up by source. The
    // two sums show that the kept half was counted from disk and only the rest was transferred.
    const auto failure = fetchToPart(request, [&](qint64 bytes, ProgressSource from) {
        (from == ProgressSource::AlreadyOnDisk ? onDisk : transferred) += bytes;
    });
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(onDisk, kept);
    EXPECT_EQ(transferred, largest.bytes - kept);
    // Writing the first half moved the read position, so it must go back to the start for the full
    // comparison.
    source.seek(0);
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    // Compares inside EXPECT_TRUE so that a mismatch does not print both files' contents.
    EXPECT_TRUE(cut.readAll() == source.readAll()) << "the part holds the whole file, in order";
}

TEST(DemoHubAddress, AFileHubIsOnlyReadFromAFolder)
{
    const WeightsManifest manifest{"quietlume/demo-weights", "main", "magenta-rt-v2", {}};
    const WeightFile file{"models/a b.mlxfn", 1, ""};
    struct Row {
        const char *name;
        QUrl base;
        std::optional<QString> url;
    };
    // A trailing slash on the base must not double the separator, and the space in the file name
    // becomes %20. A file URL without a folder and a scheme such as ftp give no address at all.
    const Row rows[] = {
        {"folder", QUrl::fromLocalFile("/opt/ql/hub"),
         "file:///opt/ql/hub/quietlume/demo-weights/resolve/main/models/a%20b.mlxfn"},
        {"folderWithSlash", QUrl("file:///opt/ql/hub/"),
         "file:///opt/ql/hub/quietlume/demo-weights/resolve/main/models/a%20b.mlxfn"},
        {"noFolder", QUrl("file:"), std::nullopt},
        {"otherScheme", QUrl("ftp://example.org/hub"), std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HubSession session;
        session.baseUrl = row.base;
        EXPECT_EQ(session.downloadUrl(manifest, file), row.url);
    }
}

}  // namespace
}  // namespace quietlume
