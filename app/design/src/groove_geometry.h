#pragma once

// Geometry of the grooves: the wobbling rings of the backdrops and the still
// rings of the record's disc.

#include <QPolygonF>
#include <QSizeF>
#include <vector>

namespace quietlume {

// Seconds since 1 January 2001 00:00 UTC, the time base the backdrops' drift is
// defined on.
double timelineSeconds();

struct GrooveRing {
    QPolygonF points;  // closed: the last point repeats the first angle
    bool strong;       // every seventh ring is drawn brighter and wider
};

// Wobble amplitude in points: 5 at rest, up to 14 at full energy.
double grooveAmplitude(double energy);

// Drift phase of the rings; a still picture (not moving) always uses 0.
double grooveTime(bool moving, double seconds, double seed);

// The rings for a view of `size`, centred right of and below its middle, growing
// by 11.5 % each until they reach past the far corner.
std::vector<GrooveRing> grooveRings(QSizeF size, double energy, double time);

struct DiscGroove {
    double radius;
    bool bright;
};

// The disc's grooves for a disc of radius R: always 58, every eighth one brighter.
std::vector<DiscGroove> discGrooves(double discRadius);

// Sizes on a record of diameter d.
struct DiscMetrics {
    double labelRadius;    // a = 0.3 d
    double titleRadius;    // 0.68 a
    double titleFontSize;  // 0.2 a
    double innerRing;      // diameter 0.78 a
    double spindle;        // diameter, never under 2 pt
    double outerGroove;    // 0.985 R
    double bodyStart;      // radial gradient of the body
    double bodyEnd;
};
DiscMetrics discMetrics(double diameter);

}  // namespace quietlume
