/*
 * Describes finished sessions in words and minutes and adds them up per calendar day. Each day
 * total takes the same path: collapse repeated ids, keep the sessions that ended on the wanted
 * day, then count them or sum one field. Input order matters, because a later record replaces an
 * earlier one with the same id. Nothing is cached, so each total filters the whole list again.
 */
#include "quietlume/session/session_summary.h"

#include "quietlume/session/raw_value.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace quietlume {

std::string_view rawValue(SessionOutcome outcome)
{
    switch (outcome) {
        case SessionOutcome::completed: return "completed";
        case SessionOutcome::endedEarly: return "endedEarly";
        case SessionOutcome::deadline: return "deadline";
    }
    // Reached only by a value outside the enumerators; without a default, compilers can warn when
    // a new one lacks a case.
    return "completed";
}

std::optional<SessionOutcome> sessionOutcomeFromRaw(std::string_view raw)
{
    return fromRawValue(kAllSessionOutcomes, raw);
}

SessionSummary::SessionSummary(QUuid id_, QDateTime endedAt_, double focusSeconds_, qint64 cyclesCompleted_,
                               double peakEnergy_, SessionOutcome outcome_, QString identity_, qint64 tasksDone_,
                               std::optional<qint64> rating_, qint64 schemaVersion_)
    : id(id_)
    , endedAt(std::move(endedAt_))
    , focusSeconds(focusSeconds_)
    , cyclesCompleted(cyclesCompleted_)
    , peakEnergy(peakEnergy_)
    , tasksDone(tasksDone_)
    , outcome(outcome_)
    , identity(std::move(identity_))
    , rating(rating_)
    , schemaVersion(schemaVersion_)
{}

int SessionSummary::focusMinutes() const
{
    const double minutes = std::floor(focusSeconds / 60);
    // Written as a negation so that NaN also gives 0, as do negative durations and anything under
    // 60 seconds; 119 seconds gives 1.
    if (!(minutes > 0)) return 0;
    // Converting a double too large for int is undefined, so huge values stop at the maximum.
    return minutes >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(minutes);
}

QString SessionSummary::narrative(SessionOutcome outcome, double peakEnergy, double focusSeconds)
{
    // The first match wins: a deadline hides the other figures, and 299 seconds with a peak of 0.9
    // is still "barely a side".
    if (outcome == SessionOutcome::deadline) return QStringLiteral("called by the clock");
    if (focusSeconds < 300) return QStringLiteral("barely a side");
    if (peakEnergy >= 0.62) return QStringLiteral("the music climbed with you");
    if (peakEnergy <= 0.42) return QStringLiteral("a quiet one");
    return QStringLiteral("it held its level with you");
}

std::vector<SessionSummary> SessionSummary::latestPerID(const std::vector<SessionSummary> &summaries)
{
    std::vector<SessionSummary> result;
    // Maps each id to its index in result. A replacement keeps the first record's place: A1, B, A2
    // gives A2, B.
    QHash<QUuid, size_t> slotOf;
    for (const SessionSummary &s : summaries) {
        const auto it = slotOf.constFind(s.id);
        if (it == slotOf.cend()) {
            slotOf.insert(s.id, result.size());
            result.push_back(s);
        } else {
            result[*it] = s;
        }
    }
    return result;
}

namespace {

std::vector<SessionSummary> endedOnDay(const QDateTime &on, const std::vector<SessionSummary> &in,
                                       const QTimeZone &zone)
{
    const QDate day = on.toTimeZone(zone).date();
    std::vector<SessionSummary> kept;
    // Duplicates go before the day test, so a session whose latest record ends on another day is
    // not counted through its older one.
    for (const SessionSummary &s : SessionSummary::latestPerID(in)) {
        if (s.endedAt.toTimeZone(zone).date() == day) kept.push_back(s);
    }
    return kept;
}

template <typename T, typename Field>
T sumNonNegative(const std::vector<SessionSummary> &kept, Field field)
{
    T total = 0;
    for (const SessionSummary &s : kept) {
        // Negative values count as 0, which also keeps total from going negative, so the
        // subtraction below cannot overflow.
        const T value = std::max<T>(s.*field, 0);
        // Integer totals stop at the maximum, since signed overflow is undefined; doubles are
        // simply added.
        if constexpr (std::is_integral_v<T>)
            total = value > std::numeric_limits<T>::max() - total ? std::numeric_limits<T>::max() : total + value;
        else
            total += value;
    }
    return total;
}

}  // namespace

qint64 SessionDayTotals::pomodoros(const QDateTime &on, const std::vector<SessionSummary> &in, const QTimeZone &zone)
{
    return sumNonNegative<qint64>(endedOnDay(on, in, zone), &SessionSummary::cyclesCompleted);
}

int SessionDayTotals::sessions(const QDateTime &on, const std::vector<SessionSummary> &in, const QTimeZone &zone)
{
    return static_cast<int>(endedOnDay(on, in, zone).size());
}

double SessionDayTotals::focusSeconds(const QDateTime &on, const std::vector<SessionSummary> &in, const QTimeZone &zone)
{
    return sumNonNegative<double>(endedOnDay(on, in, zone), &SessionSummary::focusSeconds);
}

qint64 SessionDayTotals::tasksDone(const QDateTime &on, const std::vector<SessionSummary> &in, const QTimeZone &zone)
{
    return sumNonNegative<qint64>(endedOnDay(on, in, zone), &SessionSummary::tasksDone);
}

}  // namespace quietlume
