#pragma once

// Springs as easing curves. QML's SpringAnimation is driven by spring constant,
// damping and mass and has no notion of a response period, so the motion tokens
// are turned into closed-form damped-oscillator curves instead.

#include "qlm_tokens.h"

#include <QEasingCurve>

namespace quietlume {

// Fraction of the way from start to target after `seconds` of a spring released
// at rest (0 at t = 0, tending to 1; above 1 while it overshoots).
double springProgress(double response, double damping, double seconds);

// How long the spring takes until it stays within 0.1 % of its target.
double springSettleTime(double response, double damping);

// The curve, duration and delay that play a motion token in a Qt animation.
struct MotionCurve {
    QEasingCurve easing;
    int durationMs;
    int delayMs;
};
MotionCurve motionCurve(const qlm::Motion &motion);

// Interpolated value of a motion between `from` and `to`, `seconds` after it was
// asked for (the delay included).
double motionValue(const qlm::Motion &motion, double from, double to, double seconds);

}  // namespace quietlume
