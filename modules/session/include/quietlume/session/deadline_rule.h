#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace quietlume {

// The user's daily cutoff. All calendar work happens in the given zone, built
// from wall-clock fields, so a cutoff stays at its hour on days when daylight
// saving time starts or ends.
struct DeadlineRule {
    static constexpr double defaultWindow = 1200.0;  // proximity starts rising this long before
    static constexpr int workDayStartHour = 4;       // hours 0-3 still belong to yesterday
    static constexpr double graceSeconds = 7200.0;   // a passed cutoff counts this long

    // The cutoff that counts at `now`: today's (or, before 04:00, yesterday's)
    // unless it passed more than two hours ago, then the next day's.
    static std::optional<QDateTime> deadline(int minutesAfterMidnight, const QDateTime &now, const QTimeZone &zone);

    // 0 until `window` seconds before the cutoff, rising linearly to 1 at it.
    static double proximity(const QDateTime &now, const std::optional<QDateTime> &deadline, double window);
};

}  // namespace quietlume
