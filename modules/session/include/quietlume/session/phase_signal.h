#pragma once

#include "quietlume/session/raw_value.h"

#include <array>
#include <optional>
#include <string_view>

namespace quietlume {

// The phase a focus session is in. The raw strings are what the journal and the
// panel see, so they never change: note that breakTime is spelled "break".
enum class SessionPhaseKind { idle, focus, breakTime, finished };

inline constexpr std::array<SessionPhaseKind, 4> kAllSessionPhaseKinds{
    SessionPhaseKind::idle, SessionPhaseKind::focus, SessionPhaseKind::breakTime, SessionPhaseKind::finished};

constexpr std::string_view rawValue(SessionPhaseKind kind)
{
    switch (kind) {
        case SessionPhaseKind::idle: return "idle";
        case SessionPhaseKind::focus: return "focus";
        case SessionPhaseKind::breakTime: return "break";
        case SessionPhaseKind::finished: return "finished";
    }
    return "idle";
}

// Accepts exactly the four raw strings; anything else has no phase.
constexpr std::optional<SessionPhaseKind> sessionPhaseKindFromRaw(std::string_view raw)
{
    return fromRawValue(kAllSessionPhaseKinds, raw);
}

// A snapshot of the session timer, read by the reactive controller and the panel.
// Plain data: copies are cheap and carry no link back to the timer.
struct PhaseSignal {
    SessionPhaseKind kind = SessionPhaseKind::idle;
    double remainingInPhase = 0;  // seconds left in the current phase
    double elapsedTotal = 0;      // session seconds run, paused time excluded
    int cycleIndex = 0;           // 1 for the first focus phase
    double cutoffProximity = 0;   // 0..1, how close the nearest cutoff is
    bool isWindingDown = false;   // inside the wind-down zone at a phase's end

    friend bool operator==(const PhaseSignal &, const PhaseSignal &) = default;
};

}  // namespace quietlume
