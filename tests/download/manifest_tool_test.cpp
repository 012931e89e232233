/*
 * Tests the manifest builder twice over: directly through buildManifest() and
 * parseTierSelection(), and as a command run in a child process. The fixture writes a small
 * weights tree and remembers each file's bytes, from which the expected sizes and digests are
 * computed. The command's output is then read back with WeightsManifest::load(), so writer and
 * reader are checked against each other.
 */
#include "manifest_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using quietlume::WeightFile;
using quietlume::WeightsManifest;
using quietlume::tools::buildManifest;
using quietlume::tools::parseTierSelection;

namespace {

// Each test gets a fresh weights tree with two shared resource files and one graph for each of the
// two tiers.
class ManifestTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        put("resources/musiccoca/spm.model", "tokenizer");
        put("resources/musiccoca/text_encoder.tflite", QByteArray(3000, 'e'));
        put("models/mrt2_base/mrt2_base.mlxfn", "base graph");
        put("models/mrt2_small/mrt2_small.mlxfn", "small graph");
    }

    // Keys the remembered bytes by the path below the weights folder, the same form a manifest
    // entry uses. The parent folders must be made first, because QFile does not create them.
    void put(const QString &path, const QByteArray &data)
    {
        const QString full = m_dir.filePath("weights/" + path);
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        m_contents[path] = data;
    }

    // The path must have gone through put() before, since at() throws for an unknown key.
    WeightFile expected(const QString &path) const
    {
        const QByteArray &data = m_contents.at(path);
        return WeightFile{path, data.size(),
                          QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())};
    }

    QTemporaryDir m_dir;
    std::map<QString, QByteArray> m_contents;
};

TEST_F(ManifestTool, DescribesEveryFileOfEachTierWithItsSizeAndDigest)
{
    // One selection ends in a slash and the other does not; both must pick the same resource
    // files.
    const auto built = buildManifest(m_dir.filePath("weights"), "tovik/mrt2", "main", "magenta-rt-v2",
                                     {*parseTierSelection("base=resources/,models/mrt2_base"),
                                      *parseTierSelection("small=resources,models/mrt2_small")});
    ASSERT_TRUE(built.manifest) << built.error.toStdString();
    const auto base = built.manifest->tier("base");
    ASSERT_TRUE(base);
    // Files come out sorted by path, not in selection order: the models entry is first although
    // resources/ was selected first.
    EXPECT_EQ(base->files, (std::vector<WeightFile>{expected("models/mrt2_base/mrt2_base.mlxfn"),
                                                    expected("resources/musiccoca/spm.model"),
                                                    expected("resources/musiccoca/text_encoder.tflite")}));
    // The tier total is the sum of its file sizes: 10 for the base graph, 9 for the tokenizer and
    // 3000 for the encoder, so 3019.
    EXPECT_EQ(base->totalBytes, 10 + 9 + 3000);
    EXPECT_EQ(built.manifest->tier("small")->files.front(), expected("models/mrt2_small/mrt2_small.mlxfn"));
}

TEST_F(ManifestTool, RefusesSelectionsThatMatchNothingAndMalformedTiers)
{
    // The resources part does match files, yet a single part without a match must fail the whole
    // build.
    const auto built = buildManifest(m_dir.filePath("weights"), "r", "v", "magenta-rt-v2",
                                     {*parseTierSelection("base=resources,models/mrt2_large")});
    EXPECT_FALSE(built.manifest);
    EXPECT_TRUE(built.error.contains("models/mrt2_large"));
    EXPECT_FALSE(parseTierSelection("base"));
    EXPECT_FALSE(parseTierSelection("=resources"));
    EXPECT_FALSE(parseTierSelection("base=,"));
}

TEST_F(ManifestTool, CommandWritesAManifestTheApplicationLoads)
{
    const QString output = m_dir.filePath("weights-manifest.json");
    QProcess tool;
    // A folder given relative to the working directory, as people type it.
    tool.setWorkingDirectory(m_dir.path());
    tool.start(QStringLiteral(QL_MANIFEST_TOOL),
               {"--folder", "./weights/", "--repo", "tovik/mrt2", "--revision", "r1", "--tier",
                "base=resources,models/mrt2_base", "--tier", "small=resources,models/mrt2_small", "--output", output});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    const auto loaded = WeightsManifest::load(output);
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    EXPECT_EQ(loaded.manifest->revision, "r1");
    // No root name is passed on the command line, so this value comes from the tool itself.
    EXPECT_EQ(loaded.manifest->installRootName, "magenta-rt-v2");
    // Two shared resources plus the small graph.
    EXPECT_EQ(loaded.manifest->tier("small")->files.size(), 3u);

    tool.start(QStringLiteral(QL_MANIFEST_TOOL), {"--folder", m_dir.filePath("weights")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 2) << "missing options are refused";
}

}  // namespace
