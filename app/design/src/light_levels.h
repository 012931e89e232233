#pragma once

// The strengths of the glows: how energy, the lit state and the appearance turn
// into opacities. Kept apart from the painting so they can be checked as numbers.

#include "qlm_tokens.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <array>

namespace quietlume {

struct GradientStop {
    double position;
    QColor colour;
};
using ThreeStops = std::array<GradientStop, 3>;
using FourStops = std::array<GradientStop, 4>;

// Lamp: inner colour, middle colour, clear. In the light appearance it darkens
// (plus-darker), in the dark it adds light (plus-lighter).
ThreeStops lampStops(double intensity, qlm::Scheme scheme);

// Niche: black fill at depth x 0.16, and a hairline fading from black at the top
// through clear to brass at the bottom.
struct NicheLevels {
    double fill;
    double strokeTop;
    double strokeBottom;
};
NicheLevels nicheLevels(double depth);

// CeilingLight: overall intensity and the wash and beam gains.
double ceilingIntensity(bool lit, double energy);
struct CeilingGains {
    double wash;
    double beam;
};
CeilingGains ceilingGains(double intensity, qlm::Scheme scheme);
ThreeStops ceilingWashStops(double wash, qlm::Scheme scheme);
FourStops ceilingBeamStops(double beam, qlm::Scheme scheme);

// GrooveEcho: the gradient strength; `litAmount` runs from 0 (unlit) to 1 (lit),
// so a change of the lit state can be animated between the two.
double grooveEchoStrength(double strength, double energy, double litAmount, qlm::Scheme scheme);
FourStops grooveEchoStops(double strength, qlm::Scheme scheme);
double grooveEchoEnergy(bool lit, double energy);

// Watercolour blooms.
struct Bloom {
    qlm::DynamicColour colour;
    double size;   // diameter in points
    double phase;  // radians
    double ax;     // drift amplitudes as fractions of the view
    double ay;
    QPointF origin;  // rest position in unit coordinates
};
const std::array<Bloom, 3> &watercolourBlooms();
QPointF bloomCentre(const Bloom &bloom, QSizeF size, double time);
ThreeStops bloomStops(const Bloom &bloom, double energy, qlm::Scheme scheme);
double watercolourTime(bool moving, double seconds);

// The record's sheen: six stops around a conic gradient starting at -38 degrees.
std::array<GradientStop, 6> sheenStops(double energy, qlm::Scheme scheme);

}  // namespace quietlume
