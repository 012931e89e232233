#pragma once

// Brushes and drawings shared by the painted items.

#include "groove_geometry.h"
#include "light_levels.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace quietlume {

template <std::size_t N>
QGradientStops toStops(const std::array<GradientStop, N> &stops)
{
    QGradientStops out;
    for (const auto &stop : stops) out << QGradientStop(stop.position, stop.colour);
    return out;
}

// A radial gradient from the centre out to `radius`.
template <std::size_t N>
QBrush radialBrush(QPointF centre, double radius, const std::array<GradientStop, N> &stops)
{
    QRadialGradient gradient(centre, radius);
    gradient.setStops(toStops(stops));
    return QBrush(gradient);
}

// An elliptical gradient: the unit circle stretched over `size`, centred at a
// unit point, reaching `fraction` of the width and height.
template <std::size_t N>
QBrush ellipticalBrush(QSizeF size, QPointF unitCentre, double fraction, const std::array<GradientStop, N> &stops)
{
    QRadialGradient gradient(unitCentre, fraction);
    gradient.setStops(toStops(stops));
    QBrush brush(gradient);
    brush.setTransform(QTransform::fromScale(size.width(), size.height()));
    return brush;
}

// A rounded rectangle inset by half a pixel so a 1 pt hairline stays inside.
QPainterPath roundedOutline(QSizeF size, double radius);

// A top-to-bottom hairline gradient: top colour, clear, bottom colour.
QBrush hairlineBrush(QSizeF size, QColor top, QColor bottom);

// Strokes the groove rings with `brush`: strong rings fully at 1.3 pt, the others
// at half strength and 0.7 pt. Used plain (white) and as a light beam seen only
// through the grooves.
void strokeGrooves(QPainter &painter, const std::vector<GrooveRing> &rings, const QBrush &brush);

// The three drifting colour blooms. Qt Quick has no blur without shader effects,
// so each bloom's gradient is widened by the blur radius instead.
void paintWatercolour(QPainter &painter, QSizeF size, double energy, double time, qlm::Scheme scheme);

}  // namespace quietlume
