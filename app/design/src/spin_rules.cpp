/*
 * Picks the record's speed, filters out tiny speed changes and keeps the angle steady through
 * those applied.
 */
#include "spin_rules.h"

#include <algorithm>
#include <cmath>

namespace quietlume {

double degreesPerSecond(const SpinInputs &in)
{
    if (!in.isSpinning || in.reduceMotion || !in.windowVisible || !in.screensAwake) return 0;
    if (in.energy <= 0) return kBaseSpinRate;
    // Energy 0.5 gives 360 / 10.5, about 34 degrees per second; from 1 upwards it stays at 360 /
    // 7, about 51.
    return 360 / (14 - 7 * std::min(in.energy, 1.0));
}

bool needsRetime(double applied, double requested)
{
    if ((applied == 0) != (requested == 0)) return true;
    return std::abs(requested - applied) > kRetimeThreshold;
}

double SpinClock::angleAt(double seconds) const { return std::fmod(m_baseAngle + m_rate * (seconds - m_since), 360.0); }

void SpinClock::retime(double seconds, double degreesPerSecond)
{
    // Must come first: angleAt() still needs the old start time and rate.
    m_baseAngle = angleAt(seconds);
    m_since = seconds;
    m_rate = degreesPerSecond;
}

}  // namespace quietlume
