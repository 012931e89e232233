/*
 * Computes the rings as plain numbers, without painting. The backdrop's rings wobble with energy
 * and a drift phase made from the clock, while the disc's grooves and sizes depend on its diameter
 * alone.
 */
#include "groove_geometry.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace quietlume {

namespace {
constexpr qint64 kReferenceDateMs = 978307200000;  // 2001-01-01T00:00:00Z
constexpr int kRingSteps = 76;
constexpr double kFirstRing = 13;
constexpr double kRingGrowth = 1.115;
}  // namespace

double timelineSeconds() { return double(QDateTime::currentMSecsSinceEpoch() - kReferenceDateMs) / 1000.0; }

// Energy 0.5 gives 9.5; values outside 0 to 1 are held at 5 or 14.
double grooveAmplitude(double energy) { return energy <= 0 ? 5 : 5 + 9 * std::min(energy, 1.0); }

double grooveTime(bool moving, double seconds, double seed) { return moving ? 0.045 * seconds + seed : 0; }

std::vector<GrooveRing> grooveRings(QSizeF size, double energy, double time)
{
    std::vector<GrooveRing> rings;
    const double w = size.width();
    const double h = size.height();
    // The far corner is at most 0.8 of the diagonal from the rings' centre, so this limit lies
    // beyond it.
    const double limit = 0.95 * std::hypot(w, h);
    if (limit <= kFirstRing) return rings;
    const double cx = 0.8 * w;
    const double cy = 0.58 * h;
    const double a = grooveAmplitude(energy);
    double r = kFirstRing;
    for (int i = 0; r < limit; ++i, r *= kRingGrowth) {
        QPolygonF points;
        points.reserve(kRingSteps + 1);
        for (int j = 0; j <= kRingSteps; ++j) {
            const double angle = 2 * std::numbers::pi * j / kRingSteps;
            // Whole multiples of the angle make the last point meet the first; a fraction would
            // leave a gap in the ring.
            const double rho =
                r + a * std::sin(0.22 * i + time + 3 * angle) + 0.45 * a * std::sin(0.11 * i + 5 * angle - 0.7 * time);
            points << QPointF(cx + rho * std::cos(angle), cy + rho * std::sin(angle));
        }
        rings.push_back({std::move(points), i % 7 == 0});
    }
    return rings;
}

std::vector<DiscGroove> discGrooves(double discRadius)
{
    std::vector<DiscGroove> grooves;
    double r = 0.985 * discRadius;
    for (int i = 0; 0.3 * discRadius < r; ++i) {
        const bool bright = i % 8 == 0;
        grooves.push_back({r, bright});
        // Steps scale with the radius, so the count doesn't depend on it. Eight steps take 0.021 +
        // 7 x 0.0105 = 0.0945; groove 57 is at 0.3025 and the next, at 0.292, ends the loop.
        r -= (bright ? 0.021 : 0.0105) * discRadius;
    }
    return grooves;
}

DiscMetrics discMetrics(double diameter)
{
    const double a = 0.3 * diameter;
    // Values follow the order of the struct's fields.
    return {a,
            0.68 * a,
            0.2 * a,
            0.78 * a,
            std::max(0.02 * diameter, 2.0),
            0.985 * diameter / 2,
            0.05 * diameter,
            0.62 * diameter};
}

}  // namespace quietlume
