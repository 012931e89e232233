#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quietlume {

// The three influences on the music that the user can switch off one by one. The raw
// strings are stored settings keys, snapshot keys and command reasons: never change them.
enum class Stimulus { typing, pomodoroPhase, sessionDeadline };

inline constexpr std::array<Stimulus, 3> kAllStimuli{Stimulus::typing, Stimulus::pomodoroPhase,
                                                     Stimulus::sessionDeadline};

constexpr std::string_view rawValue(Stimulus stimulus)
{
    switch (stimulus) {
        case Stimulus::typing: return "typing";
        case Stimulus::pomodoroPhase: return "pomodoroPhase";
        case Stimulus::sessionDeadline: return "sessionDeadline";
    }
    return "typing";
}

constexpr std::optional<Stimulus> stimulusFromRaw(std::string_view raw)
{
    for (Stimulus stimulus : kAllStimuli) {
        if (rawValue(stimulus) == raw) return stimulus;
    }
    return std::nullopt;
}

}  // namespace quietlume
