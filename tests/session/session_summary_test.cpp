/*
 * Pins down the record kept of a finished session and what is read out of it: the narrative line,
 * whole focus minutes, totals for one calendar day, and the one-line JSON form in the journal. A
 * journal may hold several lines with one id, and the last of them counts in the totals. The
 * encoding tests fix the exact text, and the decoding tests start from one good line and damage it
 * piece by piece.
 */
#include "quietlume/session/session_summary.h"
#include "quietlume/session/session_summary_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quietlume {
namespace {

const QTimeZone kBerlin("Europe/Berlin");

// Two calls never describe the same session, since each draws its own random id. To get a second
// version of one session, copy the summary and change the copy.
SessionSummary summaryAt(QDateTime endedAt, double focus = 1500, qint64 cycles = 1, qint64 tasks = 0)
{
    return SessionSummary(QUuid::createUuid(), endedAt, focus, cycles, 0.5, SessionOutcome::endedEarly,
                          QStringLiteral("Rain"), tasks);
}

QDateTime berlin(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), kBerlin);
}

TEST(SessionSummary, OutcomeRawStrings)
{
    // The loop alone would still pass if both directions changed together, so the literal below it
    // fixes the stored spelling.
    for (SessionOutcome o : kAllSessionOutcomes) EXPECT_EQ(sessionOutcomeFromRaw(rawValue(o)), o);
    EXPECT_EQ(rawValue(SessionOutcome::endedEarly), "endedEarly");
    EXPECT_FALSE(sessionOutcomeFromRaw("ended_early"));
}

TEST(SessionSummary, NarrativeTakesTheFirstRowThatFits)
{
    struct Case {
        SessionOutcome outcome;
        double focus;
        double peak;
        const char *line;
    };
    // The deadline wins even over a 10 second focus. 299 seconds is still too short, while 300
    // moves on to the peak, where 0.62 is already high, 0.42 already low and 0.5 in between.
    const Case table[] = {
        {SessionOutcome::deadline, 10, 0.9, "called by the clock"},
        {SessionOutcome::endedEarly, 299, 0.9, "barely a side"},
        {SessionOutcome::endedEarly, 300, 0.62, "the music climbed with you"},
        {SessionOutcome::endedEarly, 300, 0.42, "a quiet one"},
        {SessionOutcome::endedEarly, 300, 0.5, "it held its level with you"},
        {SessionOutcome::completed, 5000, 0.0, "a quiet one"},
    };
    // The call takes peak before focus, the reverse of the fields in Case; both are doubles, so a
    // swap would compile.
    for (const Case &c : table)
        EXPECT_EQ(SessionSummary::narrative(c.outcome, c.peak, c.focus), QString::fromUtf8(c.line)) << c.line;
}

TEST(SessionSummary, FocusMinutesAreWholeMinutes)
{
    // Partial minutes are cut, not rounded: 119.9 / 60 is 1.998 and gives 1. Negative and NaN
    // focus give 0.
    const std::pair<double, int> table[] = {{59, 0}, {119.9, 1}, {-30, 0}, {std::nan(""), 0}, {3600, 60}};
    for (auto [seconds, minutes] : table)
        EXPECT_EQ(summaryAt(berlin(2026, 3, 1, 12, 0), seconds).focusMinutes(), minutes) << seconds;
}

TEST(SessionSummary, LatestPerIdKeepsFirstOrderAndLastVersion)
{
    const SessionSummary a = summaryAt(berlin(2026, 3, 1, 10, 0));
    const SessionSummary b = summaryAt(berlin(2026, 3, 1, 11, 0));
    SessionSummary aRated = a;
    aRated.rating = 1;
    const auto latest = SessionSummary::latestPerID({a, b, aRated});
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0], aRated);
    EXPECT_EQ(latest[1], b);
}

