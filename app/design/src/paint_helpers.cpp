/*
 * Turns plain sizes, rings and blooms into Qt paths, brushes and strokes. The two drawing
 * functions change the painter between a save and a restore, so the caller gets its pen, brush,
 * opacity and blend mode back.
 */
#include "paint_helpers.h"

#include <QLinearGradient>

namespace quietlume {

namespace {
constexpr double kBloomBlur = 26;
}

QPainterPath roundedOutline(QSizeF size, double radius)
{
    QPainterPath path;
    const QRectF rect = QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius over half the shorter side is cut to that half; the max below keeps a size under
    // one pixel from giving a negative radius.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, std::max(r, 0.0), std::max(r, 0.0));
    return path;
}

QBrush hairlineBrush(QSizeF size, QColor top, QColor bottom)
{
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(0.5, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, bottom);
    return QBrush(gradient);
}

void strokeGrooves(QPainter &painter, const std::vector<GrooveRing> &rings, const QBrush &brush)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (const auto &ring : rings) {
        painter.setOpacity(ring.strong ? 1.0 : 0.5);
        painter.setPen(QPen(brush, ring.strong ? 1.3 : 0.7));
        painter.drawPolygon(ring.points);
    }
    painter.restore();
}

void paintWatercolour(QPainter &painter, QSizeF size, double energy, double time, qlm::Scheme scheme)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    if (scheme == qlm::Scheme::Dark) painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (const Bloom &bloom : watercolourBlooms()) {
        const QPointF centre = bloomCentre(bloom, size, time);
        const double radius = bloom.size / 2;
        const double reach = radius + kBloomBlur;
        auto stops = bloomStops(bloom, energy, scheme);
        // A bloom of size 148 has radius 74 and reach 100, so a stop at 0.5 moves to 0.37, the
        // same distance from the centre. The stop at 1 stays on the rim, which stretches the last
        // fade over the blur width.
        for (auto &stop : stops) stop.position = stop.position >= 1 ? 1 : stop.position * radius / reach;
        painter.setBrush(radialBrush(centre, reach, stops));
        painter.drawEllipse(centre, reach, reach);
    }
    painter.restore();
}

}  // namespace quietlume
