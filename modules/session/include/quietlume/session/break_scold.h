#pragma once

#include "quietlume/session/phase_signal.h"

#include <optional>

namespace quietlume {

// Notices the user typing through a break. Fires at most once per unpaused
// stretch of a break; a lull restarts the count but does not re-arm it.
class BreakScold {
public:
    static constexpr double typingRate = 1.0;        // events per second above which it is typing
    static constexpr double sustainedSeconds = 8.0;  // how long before the nudge

    // `now` is the activity signal's time stamp in seconds. True: nudge now.
    bool update(double now, double eventsPerSecond, SessionPhaseKind phaseKind, bool paused);

    friend bool operator==(const BreakScold &, const BreakScold &) = default;

private:
    std::optional<double> m_typingSince;
    bool m_spoken = false;
};

}  // namespace quietlume