TEST(SessionDayTotals, CountTodayOnceEachWithNegativesAsZero)
{
    const QDateTime now = berlin(2026, 3, 1, 15, 0);
    SessionSummary first = summaryAt(berlin(2026, 3, 1, 9, 0), 1500, 2, 3);
    SessionSummary firstAgain = first;
    firstAgain.cyclesCompleted = 3;  // a later line of the same session wins
    const std::vector<SessionSummary> journal{
        summaryAt(berlin(2026, 2, 28, 23, 59), 3000, 5, 5),  // yesterday
        first,
        summaryAt(berlin(2026, 3, 1, 0, 0), -10, -4, -2),  // counted as zeros
        firstAgain,
        summaryAt(berlin(2026, 3, 2, 0, 0), 600, 1, 1),  // tomorrow
    };
    // Two sessions fall on 1 March in Berlin: the one at midnight, with its negatives read as 0,
    // and the later version of first. Cycles are 0 + 3, focus 0 + 1500, tasks 0 + 3.
    EXPECT_EQ(SessionDayTotals::sessions(now, journal, kBerlin), 2);
    EXPECT_EQ(SessionDayTotals::pomodoros(now, journal, kBerlin), 3);
    EXPECT_EQ(SessionDayTotals::focusSeconds(now, journal, kBerlin), 1500);
    EXPECT_EQ(SessionDayTotals::tasksDone(now, journal, kBerlin), 3);
    // The same instants fall on other days in another zone.
    // In UTC the midnight-Berlin sessions move to the previous day.
    EXPECT_EQ(SessionDayTotals::pomodoros(now, journal, QTimeZone::utc()), 4);
    // Berlin is one hour ahead of UTC here, so the 600 second session lands at 23:00 on 1 March
    // and joins the total: 1500 + 600.
    EXPECT_EQ(SessionDayTotals::focusSeconds(now, journal, QTimeZone::utc()), 2100);
}

// Journal integers are 64-bit, and a hand-edited journal may hold any of them: the
// totals saturate rather than wrap into a negative count.
TEST(SessionDayTotals, SumsSaturateInsteadOfWrapping)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Case {
        const char *name;
        qint64 first;
        qint64 second;
        qint64 total;
    };
    // In the last row the raw values would add up to 0, so a total of kMax shows that the negative
    // is dropped before the sum.
    const Case table[] = {
        {"pastThirtyTwoBits", 2147483647, 5, 2147483652},
        {"atTheTop", kMax, 5, kMax},
        {"bothAtTheTop", kMax, kMax, kMax},
        {"negativeCountsAsZero", kMax, -kMax, kMax},
    };
    const QDateTime now = berlin(2026, 3, 1, 15, 0);
    for (const Case &c : table) {
        // The two summaries have different ids; with a shared id only the second would count.
        const std::vector<SessionSummary> journal{summaryAt(berlin(2026, 3, 1, 9, 0), 1500, c.first, c.first),
                                                  summaryAt(berlin(2026, 3, 1, 10, 0), 1500, c.second, c.second)};
        EXPECT_EQ(SessionDayTotals::pomodoros(now, journal, kBerlin), c.total) << c.name;
        EXPECT_EQ(SessionDayTotals::tasksDone(now, journal, kBerlin), c.total) << c.name;
    }
}

TEST(SessionSummaryLine, EncodesTheJournalLayout)
{
    // The id is written in upper case and the time in UTC with its fraction cut, so 22:04:05.700
    // at +01:00 becomes 21:04:05Z.
    SessionSummary s(QUuid::fromString(QStringLiteral("6f1c2a9e-0b7d-4c3e-9a51-2d8e4f6a7b90")),
                     QDateTime(QDate(2026, 3, 1), QTime(22, 4, 5, 700), QTimeZone(3600)), 1500, 2, 0.625,
                     SessionOutcome::endedEarly, QStringLiteral("Late \"rain\""), 1);
    EXPECT_EQ(*encodeSummaryLine(s),
              R"({"cycles_completed":2,"ended_at":"2026-03-01T21:04:05Z","focus_seconds":1500,)"
              R"("id":"6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B90","identity":"Late \"rain\"","outcome":"endedEarly",)"
              R"("peak_energy":0.625,"schema_version":3,"tasks_done":1})");
    // An unset rating has no key at all, as the line above shows; a set one appears in its
    // alphabetical place.
    s.rating = -1;
    EXPECT_TRUE(encodeSummaryLine(s)->contains(R"("peak_energy":0.625,"rating":-1,"schema_version":3)"));

    // JSON has no number for NaN or infinity, so the encoder returns nothing.
    for (double bad : {std::nan(""), HUGE_VAL}) {
        SessionSummary broken = s;
        broken.peakEnergy = bad;
        EXPECT_FALSE(encodeSummaryLine(broken));
    }
}

