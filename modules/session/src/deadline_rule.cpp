#include "quietlume/session/deadline_rule.h"

#include <algorithm>

namespace quietlume {

namespace {

// A wall-clock time on a day in a zone. A time that occurs twice (the hour repeated
// when summer time ends) is its first occurrence, the one counting minutes from
// midnight reaches; a time that the clocks skip (the hour lost when summer time
// starts) is moved forward by the gap, as the clocks are.
std::optional<QDateTime> wallClock(QDate day, QTime time, const QTimeZone &zone)
{
    const QDateTime fields(day, time, QTimeZone::utc());
    if (!fields.isValid()) return std::nullopt;
    // Every offset the zone uses around that day; each gives one instant, kept when
    // it shows the asked-for time in the zone.
    const int offsetBefore = zone.offsetFromUtc(fields.addDays(-1));
    std::optional<QDateTime> earliest;
    for (const int offset : {offsetBefore, zone.offsetFromUtc(fields), zone.offsetFromUtc(fields.addDays(1))}) {
        const QDateTime instant = fields.addSecs(-offset);
        const QDateTime local = instant.toTimeZone(zone);
        if (local.date() == day && local.time() == time && (!earliest || instant < *earliest)) earliest = instant;
    }
    if (earliest) return earliest->toTimeZone(zone);
    const QDateTime shifted = fields.addSecs(-offsetBefore).toTimeZone(zone);
    if (!shifted.isValid()) return std::nullopt;
    return shifted;
}

}  // namespace

std::optional<QDateTime> DeadlineRule::deadline(int minutesAfterMidnight, const QDateTime &now, const QTimeZone &zone)
{
    if (!now.isValid() || !zone.isValid()) return std::nullopt;
    const int m = std::clamp(minutesAfterMidnight, 0, 24 * 60 - 1);
    const QTime cutoff(m / 60, m % 60);

    const QDateTime local = now.toTimeZone(zone);
    QDate day = local.date();
    if (local.time().hour() < workDayStartHour) {
        const QDate yesterday = day.addDays(-1);
        if (yesterday.isValid()) day = yesterday;
    }
    const auto candidate = wallClock(day, cutoff, zone);
    if (!candidate) return std::nullopt;
    if (static_cast<double>(candidate->msecsTo(now)) / 1000.0 > graceSeconds) {
        if (const auto next = wallClock(day.addDays(1), cutoff, zone)) return next;
    }
    return candidate;
}

double DeadlineRule::proximity(const QDateTime &now, const std::optional<QDateTime> &deadline, double window)
{
    if (!deadline || !(window > 0)) return 0;
    const double r = static_cast<double>(now.msecsTo(*deadline)) / 1000.0;
    if (r >= window) return 0;
    if (r <= 0) return 1;
    return 1 - r / window;
}

}  // namespace quietlume
