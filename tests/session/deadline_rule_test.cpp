/*
 * Checks which day's cutoff DeadlineRule picks for a given moment and how proximity to that cutoff
 * grows. A cutoff is given as minutes after local midnight, and the current time and zone are
 * passed in, so the cases do not depend on the real clock. Expected cutoffs are written in UTC,
 * where a wrong summer-time offset shows as a wrong hour. One test changes the process's TZ
 * variable and puts it back before checking its results.
 */
#include "quietlume/session/deadline_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace quietlume {
namespace {

const QTimeZone kBerlin("Europe/Berlin");

QDateTime at(const char *localIso)
{
    // Only the date and time fields of the parsed value are used; they are then placed in Berlin,
    // not converted from the machine's own zone.
    const QDateTime fields = QDateTime::fromString(QString::fromLatin1(localIso), Qt::ISODate);
    return QDateTime(fields.date(), fields.time(), kBerlin);
}

// A missing cutoff becomes the text "none", so a comparison fails readably instead of reading an
// empty optional.
QString utc(const std::optional<QDateTime> &t) { return t ? t->toUTC().toString(Qt::ISODate) : QStringLiteral("none"); }

struct DeadlineCase {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    int minutes;
    const char *nowLocal;
    const char *expectedUtc;
    // Found by GoogleTest when it prints a parameter; without it a failure would show the struct's
    // raw bytes.
    friend void PrintTo(const DeadlineCase &c, std::ostream *os) { *os << c.name; }
};

class DeadlineDays : public ::testing::TestWithParam<DeadlineCase> {};

// A cutoff still counts until two hours after it. With 1350 minutes (22:30), 00:20 is 1 h 50 min
// past and keeps yesterday's cutoff, while 00:31 moves on to the new day's. Minutes are clamped to
// the day: 2000 becomes 23:59, and -5 becomes 00:00, whose next occurrence after 15:00 is the
// coming midnight. A cutoff of 02:30 in the skipped hour lands on 03:30 summer time, 01:30 UTC.
TEST_P(DeadlineDays, CutoffThatCounts)
{
    const DeadlineCase &c = GetParam();
    ASSERT_TRUE(kBerlin.isValid());
    EXPECT_EQ(utc(DeadlineRule::deadline(c.minutes, at(c.nowLocal), kBerlin)), QString::fromLatin1(c.expectedUtc));
}

// Berlin is UTC+2 in summer, UTC+1 in winter; summer time runs from
// 2026-03-29 02:00 to 2026-10-25 03:00.
INSTANTIATE_TEST_SUITE_P(
    Berlin, DeadlineDays,
    ::testing::Values(DeadlineCase{"afternoon", 1350, "2026-06-10T15:00:00", "2026-06-10T20:30:00Z"},
                      DeadlineCase{"lateEvening", 1350, "2026-06-10T23:45:00", "2026-06-10T20:30:00Z"},
                      DeadlineCase{"afterMidnightWithinGrace", 1350, "2026-06-11T00:20:00", "2026-06-10T20:30:00Z"},
                      DeadlineCase{"afterMidnightPastGrace", 1350, "2026-06-11T00:31:00", "2026-06-11T20:30:00Z"},
                      DeadlineCase{"earlyCutoffYesterdayTooOld", 60, "2026-06-10T00:30:00", "2026-06-09T23:00:00Z"},
                      DeadlineCase{"passedCutoffBeforeFour", 120, "2026-06-10T03:30:00", "2026-06-10T00:00:00Z"},
                      DeadlineCase{"exactlyTwoHoursPast", 120, "2026-06-10T04:00:00", "2026-06-10T00:00:00Z"},
                      DeadlineCase{"oneSecondMore", 120, "2026-06-10T04:00:01", "2026-06-11T00:00:00Z"},
                      DeadlineCase{"negativeMinutes", -5, "2026-06-10T15:00:00", "2026-06-10T22:00:00Z"},
                      DeadlineCase{"tooManyMinutes", 2000, "2026-06-10T15:00:00", "2026-06-10T21:59:00Z"},
                      DeadlineCase{"summerTimeStartsAfternoon", 1350, "2026-03-29T15:00:00", "2026-03-29T20:30:00Z"},
                      DeadlineCase{"summerTimeStartsEarly", 1350, "2026-03-29T00:31:00", "2026-03-29T20:30:00Z"},
                      DeadlineCase{"summerTimeNextNight", 1350, "2026-03-30T00:20:00", "2026-03-29T20:30:00Z"},
                      DeadlineCase{"cutoffInTheSkippedHour", 150, "2026-03-29T01:00:00", "2026-03-29T01:30:00Z"},
                      DeadlineCase{"summerTimeEndsAfternoon", 1350, "2026-10-25T15:00:00", "2026-10-25T21:30:00Z"},
                      DeadlineCase{"summerTimeEndsEarly", 1350, "2026-10-25T00:31:00", "2026-10-25T21:30:00Z"},
                      DeadlineCase{"summerTimeEndsNextNight", 1350, "2026-10-26T00:20:00", "2026-10-25T21:30:00Z"},
                      // 02:30 happens twice that night, first in summer time: the cutoff is the first.
                      DeadlineCase{"cutoffInTheRepeatedHour", 150, "2026-10-25T01:00:00", "2026-10-25T00:30:00Z"}),
    [](const auto &param) { return std::string(param.param.name); });

// The shell passes the system's zone; with TZ naming a zone whose clocks go back,
// a cutoff in the repeated hour is still its first occurrence.
TEST(DeadlineRule, SystemZoneTakesTheFirstOfARepeatedTime)
{
    // qgetenv() gives an empty value for both an unset and an empty variable, so hadTz records
    // which it was.
    const QByteArray savedTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read the changed TZ.
    tzset();
    const QTimeZone system = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime(QDate(2026, 10, 25), QTime(1, 0), system);
    // Worked out and turned into text while TZ still names Berlin, because the variable is
    // restored next.
    const QString cutoff = utc(DeadlineRule::deadline(150, now, system));
    hadTz ? qputenv("TZ", savedTz) : qunsetenv("TZ");
    tzset();
    // Shows that the TZ change took effect; otherwise the cutoff would have been computed for
    // another zone. The second 02:30 would be 01:30 UTC.
    EXPECT_EQ(system.id(), QByteArray("Europe/Berlin"));
    EXPECT_EQ(cutoff, QStringLiteral("2026-10-25T00:30:00Z"));
}

TEST(DeadlineRule, InvalidInputsGiveNoCutoff)
{
    EXPECT_FALSE(DeadlineRule::deadline(1350, QDateTime(), kBerlin));
    // An unknown zone name makes an invalid QTimeZone, which must give no cutoff even though the
    // time is valid.
    EXPECT_FALSE(DeadlineRule::deadline(1350, at("2026-06-10T15:00:00"), QTimeZone("Nowhere/Atlantis")));
}

TEST(DeadlineRule, ProximityRisesThroughTheWindow)
{
    const QDateTime cutoff = at("2026-06-10T22:30:00");
    // Offsets are seconds from the cutoff, against a window of 1200. Ten minutes before, half the
    // window is left, giving 0.5; earlier than the window stays at 0 and later than the cutoff
    // stays at 1.
    const std::pair<int, double> table[] = {{-25 * 60, 0}, {-20 * 60, 0}, {-10 * 60, 0.5}, {0, 1}, {3600, 1}};
    for (auto [offset, expected] : table)
        EXPECT_DOUBLE_EQ(DeadlineRule::proximity(cutoff.addSecs(offset), cutoff, 1200), expected) << offset;
    // At the cutoff a usable window gives 1, so the zeros here come from the missing cutoff, the
    // empty window and the NaN window.
    EXPECT_EQ(DeadlineRule::proximity(cutoff, std::nullopt, 1200), 0);
    EXPECT_EQ(DeadlineRule::proximity(cutoff, cutoff, 0), 0);
    EXPECT_EQ(DeadlineRule::proximity(cutoff, cutoff, std::nan("")), 0);
}

}  // namespace
}  // namespace quietlume
