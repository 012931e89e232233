/*
 * Tests how a weights manifest is decoded, written back and loaded from disk. A valid document is
 * checked field by field and sent through toData() and fromData() again. A table of defective
 * documents then runs through one parameterised test, which expects each to be refused as a whole
 * with an error text. The last test separates a file that is not there, which yields a download
 * error, from one that can be read.
 */
#include "quietlume/download/weights_manifest.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using quietlume::WeightsManifest;

namespace {

// The totals agree with the files listed: 10 + 20 = 30 for base and 10 for small. The comment and
// note keys are there to show that unknown keys do no harm, at the top level and inside a file
// entry.
const char *const kValid = R"({
  "repo": "tovik/mrt2", "revision": "main", "installRootName": "magenta-rt-v2",
  "comment": "extra keys are ignored",
  "tiers": {
    "base":  {"totalBytes": 30, "files": [
      {"path": "resources/musiccoca/spm.model", "bytes": 10, "sha256": "ab", "note": 1},
      {"path": "models/mrt2_base/mrt2_base.mlxfn", "bytes": 20, "sha256": "CD"}]},
    "small": {"totalBytes": 10, "files": [
      {"path": "resources/musiccoca/spm.model", "bytes": 10, "sha256": "ab"}]}
  }
})";

TEST(WeightsManifestDecode, ReadsEveryFieldAndRoundTrips)
{
    const auto loaded = WeightsManifest::fromData(kValid);
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    const WeightsManifest &m = *loaded.manifest;
    EXPECT_EQ(m.repo, "tovik/mrt2");
    EXPECT_EQ(m.revision, "main");
    EXPECT_EQ(m.installRootName, "magenta-rt-v2");
    ASSERT_TRUE(m.tier("base"));
    EXPECT_EQ(m.tier("base")->totalBytes, 30);
    ASSERT_EQ(m.tier("base")->files.size(), 2u);
    // The upper-case digest is kept as written; decoding does not change its case.
    EXPECT_EQ(m.tier("base")->files[1], (quietlume::WeightFile{"models/mrt2_base/mrt2_base.mlxfn", 20, "CD"}));
    EXPECT_FALSE(m.tier("Base")) << "tier names are matched exactly";
    EXPECT_FALSE(m.tier("medium"));

    // The manifests are compared as values, not as text, because the ignored keys are not fields
    // that could be written back.
    const auto again = WeightsManifest::fromData(m.toData());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again.manifest, m);
}

TEST(WeightsManifestDecode, DigestCaseMakesManifestsDifferent)
{
    WeightsManifest a = *WeightsManifest::fromData(kValid).manifest;
    WeightsManifest b = a;
    b.tiers["base"].files[0].sha256 = "AB";
    // Equality compares digests as plain text, unlike SHA256Hasher::matches(), which ignores case.
    EXPECT_NE(a, b);
}

// A tiers object without entries is valid; asking for a tier then gives nothing.
TEST(WeightsManifestDecode, EmptyTiersLoad)
{
    const auto loaded =
        WeightsManifest::fromData(R"({"repo":"r","revision":"v","installRootName":"magenta-rt-v2","tiers":{}})");
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded.manifest->tier("base"));
}

// Holds bare pointers, so the rows must be built from string literals, which live as long as the
// program.
struct BadCase {
    const char *name;
    const char *json;
};

// GoogleTest finds this by argument type, so it must stay in the same namespace as BadCase.
// Failures then show the row's name instead of raw bytes.
void PrintTo(const BadCase &row, std::ostream *out) { *out << row.name; }

class WeightsManifestRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(WeightsManifestRefuses, TheWholeDocument)
{
    const auto loaded = WeightsManifest::fromData(GetParam().json);
    EXPECT_FALSE(loaded.ok());
    EXPECT_FALSE(loaded.error.isEmpty());
    EXPECT_FALSE(loaded.downloadError) << "only a missing resource is a download error";
}

