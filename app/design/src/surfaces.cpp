/*
 * Draws the backdrops that views sit on. Each paint() starts from the item's current size and
 * properties, so nothing is carried from one paint to the next. Plaster, niche and card follow one
 * pattern: build an outline path, fill it, then stroke a hairline over the fill's edge. The lamp
 * has no outline and fills its bounds with a radial gradient.
 */
#include "surfaces.h"

#include "notch_outline.h"
#include "paint_helpers.h"

namespace quietlume {

namespace {
// How much of the plaster colour the stand-in for the translucent material shows.
constexpr double kPlasterMaterialOpacity = 0.72;
constexpr double kPlasterHairline = 0.14;
}  // namespace

PlasterSurface::PlasterSurface(QQuickItem *parent) : DesignItem(parent) {}

void PlasterSurface::paint(QPainter *painter)
{
    const QSizeF s = size();
    // Shoulder and flare count only for the notch, and the radius only for the rounded rectangle.
    const QPainterPath path = m_outline == Outline::Notch ? notchOutline(s.width(), s.height(), m_shoulder, m_flare)
                                                          : roundedOutline(s, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, qlm::withAlpha(qlm::resolve(qlm::plaster, scheme()), kPlasterMaterialOpacity));
    painter->strokePath(path, QPen(qlm::withAlpha(qlm::resolve(qlm::brass, scheme()), kPlasterHairline), 1));
}

Niche::Niche(QQuickItem *parent) : DesignItem(parent), m_radius(qlm::radius::niche) {}

void Niche::paint(QPainter *painter)
{
    const NicheLevels levels = nicheLevels(m_depth);
    const QPainterPath path = roundedOutline(size(), m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    // QColor::fromRgbF accepts an alpha only from 0 to 1, so a level of 1.2 is held at 1.0 and
    // drawn as solid black.
    painter->fillPath(path, QColor::fromRgbF(0, 0, 0, float(std::clamp(levels.fill, 0.0, 1.0))));
    const QColor top = QColor::fromRgbF(0, 0, 0, float(std::clamp(levels.strokeTop, 0.0, 1.0)));
    const QColor bottom = qlm::withAlpha(qlm::resolve(qlm::brass, scheme()), levels.strokeBottom);
    painter->strokePath(path, QPen(hairlineBrush(size(), top, bottom), 1));
}

PlasterCard::PlasterCard(QQuickItem *parent) : DesignItem(parent), m_radius(qlm::radius::panel) {}

void PlasterCard::paint(QPainter *painter)
{
    const QPainterPath path = roundedOutline(size(), m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, qlm::withAlpha(qlm::resolve(qlm::plaster, scheme()), m_fill));
    const QColor top = QColor::fromRgbF(0, 0, 0, 0.3f);
    const QColor bottom = qlm::withAlpha(qlm::resolve(qlm::brass, scheme()), 0.2);
    painter->strokePath(path, QPen(hairlineBrush(size(), top, bottom), 1));
}

Lamp::Lamp(QQuickItem *parent) : DesignItem(parent) {}

void Lamp::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(QPointF(0, 0), size());
    if (m_clipToCircle) {
        const double diam = std::min(bounds.width(), bounds.height());
        QPainterPath circle;
        // The circle takes the shorter side and stays centred: a 200 by 120 item gets a diameter
        // of 120, spanning x from 40 to 160. The clip has to be in place before the fill below.
        circle.addEllipse(QRectF(bounds.center() - QPointF(diam / 2, diam / 2), QSizeF(diam, diam)));
        painter->setClipPath(circle);
    }
    painter->fillRect(bounds, radialBrush(bounds.center(), m_radius, lampStops(m_intensity, scheme())));
}

}  // namespace quietlume
