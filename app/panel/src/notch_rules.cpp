/*
 * Stateless decisions about the notch surface and about what the user types: each result depends
 * only on the arguments, so the caller keeps the previous mode, height and hover and passes in
 * what changed. Where several conditions hold at once, the order of the tests settles which one
 * wins.
 */
#include "notch_rules.h"

#include "key_rules.h"

#include <algorithm>

namespace quietlume {

namespace {

constexpr double kFlare = 11;
constexpr double kBarShoulder = 11;
constexpr double kHoveredBarShoulder = 13;
constexpr double kPanelShoulder = 34;
constexpr double kNoNotchInset = 5;

// A line break is not blank here, whereas taskEntry's trimmed() strips line breaks too.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

}  // namespace

SurfaceGeometry targetGeometry(NotchMode mode, bool hovering, QSizeF contentSize)
{
    double shoulder = kBarShoulder;
    if (mode == NotchMode::Expanded)
        shoulder = kPanelShoulder;
    else if (mode == NotchMode::Collapsed && hovering)
        shoulder = kHoveredBarShoulder;
    return {contentSize.width(), contentSize.height(), shoulder, kFlare};
}

SurfaceGeometry clampedGeometry(const SurfaceGeometry &g)
{
    auto atLeastZero = [](double v) { return v > 0 ? v : 0.0; };  // NaN too
    return {atLeastZero(g.width), atLeastZero(g.height), atLeastZero(g.shoulder), atLeastZero(g.flare)};
}

SurfaceMotion surfaceMotion(const SurfaceChange &c)
{
    // Mode is tested first, so it picks the spring even when height or hover changed in the same
    // step. Only a move to Collapsed retracts: Expanded to Whisper still swoops.
    if (c.from != c.to) return c.to == NotchMode::Collapsed ? SurfaceMotion::Retract : SurfaceMotion::SwoopDown;
    // Returns in both cases, so a height that must jump is not animated by a hover change arriving
    // with it.
    if (c.heightChanged) return c.animateHeight && !c.reduceMotion ? SurfaceMotion::SwoopDown : SurfaceMotion::None;
    if (c.hoverChanged) return SurfaceMotion::Breath;
    return SurfaceMotion::None;
}

ExpandedContent expandedContent(bool summaryPending, bool startParked)
{
    if (summaryPending) return ExpandedContent::Summary;
    return startParked ? ExpandedContent::OpeningMoment : ExpandedContent::WorkingPanel;
}

// With a notch 32 high the padding is 43 and heightReport takes off 32; without one it is 16 less
// 5. Either way 11 stays in the reported height.
double expandedTopPadding(bool hasNotch, double notchHeight) { return hasNotch ? notchHeight + 11 : 16; }

std::optional<HeightReport> heightReport(double measured, bool hasNotch, double notchHeight, ExpandedContent shown)
{
    // Negated so that NaN is turned away along with heights of 1 or less.
    if (!(measured > 1)) return std::nullopt;
    const double inset = hasNotch ? notchHeight : kNoNotchInset;
    return HeightReport{measured - inset, shown == ExpandedContent::WorkingPanel};
}

bool needsTaskEntry(const TaskEntryInputs &in)
{
    return in.pomodoroFilterOn && !in.isRunning && !in.sessionActive && !in.restLocked && !in.summaryPending &&
           in.taskCount == 0;
}

bool promptZoneOpen(bool held, bool clicked, bool focused, bool recalling)
{
    return held || clicked || focused || recalling;
}

bool taskZoneOpen(bool held, bool clicked, bool focused, bool hasCursor)
{
    return held || clicked || focused || hasCursor;
}

bool barHovered(bool pointerOnSurface, NotchMode mode) { return pointerOnSurface && mode == NotchMode::Collapsed; }

bool taskCursorActive(bool areaHovered, bool zoneOpen, bool anyFieldFocused, bool expanded)
{
    return taskCursorTakesKeys(areaHovered && zoneOpen && expanded, anyFieldFocused);
}

PromptSubmission promptSubmission(const QString &typed, std::optional<RestLock> lock)
{
    // Blank is tested before the lock, so an empty Return during a rest is ignored, not refused;
    // all_of is true for empty text.
    if (std::all_of(typed.begin(), typed.end(), isSpaceOrTab)) return {};
    if (lock) return {PromptSubmission::Kind::Refuse, explanation(*lock)};
    return {PromptSubmission::Kind::Submit, {}};
}

TaskEntry taskEntry(bool added, const QString &typed)
{
    if (added) return TaskEntry::Accepted;
    return typed.trimmed().isEmpty() ? TaskEntry::Ignored : TaskEntry::Refused;
}

}  // namespace quietlume