TEST(SessionSummaryLine, RoundTripsAndRefusesDamagedLines)
{
    // Whole seconds only, because the written time drops fractions and the comparison would fail.
    SessionSummary s = summaryAt(QDateTime(QDate(2026, 3, 1), QTime(21, 4, 5), QTimeZone::utc()), 61.5, 1, 2);
    s.rating = 1;
    EXPECT_EQ(decodeSummaryLine(*encodeSummaryLine(s)), s);

    const QByteArray base = R"({"cycles_completed":2,"ended_at":"2026-03-01T21:04:05Z","focus_seconds":1500,)"
                            R"("id":"6f1c2a9e-0b7d-4c3e-9a51-2d8e4f6a7b90","identity":"Rain","outcome":"deadline",)"
                            R"("peak_energy":0.5,"schema_version":3})";
    const auto plain = decodeSummaryLine(base);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->tasksDone, 0);

    // Integers are 64-bit: a count past 32 bits is read, not dropped.
    QByteArray wide = base;
    wide.replace(R"("cycles_completed":2)", R"("cycles_completed":1099511627776)");
    wide.replace(R"(,"schema_version":3})", R"(,"schema_version":3,"tasks_done":9007199254740993})");
    const auto wideLine = decodeSummaryLine(wide);
    ASSERT_TRUE(wideLine);
    EXPECT_EQ(wideLine->cyclesCompleted, Q_INT64_C(1099511627776));
    // This is 2^53 + 1; a pass through double would round it to 9007199254740992.
    EXPECT_EQ(wideLine->tasksDone, Q_INT64_C(9007199254740993)) << "exact, beyond a double's 53 bits";
    EXPECT_EQ(decodeSummaryLine(*encodeSummaryLine(*wideLine)), wideLine);
    EXPECT_EQ(plain->id, QUuid::fromString(QStringLiteral("6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B90")));

    // Each pair is a piece of the good line and what replaces it. Optional keys may be absent, but
    // a wrong type in tasks_done or rating rejects the whole line instead of falling back to a
    // default. 9223372036854775808 is one above the qint64 maximum.
    const std::pair<const char *, const char *> damage[] = {
        {R"(,"schema_version":3})", "}"},
        {R"("outcome":"deadline")", R"("outcome":"ended")"},
        {R"("cycles_completed":2)", R"("cycles_completed":2.5)"},
        {R"("focus_seconds":1500)", R"("focus_seconds":"1500")"},
        {R"("ended_at":"2026-03-01T21:04:05Z")", R"("ended_at":"2026-03-01 21:04")"},
        {R"("ended_at":"2026-03-01T21:04:05Z")", R"("ended_at":"2026-03-01T21:04:05")"},
        {R"("id":"6f1c2a9e-0b7d-4c3e-9a51-2d8e4f6a7b90")", R"("id":"{6f1c2a9e-0b7d-4c3e-9a51-2d8e4f6a7b90}")"},
        {R"("identity":"Rain")", R"("identity":null)"},
        {R"(,"schema_version":3})", R"(,"schema_version":3,"tasks_done":"two"})"},
        {R"(,"schema_version":3})", R"(,"schema_version":3,"rating":0.5})"},
        {R"("cycles_completed":2)", R"("cycles_completed":9223372036854775808)"},
        {R"("peak_energy":0.5,"schema_version":3})", R"("peak_energy":0.5,"schema_v)"},
    };
    for (const auto &[from, to] : damage) {
        QByteArray line = base;
        line.replace(from, to);
        ASSERT_NE(line, base) << from;
        EXPECT_FALSE(decodeSummaryLine(line)) << line.constData();
    }
    // Valid JSON, but not an object.
    EXPECT_FALSE(decodeSummaryLine("[]"));
    EXPECT_FALSE(decodeSummaryLine(""));
}

}  // namespace
}  // namespace quietlume
