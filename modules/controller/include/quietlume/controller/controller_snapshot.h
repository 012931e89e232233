#pragma once

#include "quietlume/controller/conditioning_command.h"
#include "quietlume/controller/control_state.h"
#include "quietlume/sensing/activity_signal.h"
#include "quietlume/session/phase_signal.h"

#include <QMap>
#include <QString>

#include <optional>

namespace quietlume {

// Everything the controller knows, as plain values, for display and for the energy level.
struct ControllerSnapshot {
    ControlState state;
    QMap<QString, bool> enabled;  // keyed by the stimuli's raw values
    double intensity = 0.5;
    double momentum = 0.5;
    double energyTarget = 0.5;
    std::optional<ConditioningCommand> lastCommand;
    std::optional<double> lastCommandAt;  // wall clock, Unix seconds
    std::optional<ActivitySignal> latestActivity;
    std::optional<PhaseSignal> latestPhase;

    friend bool operator==(const ControllerSnapshot &, const ControllerSnapshot &) = default;
};

}  // namespace quietlume
