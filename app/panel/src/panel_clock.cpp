/*
 * Turns a session's seconds into clock text. clockSeconds rounds and bounds the value once, the
 * formatters split that whole number, and panelClock reuses barClock during a session so the two
 * cannot differ.
 */
#include "panel_clock.h"

#include <cmath>

namespace quietlume {

namespace {

// A hundred thousand hours: far beyond any session, far inside a long long.
constexpr double kLongestClock = 360'000'000.0;

QString twoFields(long long first, long long second)
{
    return QStringLiteral("%1:%2").arg(first, 2, 10, QLatin1Char('0')).arg(second, 2, 10, QLatin1Char('0'));
}

}  // namespace

long long clockSeconds(double seconds)
{
    if (!(seconds > 0))  // also NaN
        return 0;
    // Capped before rounding, because llround has no defined result for infinity or values beyond
    // its range.
    return std::llround(std::min(seconds, kLongestClock));
}

QString clockText(double seconds)
{
    // Rounding precedes the split, so 59.6 reads 01:00 and never 00:60.
    const long long t = clockSeconds(seconds);
    return twoFields(t / 60, t % 60);
}

QString elapsedClockText(double seconds)
{
    const long long t = clockSeconds(seconds);
    if (t < 3600) return twoFields(t / 60, t % 60);
    return QStringLiteral("%1:%2").arg(t / 3600).arg(twoFields((t % 3600) / 60, t % 60));
}

QString barClock(const ClockInputs &in)
{
    // An active session with no phase yet reads 00:00.
    if (in.sessionActive)
        return in.endless ? elapsedClockText(in.phase ? in.phase->elapsedTotal : 0)
                          : clockText(in.phase ? in.phase->remainingInPhase : 0);
    return in.endless ? QStringLiteral("∞") : clockText(in.focusSeconds);
}

PanelClock panelClock(const ClockInputs &in)
{
    if (!in.sessionActive && in.endless) return {QStringLiteral("endless"), 34, true, false};
    if (!in.sessionActive) return {clockText(in.focusSeconds), 46, true, true};
    return {barClock(in), 46, false, true};
}

}  // namespace quietlume
