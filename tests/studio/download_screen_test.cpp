/*
 * Pins the wording and the layout choices of the download screen without opening a window. Byte
 * counts and rates go straight through the text functions. A DownloadReading, a plain snapshot of
 * the phase, byte counts, rate and tier, goes through DownloadScreenState::of, which turns it into
 * the status line, bar, row and progress texts. The tests share no mutable state, so their order
 * does not matter.
 */
#include "download_screen_state.h"
#include "download_texts.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

struct BytesCase {
    const char *name;
    qint64 bytes;
    const char *text;
};

class DownloadBytes : public testing::TestWithParam<BytesCase> {};

// The unit follows from the raw byte count, in steps of 1024. 1073741823 is one byte short of
// 2^30, so it stays in megabytes and rounds to "1024 MB" instead of turning into "1.00 GB".
TEST_P(DownloadBytes, ChoosesTheUnitBeforeRounding)
{
    EXPECT_EQ(download_texts::formatted(GetParam().bytes), QString::fromLatin1(GetParam().text));
}

// Megabytes are rounded to whole numbers, gigabytes to two decimals. 524287 is one byte under half
// of 1048576 and rounds down to 0; 1048575 rounds up to 1.
INSTANTIATE_TEST_SUITE_P(Edges, DownloadBytes,
                         testing::Values(BytesCase{"zero", 0, "0 MB"}, BytesCase{"underHalfAMegabyte", 524287, "0 MB"},
                                         BytesCase{"justUnderOneMegabyte", 1048575, "1 MB"},
                                         BytesCase{"fiveHundredMegabytes", 524288000, "500 MB"},
                                         BytesCase{"justUnderOneGigabyte", 1073741823, "1024 MB"},
                                         BytesCase{"oneGigabyte", 1073741824, "1.00 GB"},
                                         BytesCase{"threeGigabytes", 3221225472, "3.00 GB"}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(DownloadRate, IsEmptyWhenNothingFlows)
{
    // Zero and negative rates give no text at all, so a stalled transfer never reads "0 MB/s".
    EXPECT_EQ(download_texts::rate(0), "");
    EXPECT_EQ(download_texts::rate(-5), "");
    // Rates use the same units and decimals as sizes: 12.9 MB rounds to 13, while 1.25 GB keeps
    // two places.
    EXPECT_EQ(download_texts::rate(12.9 * 1048576), "13 MB/s");
    EXPECT_EQ(download_texts::rate(1.25 * 1073741824), "1.25 GB/s");
    // 1e300 is far beyond qint64, and converting such a double to an integer is undefined in C++.
    // Only the presence of some text is checked, not its wording.
    EXPECT_FALSE(download_texts::rate(1e300).isEmpty()) << "a silly rate must not overflow";
}

TEST(DownloadConsent, NamesTheSizeOfTheModelAndWhereItComesFrom)
{
    using download_texts::WeightsSource;
    // The source changes the clause on where the file comes from, and the demo weights also lose
    // the Wi-Fi advice because they are copied, not fetched. A size of 0 still gives a whole
    // sentence. 3670016 bytes are 3.5 MB, shown as 4 MB.
    const struct {
        const char *name;
        qint64 bytes;
        WeightsSource source;
        const char *text;
    } rows[] = {
        {"the model hub", 3221225472, WeightsSource::ModelHub,
         "Quietlume generates music entirely on your computer. To do that, it downloads its music model once: a "
         "3.00 GB file, fetched from Hugging Face. Wi-Fi recommended. After this, the music is made right here."},
        {"no such tier", 0, WeightsSource::ModelHub,
         "Quietlume generates music entirely on your computer. To do that, it downloads its music model once: a "
         "0 MB file, fetched from Hugging Face. Wi-Fi recommended. After this, the music is made right here."},
        {"the demo weights", 3670016, WeightsSource::DemoWeights,
         "Quietlume generates music entirely on your computer. To do that, it downloads its music model once: a "
         "4 MB file, copied from the demo weights that came with this program: a small stand-in model that shows "
         "the app working, not the music model. After this, the music is made right here."},
    };
    for (const auto &row : rows)
        EXPECT_EQ(download_texts::consentCopy(row.bytes, row.source), QString::fromUtf8(row.text)) << row.name;
}

using Phase = DownloadReading::Phase;
using Bar = DownloadScreenState::Bar;
using Row = DownloadScreenState::Row;

struct PhaseCase {
    const char *name;
    DownloadReading reading;
    // Read as UTF-8, since several lines end in an ellipsis character outside ASCII.
    const char *status;
    Bar bar;
    Row row;
};

class DownloadPhases : public testing::TestWithParam<PhaseCase> {};

TEST_P(DownloadPhases, ShowOneLineBarAndRowEach)
{
    const PhaseCase &c = GetParam();
    const DownloadScreenState state = DownloadScreenState::of(c.reading);
    EXPECT_EQ(state.statusLine, QString::fromUtf8(c.status));
    EXPECT_EQ(state.bar, c.bar);
    EXPECT_EQ(state.row, c.row);
    // The failure flag and the headline depend on the phase alone: the flag is set just for
    // Failed, and the headline changes just for Finished.
    EXPECT_EQ(state.statusIsFailure, c.reading.phase == Phase::Failed);
    EXPECT_EQ(state.headLine, c.reading.phase == Phase::Finished ? "Everything runs on this computer from here"
                                                                 : "Setting up on-device music for your computer");
}

// 2.35 * 2^30 is 2523293286.4, so this whole number lies a hair below and still rounds to 2.35.
const qint64 kTotal = 2523293286;  // 2.35 GB

// The readings are filled by position: phase, failure message, bytes done, bytes in total, bytes
// per second, waiting to reconnect, tier. The tier is compared exactly, so "Base" gets the compact
// wording. Verifying keeps the fraction bar but drops the progress row, and Failed drops the bar
// although 7 of 10 bytes are there.
INSTANTIATE_TEST_SUITE_P(
    Phases, DownloadPhases,
    testing::Values(PhaseCase{"idleLooksLikePreparing",
                              {Phase::Idle, {}, 0, 0, 0, false, "base"},
                              "Preparing your download…",
                              Bar::Indeterminate,
                              Row::None},
                    PhaseCase{"preparing",
                              {Phase::Preparing, {}, 0, 0, 0, false, "base"},
                              "Preparing your download…",
                              Bar::Indeterminate,
                              Row::None},
                    PhaseCase{"downloadingFull",
                              {Phase::Downloading, {}, 0, kTotal, 0, false, "base"},
                              "Downloading the full sound model. 2.35 GB once, then never again.",
                              Bar::Fraction,
                              Row::Progress},
                    PhaseCase{"downloadingCompact",
                              {Phase::Downloading, {}, 0, kTotal, 0, false, "small"},
                              "Downloading the compact sound model. 2.35 GB once, then never again.",
                              Bar::Fraction,
                              Row::Progress},
                    PhaseCase{"anyOtherTierIsCompact",
                              {Phase::Downloading, {}, 0, kTotal, 0, false, "Base"},
                              "Downloading the compact sound model. 2.35 GB once, then never again.",
                              Bar::Fraction,
                              Row::Progress},
                    PhaseCase{"verifying",
                              {Phase::Verifying, {}, 5, 10, 0, false, "base"},
                              "Verifying and installing…",
                              Bar::Fraction,
                              Row::None},
                    PhaseCase{"finished",
                              {Phase::Finished, {}, 10, 10, 0, false, "base"},
                              "Downloaded! You're ready to go.",
                              Bar::Fraction,
                              Row::Play},
                    PhaseCase{"failedShowsTheMessageAsItComes",
                              {Phase::Failed, "Can't reach the model host.", 7, 10, 0, false, "base"},
                              "Can't reach the model host.",
                              Bar::None,
                              Row::Retry}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(DownloadProgress, LineShowsBytesAndRateOrTheReconnectNotice)
{
    // Each side of the line picks its own unit, so megabytes and gigabytes may stand together. The
    // fraction comes from the raw bytes: 500 MB of 1024 MB is about 0.488, not a ratio of the
    // rounded texts.
    DownloadReading reading{Phase::Downloading, {}, 524288000, 1073741824, 2 * 1048576.0, false, "base"};
    DownloadScreenState state = DownloadScreenState::of(reading);
    EXPECT_EQ(state.progressDone, "500 MB of 1.00 GB");
    EXPECT_EQ(state.progressRight, "2 MB/s");
    EXPECT_DOUBLE_EQ(state.fraction, 500.0 / 1024.0);

    // The notice takes the place of the rate. The flag brings it up, not the zero rate: once the
    // flag is cleared below, the same zero rate leaves the text empty.
    reading.waitingToReconnect = true;
    reading.bytesPerSecond = 0;
    EXPECT_EQ(DownloadScreenState::of(reading).progressRight, QString::fromUtf8("connection lost, reconnecting…"));

    reading.waitingToReconnect = false;
    EXPECT_EQ(DownloadScreenState::of(reading).progressRight, "") << "no rate while nothing flows";
}

TEST(DownloadProgress, FractionStaysWithinTheTrack)
{
    // A total of 0 must not be divided by, so the fraction is 0 even with 10 bytes done. More
    // bytes than the total, 30 of 20, stops at 1 so that the bar cannot run past its track.
    EXPECT_DOUBLE_EQ(DownloadScreenState::fractionOf(10, 0), 0);
    EXPECT_DOUBLE_EQ(DownloadScreenState::fractionOf(0, 0), 0);
    EXPECT_DOUBLE_EQ(DownloadScreenState::fractionOf(30, 20), 1);
    EXPECT_EQ(DownloadScreenState::of({Phase::Downloading, {}, 0, 0, 0, false, "base"}).progressDone, "0 MB of 0 MB");
}

TEST(DownloadFailure, KeepsTheBytesSoFar)
{
    const DownloadScreenState state =
        DownloadScreenState::of({Phase::Failed, "x", 524288000, 1073741824, 0, false, "base"});
    // The line is built from the bytes done; the total of 1.00 GB does not appear in it.
    EXPECT_EQ(state.keptSoFar, "500 MB downloaded so far. It will pick up where it left off.");
}

}  // namespace
}  // namespace quietlume
