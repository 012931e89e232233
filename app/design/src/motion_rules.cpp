/*
 * Reduces the conditions for endless motion to one yes or no, and works out the pace and
 * brightness of that motion from plain numbers, keeping no state.
 */
#include "motion_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quietlume {

namespace {
constexpr double kVisibleStepPixels = 0.5;
}

bool motionRuns(const MotionSight &sight)
{
    return sight.wanted && !sight.reduceMotion && sight.itemVisible && sight.windowShown && sight.windowUncovered &&
           sight.screensAwake;
}

int spinStepMs(double diameter, double degreesPerSecond)
{
    if (degreesPerSecond == 0 || diameter <= 0) return 0;
    const double pixelsPerSecond = diameter / 4 * std::abs(degreesPerSecond) * std::numbers::pi / 180;
    // At 200 pixels and 25.7 degrees per second the speed is about 22.4 pixels per second, so half
    // a pixel takes 22 ms.
    return std::max(kFrameMs, int(1000 * kVisibleStepPixels / pixelsPerSecond));
}

double breathLevel(double seconds)
{
    // A negative time counts as 0, fully bright; 0.95 s gives phase 0.5 and level 0.5.
    const double phase = std::fmod(std::max(seconds, 0.0), 2 * kBreathHalfSeconds) / kBreathHalfSeconds;
    // 0..1 going down, 1..2 coming back up; quadratic ease in and out.
    const double x = phase < 1 ? phase : phase - 1;
    const double eased = x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
    return phase < 1 ? 1 - eased : eased;
}

}  // namespace quietlume
