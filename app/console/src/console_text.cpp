/*
 * Turns tuning-console readings into display strings. The functions keep no state, so the same
 * arguments give the same text. A missing optional reading becomes an em dash. Fractional numbers
 * pass through one printf-style helper, while integers and fixed words are put together with Qt
 * strings.
 */
#include "console_text.h"

#include <QStringList>

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace quietlume::ConsoleText {

namespace {

const QString kAbsent = QString(QChar(0x2014));
const QString kDot = QStringLiteral(" \u00b7 ");

// C's printf rounding (half to even on the binary value), which Qt's own formatting
// does not follow.
__attribute__((format(printf, 1, 2))) QString format(const char *pattern, ...)
{
    // Output beyond 255 bytes is cut, since vsnprintf stops at the buffer size and leaves room for
    // the terminator. The patterns hold a middle dot outside ASCII, so the result is read back as
    // UTF-8.
    char buffer[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return QString::fromUtf8(buffer);
}

}  // namespace

QString activityRow(const std::optional<ActivitySignal> &activity)
{
    if (!activity) return kAbsent;
    return format("%.2f ev/s \u00b7 burst %.2f \u00b7 idle %.1fs", activity->eventsPerSecond, activity->burstiness,
                  activity->idleGapSeconds);
}

QString phaseRow(const std::optional<PhaseSignal> &phase)
{
    if (!phase) return kAbsent;
    // Truncation drops the fraction instead of rounding: 59.9 seconds remaining reads "59s left",
    // and the row shows 0 once less than one second remains.
    return QString::fromLatin1(rawValue(phase->kind)) + kDot +
           QString::number(qint64(std::trunc(phase->remainingInPhase))) + QStringLiteral("s left \u00b7 cycle ") +
           QString::number(phase->cycleIndex) +
           (phase->isWindingDown ? QStringLiteral(" \u00b7 WINDING DOWN") : QString());
}

QString emasRow(const ControlState &state)
{
    return format("energy %.2f \u00b7 warmth %.2f \u00b7 tension %.2f", state.energy, state.warmth, state.tension);
}

QString lastCommandRow(const std::optional<ConditioningCommand> &command, std::optional<double> agoSeconds)
{
    if (!command) return kAbsent;
    QStringList weights;
    for (float weight : command->weights) weights << format("%.2f", double(weight));
    // Weights of 0.25 and 0.75 with a 2 second crossfade give "[0.25/0.75] ×2.0s", followed by the
    // reason. The age is a separate optional and is appended in whole seconds when present.
    QString row = QStringLiteral("[") + weights.join(u'/') + QStringLiteral("] \u00d7") +
                  format("%.1f", command->crossfadeSeconds) + QStringLiteral("s") + kDot + command->reason + kDot;
    if (agoSeconds) row += format("%.0fs ago", *agoSeconds);
    return row;
}

QString droppedRow(std::uint64_t droppedFrames) { return QString::number(droppedFrames) + QStringLiteral(" frames"); }

QString takeRow(qint64 takeCount, qint64 seedRotation)
{
    return QStringLiteral("take %1 \u00b7 seed rot %2").arg(takeCount).arg(seedRotation);
}

QString sensingRow() { return QStringLiteral("tier 0 \u00b7 idle polling"); }

QString transportLabel(bool isRunning) { return isRunning ? QStringLiteral("Stop") : QStringLiteral("Start"); }

QString modeLine(bool manualMode)
{
    return manualMode ? QStringLiteral("you drive the energy")
                      : QStringLiteral("live energy meter \u2014 type fast or start a session");
}

QString seedLabel(int seedRotation) { return QStringLiteral("seed rotation: %1  (reroll the take)").arg(seedRotation); }

// The seconds are ignored while the switch is off.
QString vinylValue(bool on, double seconds) { return on ? format("%.0fs", seconds) : QStringLiteral("off"); }

QString applyLabel(bool applying) { return applying ? QStringLiteral("encoding\u2026") : QStringLiteral("Apply"); }

QString applyAnchorsLabel(bool applyingAnchors)
{
    return applyingAnchors ? QStringLiteral("encoding\u2026") : QStringLiteral("Apply anchors");
}

// The star takes the precision from decimals: 0.125 with 2 decimals is an exact binary tie and
// gives "0.12", and 40 with 0 decimals gives "40".
QString parameterValue(double value, int decimals) { return format("%.*f", decimals, value); }

QString instrumentalTooltip()
{
    return QStringLiteral("Suffixes every prompt with \", Instrumental\" \u2014 A/B only; ships always-on");
}

}  // namespace quietlume::ConsoleText
