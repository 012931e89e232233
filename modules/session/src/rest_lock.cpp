/*
 * Decides whether the user should be resting, with the wording shown for it, and what running or
 * stopped music does to the session.
 */
#include "quietlume/session/rest_lock.h"

#include "quietlume/session/raw_value.h"

namespace quietlume {

std::string_view rawValue(RestLock lock) { return lock == RestLock::brk ? "break" : "deadline"; }

std::optional<RestLock> restLockFromRaw(std::string_view raw) { return fromRawValue(kAllRestLocks, raw); }

QString eyebrow(RestLock lock) { return lock == RestLock::brk ? QStringLiteral("break") : QStringLiteral("rest"); }

QString explanation(RestLock lock)
{
    return lock == RestLock::brk ? QStringLiteral("break, walk it off") : QStringLiteral("past your cutoff, rest");
}

// The deadline is tested first, so it wins over a break and holds in a paused session too; a break
// locks only while it is not paused.
std::optional<RestLock> currentRestLock(SessionPhaseKind phaseKind, bool sessionPaused, bool deadlineFired)
{
    if (deadlineFired) return RestLock::deadline;
    if (phaseKind == SessionPhaseKind::breakTime && !sessionPaused) return RestLock::brk;
    return std::nullopt;
}

std::string_view rawValue(NeedleAction action)
{
    switch (action) {
        case NeedleAction::startOrResume: return "startOrResume";
        case NeedleAction::pause: return "pause";
        case NeedleAction::none: return "none";
    }
    return "none";
}

std::optional<NeedleAction> needleActionFromRaw(std::string_view raw) { return fromRawValue(kAllNeedleActions, raw); }

// Running music starts or resumes the session unless the user is resting. Without music only a
// focus phase is paused, so a break goes on counting down.
NeedleAction NeedleRule::action(bool musicRunning, SessionPhaseKind phaseKind, bool resting)
{
    if (musicRunning) return resting ? NeedleAction::none : NeedleAction::startOrResume;
    return phaseKind == SessionPhaseKind::focus ? NeedleAction::pause : NeedleAction::none;
}

}  // namespace quietlume
