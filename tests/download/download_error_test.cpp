/*
 * Pins down how DownloadError words its messages and log details, prints sizes, spots a full disk,
 * sorts write failures and compares values. The wording checks are driven by a table: each row
 * carries a ready-made error with its expected texts, and one parameterised test body checks them
 * all. The out-of-space and write-failure tests share a helper that buries a system error under a
 * chosen number of wrappers. Texts are compared character for character, so rewording a message
 * means editing its row too.
 */
#include "quietlume/download/download_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

using quietlume::DownloadError;
using quietlume::SystemError;

namespace {

// A row's logDetail separates "no detail at all" from an empty one: nullptr demands an absent
// optional, while "" would demand a present, empty string.
struct MessageCase {
    const char *name;
    DownloadError error;
    const char *message;
    const char *logDetail;  // nullptr: none
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as MessageCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const MessageCase &row, std::ostream *out) { *out << row.name; }

class DownloadErrorTexts : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DownloadErrorTexts, AreWordForWord)
{
    const MessageCase &c = GetParam();
    EXPECT_EQ(c.error.message().toStdString(), c.message);
    const auto detail = c.error.logDetail();
    if (c.logDetail) {
        // ASSERT rather than EXPECT, because the next line dereferences the optional and must not
        // run when it is empty.
        ASSERT_TRUE(detail.has_value());
        EXPECT_EQ(detail->toStdString(), c.logDetail);
    } else {
        EXPECT_FALSE(detail.has_value());
    }
}

// The sizes in the rows are binary: 1610612736 / 1024^3 gives 1.5 GB and 536870912 / 1024^2 gives
// 512 MB. The network row expects two full stops, since the inner text is inserted unchanged and
// the sentence adds its own. Row names become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    EveryCase, DownloadErrorTexts,
    ::testing::Values(MessageCase{"unknownTier", DownloadError::unknownTier("medium"),
                                  "No model is available for this computer (tier \"medium\"). Please reinstall "
                                  "Quietlume.",
                                  nullptr},
                      MessageCase{"insufficientDiskSpace", DownloadError::insufficientDiskSpace(1610612736, 536870912),
                                  "Not enough free disk space. Quietlume needs about 1.5 GB free but only 512 MB "
                                  "is available. Free up some space and try again.",
                                  nullptr},
                      MessageCase{"diskFullDuringDownload", DownloadError::diskFullDuringDownload(0),
                                  "Your disk filled up during the download. Free up about 0 MB and try again.",
                                  nullptr},
                      MessageCase{"writeFailed", DownloadError::writeFailed("models/a.mlxfn"),
                                  "The download couldn't be saved to your computer. Check that Quietlume can "
                                  "write to your disk, then try again.",
                                  "write failed for models/a.mlxfn"},
                      MessageCase{"checksumMismatch", DownloadError::checksumMismatch("models/a.mlxfn"),
                                  "Part of the download was corrupted. It will be re-downloaded.",
                                  "checksum mismatch for models/a.mlxfn"},
                      MessageCase{"httpError", DownloadError::httpError("resources/spm.model", 503),
                                  "The download server returned an error (503). Please try again in a moment.",
                                  "HTTP 503 for resources/spm.model"},
                      MessageCase{"networkKeepsTheTextsFullStop", DownloadError::network("Timeout was reached."),
                                  "A network problem interrupted the download: Timeout was reached.. Check your "
                                  "connection and try again.",
                                  nullptr},
                      MessageCase{"manifestMissing", DownloadError::manifestMissing(),
                                  "The bundled model manifest is missing. Please reinstall Quietlume.", nullptr},
                      MessageCase{"cancelled", DownloadError::cancelled(), "The download was cancelled.", nullptr}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(DownloadErrorHumanSize, SwitchesToGigabytesAt1024Mebibytes)
{
    // The unit is picked from the byte count, not from the rounded figure: 1073741823 is one byte
    // short of 1024^3, so it stays in megabytes and rounds up to "1024 MB", while one more byte
    // gives "1.0 GB". Negative sizes print as zero.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 MB"},
        {-5, "0 MB"},
        {536870912, "512 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {1610612736, "1.5 GB"},
    };
    for (const auto &[bytes, text] : cases) EXPECT_EQ(DownloadError::humanSize(bytes).toStdString(), text) << bytes;
}

// Nests the error under the given number of neutral wrappers, innermost first; zero returns it
// unchanged. The wrappers use domain Other and code 1, so only the buried error can make a check
// succeed.
SystemError wrapped(SystemError inner, int times)
{
    for (int i = 0; i < times; ++i) {
        SystemError outer{SystemError::Domain::Other, 1, "wrapper", nullptr};
        // Stores a copy of the current chain, so reassigning inner on the next line cannot make
        // the wrapper point at itself.
        outer.underlying = std::make_shared<const SystemError>(inner);
        inner = outer;
    }
    return inner;
}

TEST(DownloadErrorOutOfSpace, LooksThroughAtMostThreeWrappers)
{
    const SystemError full = SystemError::posix(ENOSPC);
    // Depth 0 is the bare error, so up to four linked errors are examined; the fifth, reached at
    // depth 4 below, is out of range.
    for (int depth = 0; depth <= 3; ++depth) EXPECT_TRUE(DownloadError::isOutOfSpace(wrapped(full, depth))) << depth;
    EXPECT_FALSE(DownloadError::isOutOfSpace(wrapped(full, 4)));
    // An exhausted user quota counts as a full disk, whereas a general I/O error does not.
    EXPECT_TRUE(DownloadError::isOutOfSpace(SystemError::posix(EDQUOT)));
    EXPECT_FALSE(DownloadError::isOutOfSpace(SystemError::posix(EIO)));
    // The number alone is not enough: libcurl's 28 is a timeout, not a full disk.
    EXPECT_FALSE(DownloadError::isOutOfSpace(SystemError{SystemError::Domain::Curl, ENOSPC, "", {}}));
}

TEST(DownloadErrorClassifyWrite, FullDiskReportsWhatIsLeftAndOtherFailuresThePath)
{
    // A negative amount of free space is clamped to 0 before it is stored in the error.
    EXPECT_EQ(DownloadError::classifyWrite(SystemError::posix(ENOSPC), "a", -7),
              DownloadError::diskFullDuringDownload(0));
    EXPECT_EQ(DownloadError::classifyWrite(wrapped(SystemError::posix(ENOSPC), 2), "a", 4096),
              DownloadError::diskFullDuringDownload(4096));
    // When the cause is not lack of space, the path is kept and the 4096 free bytes play no part
    // in the result.
    EXPECT_EQ(DownloadError::classifyWrite(SystemError::posix(EACCES), "models/x", 4096),
              DownloadError::writeFailed("models/x"));
}

TEST(DownloadErrorEquality, ComparesCaseAndEveryValue)
{
    EXPECT_NE(DownloadError::manifestMissing(), DownloadError::cancelled());
    // Each unequal pair differs in a single value, here the path and next the second size, so an
    // equality that skipped that field would fail.
    EXPECT_NE(DownloadError::httpError("a", 503), DownloadError::httpError("b", 503));
    EXPECT_NE(DownloadError::insufficientDiskSpace(1, 2), DownloadError::insufficientDiskSpace(1, 3));
    EXPECT_EQ(DownloadError::httpError("a", 503), DownloadError::httpError("a", 503));
}

}  // namespace
