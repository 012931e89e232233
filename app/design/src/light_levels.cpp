/*
 * Turns energy, lit state and appearance into opacities and gradient stops, with no state beyond
 * constant tables. For the ceiling light the results chain: intensity feeds the gains, and the
 * gains feed the wash and beam stops. The groove echo's strength likewise feeds its stops. Each
 * glow ends in a clear stop, so it has no hard edge.
 */
#include "light_levels.h"

#include <algorithm>
#include <cmath>

namespace quietlume {

namespace {

using qlm::Scheme;

QColor tok(qlm::DynamicColour colour, Scheme scheme, double opacity)
{
    return qlm::withAlpha(qlm::resolve(colour, scheme), opacity);
}

const QColor kClear(0, 0, 0, 0);

double clampedEnergy(double energy) { return energy <= 0 ? 0 : std::min(energy, 1.0); }

}  // namespace

ThreeStops lampStops(double intensity, Scheme scheme)
{
    // The added parts keep a faint glow at intensity 0; at 0.5 the opacities are 0.27 and 0.13
    // before the light appearance's gain.
    const double inner = intensity * 0.42 + 0.06;
    const double middle = intensity * 0.2 + 0.03;
    if (scheme == Scheme::Light) {
        const double gain = qlm::groove::lightLampGain;
        return {
            {{0, tok(qlm::ember, scheme, inner * gain)}, {0.5, tok(qlm::teak, scheme, middle * gain)}, {1, kClear}}};
    }
    return {{{0, tok(qlm::emberLit, scheme, inner)}, {0.5, tok(qlm::ember, scheme, middle)}, {1, kClear}}};
}

NicheLevels nicheLevels(double depth) { return {depth * 0.16, depth * 0.38, depth * 0.22}; }

double ceilingIntensity(bool lit, double energy)
{
    // Unlit, energy plays no part. Lit, it moves the result from 0.4 to 0.75, so lit is brighter
    // even in silence.
    if (!lit) return 0.2;
    return 0.4 + 0.35 * clampedEnergy(energy);
}

CeilingGains ceilingGains(double intensity, Scheme scheme)
{
    if (scheme == Scheme::Light) return {qlm::groove::lightLampGain * intensity, qlm::groove::lightGain * intensity};
    return {intensity, intensity};
}

ThreeStops ceilingWashStops(double w, Scheme scheme)
{
    if (scheme == Scheme::Light)
        return {{{0, tok(qlm::ember, scheme, 0.3 * w)}, {0.5, tok(qlm::brass, scheme, 0.14 * w)}, {1, kClear}}};
    return {{{0, tok(qlm::emberLit, scheme, 0.22 * w)}, {0.5, tok(qlm::ember, scheme, 0.09 * w)}, {1, kClear}}};
}

FourStops ceilingBeamStops(double b, Scheme scheme)
{
    if (scheme == Scheme::Light)
        return {{{0, tok(qlm::emberLit, scheme, 0.52 * b)},
                 {1.0 / 3, tok(qlm::ember, scheme, 0.42 * b)},
                 {2.0 / 3, tok(qlm::teak, scheme, 0.3 * b)},
                 {1, kClear}}};
    return {{{0, tok(qlm::emberLit, scheme, 0.85 * b)},
             {1.0 / 3, tok(qlm::ember, scheme, 0.45 * b)},
             {2.0 / 3, tok(qlm::brass, scheme, 0.2 * b)},
             {1, kClear}}};
}

double grooveEchoStrength(double strength, double energy, double litAmount, Scheme scheme)
{
    const double litFactor = 1 + 0.45 * clampedEnergy(energy);
    // Only the energy's share is blended: at energy 1 and litAmount 0.5 the factor is 1 + 0.45 x
    // 0.5 = 1.225, and at litAmount 0 the strength passes unchanged.
    const double s = strength * (1 + (litFactor - 1) * std::clamp(litAmount, 0.0, 1.0));
    return scheme == Scheme::Light ? s * qlm::groove::lightGain : s;
}

FourStops grooveEchoStops(double s, Scheme scheme)
{
    if (scheme == Scheme::Light)
        return {{{0, tok(qlm::emberLit, scheme, 0.34 * s)},
                 {1.0 / 3, tok(qlm::ember, scheme, 0.28 * s)},
                 {2.0 / 3, tok(qlm::teak, scheme, 0.2 * s)},
                 {1, kClear}}};
    return {{{0, tok(qlm::emberLit, scheme, 0.55 * s)},
             {1.0 / 3, tok(qlm::ember, scheme, 0.3 * s)},
             {2.0 / 3, tok(qlm::brass, scheme, 0.14 * s)},
             {1, kClear}}};
}

// Unlit, a fixed 0.35 stands in for the energy, so the echo doesn't follow the music.
double grooveEchoEnergy(bool lit, double energy) { return lit ? std::clamp(energy, 0.0, 1.0) : 0.35; }

const std::array<Bloom, 3> &watercolourBlooms()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const std::array<Bloom, 3> blooms{{
        {qlm::ember, 300, 0, 0.12, 0.07, {0.18, 0.30}},
        {qlm::brass, 240, 2.1, 0.09, 0.11, {0.72, 0.22}},
        {qlm::olive, 260, 4.3, 0.14, 0.06, {0.55, 0.78}},
    }};
    return blooms;
}

QPointF bloomCentre(const Bloom &bloom, QSizeF size, double time)
{
    // The two axes run at different rates, so the path doesn't close after one turn. Time 0 isn't
    // the origin either: the first bloom then stands at 0.18 across and 0.30 + 0.07 = 0.37 down.
    return {size.width() * (bloom.origin.x() + bloom.ax * std::sin(time + bloom.phase)),
            size.height() * (bloom.origin.y() + bloom.ay * std::cos(0.83 * time + bloom.phase))};
}

ThreeStops bloomStops(const Bloom &bloom, double energy, Scheme scheme)
{
    const double k = scheme == Scheme::Light ? 1.4 : 1.0;
    // Energy lifts only the centre: at 1 it is 0.25, or 0.35 in the light appearance, while the
    // middle stop keeps its level.
    return {{{0, tok(bloom.colour, scheme, k * (0.15 + 0.1 * energy))},
             {0.5, tok(bloom.colour, scheme, 0.05 * k)},
             {1, kClear}}};
}

double watercolourTime(bool moving, double seconds) { return moving ? 0.06 * seconds : 0; }

std::array<GradientStop, 6> sheenStops(double energy, Scheme scheme)
{
    // Both ends are clear, so no seam shows where the circle closes. Two highlights stand between
    // them, of 0.36 and 0.17 at energy 1, parted by a clear stretch from 0.4 to 0.6.
    return {{{0, kClear},
             {0.2, tok(qlm::emberLit, scheme, 0.16 + 0.2 * energy)},
             {0.4, kClear},
             {0.6, kClear},
             {0.8, tok(qlm::emberLit, scheme, 0.07 + 0.1 * energy)},
             {1, kClear}}};
}

}  // namespace quietlume
