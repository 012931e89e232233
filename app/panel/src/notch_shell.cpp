/*
 * Paints the surface's backing, shadow and lip along one shared outline. Each paint passes its
 * size, shoulder and flare through notchLimits and builds the path with notchOutline, so the
 * layers line up only while all three items are given matching values. Colours are resolved from
 * the scheme at each paint.
 */
#include "notch_shell.h"

#include "notch_outline.h"

#include <QLinearGradient>
#include <QPainter>

namespace quietlume {

namespace {

constexpr double kShadowOpacity = 0.22;
constexpr double kShadowRadius = 12;
constexpr double kShadowDrop = 5;
// Qt Quick has no blur on the software renderer: the shadow's soft edge is a
// stack of widening strokes, each adding a little darkness.
constexpr int kShadowSteps = 6;
constexpr double kPlasterMaterial = 0.72;
constexpr double kPlasterHairline = 0.14;
constexpr double kLipWidth = 0.8;

QColor black(double opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }

QBrush verticalBrush(double height, const QGradientStops &stops)
{
    // A gradient needs distinct start and end points, so a height below 1 is stretched to 1.
    QLinearGradient gradient(0, 0, 0, std::max(1.0, height));
    gradient.setStops(stops);
    return QBrush(gradient);
}

}  // namespace

NotchShell::NotchShell(QQuickItem *parent) : CeilingLight(parent) {}

void NotchShell::paint(QPainter *painter)
{
    const NotchLimits g = notchLimits(width(), height(), m_shoulder, m_flare);
    const QPainterPath outline = notchOutline(g.width, g.height, g.shoulder, g.flare);
    painter->setRenderHint(QPainter::Antialiasing);
    // The clip stays set for the whole paint: it holds the ceiling light inside the outline and
    // leaves only the inner half of the hairline, whose pen is centred on the path.
    painter->setClipPath(outline);
    if (!m_expanded) {
        painter->fillPath(outline, qlm::resolve(qlm::notchBlack, scheme()));
        return;
    }
    const QColor plaster = qlm::resolve(qlm::plaster, scheme());
    painter->fillPath(outline, qlm::withAlpha(plaster, kPlasterMaterial));
    painter->strokePath(outline, QPen(qlm::withAlpha(qlm::resolve(qlm::brass, scheme()), kPlasterHairline), 1));
    // Laid over both the material fill and the hairline, so its opacity adds to theirs.
    painter->fillPath(outline, verticalBrush(g.height, {{0, qlm::withAlpha(plaster, qlm::scrim::top)},
                                                        {0.55, qlm::withAlpha(plaster, qlm::scrim::mid)},
                                                        {1, qlm::withAlpha(plaster, qlm::scrim::bottom)}}));
    // Comes last so that the light falls on the plaster instead of being covered by it.
    CeilingLight::paint(painter);
}

void NotchShadow::paint(QPainter *painter)
{
    // Margins lie left, right and below but not above: an item of 236 by 118 holds a surface of
    // 200 by 100, moved 18 to the right and not down.
    const NotchLimits g = notchLimits(width() - 2 * kMargin, height() - kMargin, m_shoulder, m_flare);
    const QPainterPath outline = notchOutline(g.width, g.height, g.shoulder, g.flare).translated(kMargin, 0);
    painter->setRenderHint(QPainter::Antialiasing);
    // Only outside the surface: the expanded scrim is translucent.
    QPainterPath outside;
    outside.addRect(boundingRect());
    painter->setClipPath(outside.subtracted(outline));
    // The drop of 5 plus the widest stroke's reach of 12 makes 17, which fits within kMargin.
    const QPainterPath dropped = outline.translated(0, kShadowDrop);
    painter->fillPath(dropped, black(kShadowOpacity / kShadowSteps));
    for (int i = 1; i <= kShadowSteps; ++i) {
        // Half of each pen lies outside the path, so widths 4, 8 up to 24 reach 2, 4 up to 12
        // outwards. A point 1 away is darkened by all the strokes, a point 11 away only by the
        // last.
        QPen pen(black(kShadowOpacity / kShadowSteps), 2 * kShadowRadius * i / kShadowSteps);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->strokePath(dropped, pen);
    }
}

void NotchLip::paint(QPainter *painter)
{
    const NotchLimits g = notchLimits(width(), height(), m_shoulder, m_flare);
    const QPainterPath outline = notchOutline(g.width, g.height, g.shoulder, g.flare);
    const QColor white = Qt::white;
    const QColor brass = qlm::resolve(qlm::brass, scheme());
    const QColor clear = Qt::transparent;
    // Expanded, the light is strongest at the top edge and a faint brass returns at the bottom;
    // otherwise the upper half stays clear and only the lower edge catches light.
    const QGradientStops stops =
        m_expanded
            ? QGradientStops{{0, qlm::withAlpha(white, 0.38)},
                             {1.0 / 3, qlm::withAlpha(white, 0.06)},
                             {2.0 / 3, clear},
                             {1, qlm::withAlpha(brass, 0.14)}}
            : QGradientStops{
                  {0, clear}, {0.5, clear}, {0.78, qlm::withAlpha(brass, 0.09)}, {1, qlm::withAlpha(white, 0.22)}};
    QPen pen(verticalBrush(g.height, stops), kLipWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->strokePath(outline, pen);
}

}  // namespace quietlume
