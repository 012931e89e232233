/*
 * Declares the formatters that turn sensing, session and controller values into finished console
 * strings. They are free functions without shared state, so they can be called in whatever order
 * suits.
 */
#pragma once

#include "quietlume/controller/conditioning_command.h"
#include "quietlume/controller/control_state.h"
#include "quietlume/sensing/activity_signal.h"
#include "quietlume/session/phase_signal.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace quietlume {

// The tuning console's words and number formats, so the view only shows them.
namespace ConsoleText {

QString activityRow(const std::optional<ActivitySignal> &activity);
QString phaseRow(const std::optional<PhaseSignal> &phase);
QString emasRow(const ControlState &state);
// The age is separate from the command; without a command the row is a dash, whatever the age.
QString lastCommandRow(const std::optional<ConditioningCommand> &command, std::optional<double> agoSeconds);
QString droppedRow(std::uint64_t droppedFrames);
QString takeRow(qint64 takeCount, qint64 seedRotation);
QString sensingRow();

QString transportLabel(bool isRunning);
QString modeLine(bool manualMode);
QString seedLabel(int seedRotation);
// Shows whole seconds when on, otherwise "off".
QString vinylValue(bool on, double seconds);
QString applyLabel(bool applying);                // "Apply" / "encoding…"
QString applyAnchorsLabel(bool applyingAnchors);  // "Apply anchors" / "encoding…"
// The caller picks the number of decimals for its parameter.
QString parameterValue(double value, int decimals);
QString instrumentalTooltip();

}  // namespace ConsoleText

}  // namespace quietlume