// Both macros join adjacent string literals at compile time, so their arguments must be literals
// too. They supply valid surroundings, which leaves the part passed in as the only defect.
#define QL_MANIFEST(tiers) R"({"repo":"r","revision":"v","installRootName":"magenta-rt-v2","tiers":)" tiers "}"
// Wraps one file entry in a base tier: an entry E becomes {"base":{"totalBytes":1,"files":[E]}}
// inside the valid outer document.
#define QL_ONE_FILE(file) QL_MANIFEST(R"({"base":{"totalBytes":1,"files":[)" file "]}})")

// Each row breaks one rule. In oneTierWithoutTotalBytes the base tier is sound, yet the bad small
// tier must sink the document. The number in bytesBeyond64Bits is 2^63, one more than a signed
// 64-bit integer can hold. The lambda turns row names into test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Defects, WeightsManifestRefuses,
    ::testing::Values(
        BadCase{"notJson", "{"}, BadCase{"topLevelArray", "[]"},
        BadCase{"missingRepo", R"({"revision":"v","installRootName":"m","tiers":{}})"},
        BadCase{"tiersNotObject", QL_MANIFEST("[]")},
        BadCase{"oneTierWithoutTotalBytes",
                QL_MANIFEST(R"({"base":{"totalBytes":0,"files":[]},"small":{"files":[]}})")},
        BadCase{"filesNotArray", QL_MANIFEST(R"({"base":{"totalBytes":0,"files":{}}})")},
        BadCase{"bytesAsString", QL_ONE_FILE(R"({"path":"a","bytes":"123","sha256":"x"})")},
        BadCase{"bytesAsFraction", QL_ONE_FILE(R"({"path":"a","bytes":1.5,"sha256":"x"})")},
        BadCase{"bytesBeyond64Bits", QL_ONE_FILE(R"({"path":"a","bytes":9223372036854775808,"sha256":"x"})")},
        BadCase{"missingDigest", QL_ONE_FILE(R"({"path":"a","bytes":1})")},
        BadCase{"digestNotString", QL_ONE_FILE(R"({"path":"a","bytes":1,"sha256":7})")},
        // Paths that would write outside the install folder.
        BadCase{"absolutePath", QL_ONE_FILE(R"({"path":"/etc/profile","bytes":1,"sha256":"x"})")},
        BadCase{"parentPath", QL_ONE_FILE(R"({"path":"../../.profile","bytes":1,"sha256":"x"})")},
        BadCase{"innerParent", QL_ONE_FILE(R"({"path":"models/../../x","bytes":1,"sha256":"x"})")},
        BadCase{"emptyPart", QL_ONE_FILE(R"({"path":"models//x","bytes":1,"sha256":"x"})")},
        BadCase{"emptyPath", QL_ONE_FILE(R"({"path":"","bytes":1,"sha256":"x"})")},
        BadCase{"rootNameParent", R"({"repo":"r","revision":"v","installRootName":"..","tiers":{}})"},
        BadCase{"rootNameNested", R"({"repo":"r","revision":"v","installRootName":"../elsewhere","tiers":{}})"},
        BadCase{"rootNameEmpty", R"({"repo":"r","revision":"v","installRootName":"","tiers":{}})"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(WeightsManifestLoad, MissingResourceIsTheManifestMissingError)
{
    QTemporaryDir dir;
    const auto missing = WeightsManifest::load(dir.filePath("weights-manifest.json"));
    EXPECT_FALSE(missing.ok());
    ASSERT_TRUE(missing.downloadError);
    // Callers can tell this case apart by its value, while the defects above leave downloadError
    // empty.
    EXPECT_EQ(*missing.downloadError, quietlume::DownloadError::manifestMissing());

    QFile file(dir.filePath("weights-manifest.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kValid);
    // Closing flushes the data, so load() sees the whole document.
    file.close();
    const auto present = WeightsManifest::load(file.fileName());
    EXPECT_TRUE(present.ok()) << present.error.toStdString();
}

}  // namespace
