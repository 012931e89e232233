#pragma once

// The clocks of the collapsed bar and the session head. Pure functions of the
// session's numbers, so both views read the same digits.

#include "quietlume/session/phase_signal.h"

#include <QString>

#include <optional>

namespace quietlume {

// Whole seconds, halves rounded away from zero; negative, NaN and absurdly large
// values are held inside what a clock can show.
long long clockSeconds(double seconds);

// "MM:SS"; minutes do not wrap at 60 (100 minutes read "100:00").
QString clockText(double seconds);
// "MM:SS" below an hour, "H:MM:SS" from an hour on.
QString elapsedClockText(double seconds);

// What the session clocks show. `endless` is the chosen shape, not the running
// session's configuration.
struct ClockInputs {
    bool sessionActive = false;
    bool endless = false;
    std::optional<PhaseSignal> phase;
    double focusSeconds = 0;  // the chosen shape's focus, shown before a session
};

// The collapsed bar: the session's clock, or the next session's length, or "∞".
QString barClock(const ClockInputs &in);

// The session head's big clock.
struct PanelClock {
    QString text;
    int pixelSize = 46;
    bool dimmed = false;     // drawn at 42 % ink before a session
    bool monospaced = true;  // digits keep their width as they tick
    friend bool operator==(const PanelClock &, const PanelClock &) = default;
};
PanelClock panelClock(const ClockInputs &in);

}  // namespace quietlume
