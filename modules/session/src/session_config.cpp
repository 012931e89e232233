/*
 * Builds session configurations. Only the focus length is checked, to at least 1 second with NaN
 * counting as 1; break and wind-down are stored as given.
 */
#include "quietlume/session/session_config.h"

#include <cmath>

namespace quietlume {

SessionConfig::SessionConfig(double focus, std::optional<double> breakLength, double windDown)
    : focusSeconds(std::isnan(focus) ? 1.0 : std::fmax(focus, 1.0))
    , breakSeconds(breakLength)
    , windDownSeconds(windDown)
{}

SessionConfig SessionConfig::pomodoro25() { return SessionConfig(1500, 300, 30); }

SessionConfig SessionConfig::single50() { return SessionConfig(3000, std::nullopt, 30); }

}  // namespace quietlume
