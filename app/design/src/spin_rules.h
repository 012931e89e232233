#pragma once

// How fast the record turns and when a change of speed is worth applying.

namespace quietlume {

inline constexpr double kBaseSpinRate = 360.0 / 14.0;  // one turn in 14 s
inline constexpr double kRetimeThreshold = kBaseSpinRate / 100;

struct SpinInputs {
    double energy;
    bool isSpinning;
    bool reduceMotion;
    bool windowVisible;
    bool screensAwake;
};

// Degrees per second; 0 whenever the record must not or cannot be seen turning.
double degreesPerSecond(const SpinInputs &inputs);

// A new speed is applied when it starts or stops the record, or moves more than
// a hundredth of the base rate away from the speed last applied, so a steady
// energy causes no work at all.
bool needsRetime(double applied, double requested);

// The record's angle as a function of time, continuous across speed changes:
// retiming keeps the angle shown at that instant and only changes the rate.
class SpinClock {
public:
    double angleAt(double seconds) const;
    double rate() const { return m_rate; }
    void retime(double seconds, double degreesPerSecond);

private:
    double m_baseAngle = 0;
    double m_since = 0;
    double m_rate = 0;
};

}  // namespace quietlume
