/*
 * Holds the studio's wording and glyphs as stateless lookups, plus the depth of its capsule
 * controls. Each answer depends on the arguments alone, so a caller has to ask again when a
 * setting changes.
 */
#include "studio_texts.h"

namespace quietlume::studio_texts {

QString filterLabel(Stimulus stimulus)
{
    // Without a default case, a compiler that warns about unhandled enumerators can point here
    // when a stimulus is added. The return after the switch covers values outside the enumeration.
    switch (stimulus) {
        case Stimulus::typing: return QStringLiteral("Typing");
        case Stimulus::pomodoroPhase: return QStringLiteral("Pomodoro phase");
        case Stimulus::sessionDeadline: return QStringLiteral("Session deadline");
    }
    return {};
}

QString filterExplanation(Stimulus stimulus)
{
    switch (stimulus) {
        case Stimulus::typing: return QStringLiteral("your typing pace lifts the music");
        case Stimulus::pomodoroPhase: return QStringLiteral("breaks soften it, focus builds it");
        case Stimulus::sessionDeadline: return QStringLiteral("it winds down as your cutoff nears");
    }
    return {};
}

QString applyHelp(bool dirty)
{
    return dirty ? QStringLiteral("Commit the session shape and the deadline") : QStringLiteral("Nothing has changed");
}

QString applyStatus(bool dirty)
{
    return dirty ? QStringLiteral("shapes from the next session, the deadline at once")
                 : QStringLiteral("nothing waiting");
}

QString previewHelp(bool enabled)
{
    return enabled ? QStringLiteral("Hear one line in the notch")
                   : QStringLiteral("No lines to preview. The whisper list is empty");
}

QString appearanceLabel(const QString &mode)
{
    if (mode == QLatin1String("light")) return QStringLiteral("Light");
    if (mode == QLatin1String("dark")) return QStringLiteral("Dark");
    // Any name other than the two above lands here, so an unknown mode is shown as the system one;
    // appearanceGlyph falls back the same way.
    return QStringLiteral("Match System");
}

QString appearanceGlyph(const QString &mode)
{
    if (mode == QLatin1String("light")) return QStringLiteral("☀");
    if (mode == QLatin1String("dark")) return QStringLiteral("☾");
    return QStringLiteral("◐");
}

double wellDepth(bool lit, bool hovered, bool isChip)
{
    // Lit is tested first and wins over hover. An unlit chip gives 0.5 under the pointer and 0.75
    // otherwise.
    if (lit) return 0;
    return isChip && hovered ? 0.5 : 0.75;
}

}  // namespace quietlume::studio_texts
