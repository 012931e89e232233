/*
 * Checks the about texts: the version line built from an optional property map, the licence text
 * read from disk, the credit sentence for the model, and the cutting of a long text into pieces.
 * The version cases are a table run through one parameterised test. The licence file test rewrites
 * a single temporary file, so its steps depend on their order.
 */
#include "about_texts.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

struct VersionCase {
    const char *name;
    // nullopt means there is no record at all, an empty map a record without entries; both must
    // read "0 (0)".
    std::optional<QVariantMap> info;
    const char *version;
};

class AboutVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(AboutVersion, ReadsBothEntriesAsStringsOnly)
{
    EXPECT_EQ(about::versionString(GetParam().info), QString::fromLatin1(GetParam().version));
}

// Each part falls back to 0 on its own: in notAString the version is the double 1.4 and reads as
// 0, while the string "7" is kept, giving "0 (7)".
INSTANTIATE_TEST_SUITE_P(
    Entries, AboutVersion,
    testing::Values(VersionCase{"both", QVariantMap{{"shortVersion", "1.4"}, {"build", "212"}}, "1.4 (212)"},
                    VersionCase{"noBuild", QVariantMap{{"shortVersion", "1.4"}}, "1.4 (0)"},
                    VersionCase{"neither", QVariantMap{}, "0 (0)"}, VersionCase{"noRecord", std::nullopt, "0 (0)"},
                    VersionCase{"notAString", QVariantMap{{"shortVersion", 1.4}, {"build", "7"}}, "0 (7)"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AboutLicences, ReadsTheFileAsItIsNow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("THIRD-PARTY-LICENSES");
    // Nothing has been written at the path yet, so this is the missing-file case.
    EXPECT_EQ(about::licenseText(path), about::missingLicensesLine());
    EXPECT_TRUE(about::missingLicensesLine().contains("app/studio/licenses"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(about::licenseText(path), "") << "an empty file is shown empty, not as missing";

    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("libfoo \xC2\xA9 2024\n");
    file.close();
    EXPECT_EQ(about::licenseText(path), QString::fromUtf8("libfoo \u00A9 2024\n"));

    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 0xFF and 0xFE cannot occur in UTF-8, so the whole text is refused rather than shown with
    // replacement characters.
    file.write("bad \xFF\xFE bytes");
    file.close();
    EXPECT_EQ(about::licenseText(path), about::missingLicensesLine()) << "text that is not UTF-8";
}

TEST(AboutCredit, NamesTheModelAndItsLicence)
{
    const QString credit = about::modelCredit();
    EXPECT_TRUE(
        credit.startsWith("Music generation is powered on-device by the Magenta RealTime 2 model by "
                          "Google DeepMind (huggingface.co/google/magenta-realtime-2), "));
    EXPECT_TRUE(credit.endsWith("Quietlume is not affiliated with, or endorsed by, Google."));
    EXPECT_TRUE(credit.contains("CC BY 4.0"));
}

}  // namespace
}  // namespace quietlume

namespace quietlume {
namespace {

TEST(AboutLicences, PiecesJoinBackIntoTheWholeText)
{
    for (const QString &text : {QString(), QString("one line"), QString("a\nb\nc\n"), QString("a\nb\nc\nd")}) {
        const QStringList pieces = about::chunks(text, 2);
        EXPECT_EQ(pieces.join(QString()), text);
        for (const QString &piece : pieces) EXPECT_LE(piece.count(u'\n'), 2);
    }
    // The cut falls after the second line break, which stays with the first piece; without that
    // the pieces would not join back.
    EXPECT_EQ(about::chunks("a\nb\nc\n", 2), QStringList({"a\nb\n", "c\n"}));
}

}  // namespace
}  // namespace quietlume
