/*
 * Returns true once when fast typing has lasted sustainedSeconds within an unpaused break.
 */
#include "quietlume/session/break_scold.h"

namespace quietlume {

bool BreakScold::update(double now, double eventsPerSecond, SessionPhaseKind phaseKind, bool paused)
{
    if (phaseKind != SessionPhaseKind::breakTime || paused) {
        m_typingSince.reset();
        m_spoken = false;
        return false;
    }
    // `!(rate > typingRate)` also treats a NaN rate as not typing.
    if (!(eventsPerSecond > typingRate)) {
        // A lull restarts the wait but keeps m_spoken set, so more typing in the same break stays
        // unreported.
        m_typingSince.reset();
        return false;
    }
    if (!m_typingSince) m_typingSince = now;
    if (m_spoken) return false;
    if (now - *m_typingSince >= sustainedSeconds) {
        m_spoken = true;
        return true;
    }
    return false;
}

}  // namespace quietlume
