/*
 * Builders for signals and anchors plus a tick loop, shared by the controller tests. The signal
 * builders fill the fields a test does not care about with neutral values, and the loop keeps the
 * commands that were sent, paired with the time of their tick.
 */
#pragma once

#include "quietlume/controller/controller_core.h"

#include <vector>

namespace quietlume::test {

struct Emitted {
    double at;
    ConditioningCommand command;
};

inline QStringList anchorTexts(int count)
{
    QStringList anchors;
    for (int i = 0; i < count; ++i) anchors << QStringLiteral("anchor %1").arg(i);
    return anchors;
}

// Ticks every half second from `from` up to and including `until`, as the app's loop does.
inline std::vector<Emitted> tickThrough(ControllerCore &controller, double from, double until)
{
    std::vector<Emitted> emitted;
    // The time is computed from the index rather than summed up, so no rounding error builds up
    // and the last tick can land exactly on the end.
    for (int i = 0; from + i * 0.5 <= until; ++i) {
        const double now = from + i * 0.5;
        if (auto command = controller.tick(now)) emitted.push_back({now, *command});
    }
    return emitted;
}

inline ActivitySignal typingAt(double eventsPerSecond) { return {eventsPerSecond, 0, 0, 0}; }

inline PhaseSignal phase(SessionPhaseKind kind, double remaining, double elapsed, int cycle, double proximity = 0,
                         bool windingDown = false)
{
    return {kind, remaining, elapsed, cycle, proximity, windingDown};
}

}  // namespace quietlume::test
