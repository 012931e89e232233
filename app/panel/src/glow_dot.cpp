/*
 * Paints two small vector items for QML, a lit dot and a gear, working out their shapes from the
 * item's current size on each paint. Values that matter to the picture reach it through setters,
 * which skip equal values and otherwise store, ask for a repaint and then signal. No geometry is
 * kept between paints.
 */
#include "glow_dot.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace quietlume {

namespace {

// Scales the colour's own alpha instead of replacing it: a colour at 0.5 with alpha 0.5 comes out
// at 0.25.
QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * double(colour.alphaF())));
    return colour;
}

}  // namespace

GlowDot::GlowDot(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void GlowDot::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2, height() / 2);
    const qreal radius = m_diameter / 2;
    if (m_glowRadius > 0 && m_glowOpacity > 0) {
        const qreal outer = radius + m_glowRadius;
        QRadialGradient glow(centre, outer);
        glow.setColorAt(0, withAlpha(m_color, m_glowOpacity));
        // This stop lies on the dot's edge, so the steeper fade starts just outside it. With
        // diameter 6 and glow radius 9, it is 3 / 12 = 0.25.
        glow.setColorAt(radius / outer, withAlpha(m_color, m_glowOpacity * 0.6));
        glow.setColorAt(1, withAlpha(m_color, 0));
        painter->setPen(Qt::NoPen);
        painter->setBrush(glow);
        painter->drawEllipse(centre, outer, outer);
    }
    painter->setPen(Qt::NoPen);
    // Drawn after the glow, so a fill opacity below 1 lets the glow's centre show through.
    painter->setBrush(withAlpha(m_color, m_fillOpacity));
    painter->drawEllipse(centre, radius, radius);
}

GearGlyph::GearGlyph(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void GearGlyph::setColor(const QColor &value)
{
    if (value == m_color) return;
    m_color = value;
    update();
    emit colorChanged();
}

void GearGlyph::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const QPointF centre(width() / 2, height() / 2);
    const qreal outer = side * 0.48, inner = side * 0.36, hole = side * 0.15;
    constexpr int kTeeth = 8;
    // Each tooth spans a little less than half of its sector, with slanted flanks.
    QPainterPath gear;
    for (int i = 0; i < kTeeth; ++i) {
        const double sector = 2 * std::numbers::pi / kTeeth;
        const double a0 = i * sector;
        // With 8 teeth a sector is 45 degrees: the foot reaches 12.6 degrees to each side of the
        // tooth's middle, the tip 8.1.
        const double points[][2] = {{a0 - sector * 0.28, inner},
                                    {a0 - sector * 0.18, outer},
                                    {a0 + sector * 0.18, outer},
                                    {a0 + sector * 0.28, inner}};
        for (const auto &[angle, r] : points) {
            const QPointF p(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
            if (gear.elementCount() == 0)
                gear.moveTo(p);
            else
                gear.lineTo(p);
        }
    }
    gear.closeSubpath();
    gear.addEllipse(centre, hole, hole);
    // Points in the hole lie inside both the outline and the ellipse; the even count leaves them
    // unpainted.
    gear.setFillRule(Qt::OddEvenFill);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    painter->drawPath(gear);
}

}  // namespace quietlume
