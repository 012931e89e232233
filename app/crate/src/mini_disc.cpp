/*
 * Paints the record as concentric circles from the back to the front, each centred in the item and
 * coloured for the current scheme.
 */
#include "mini_disc.h"

#include <QPainter>

namespace quietlume {

MiniDisc::MiniDisc(QQuickItem *parent) : DesignItem(parent)
{
    // Hover and clicks belong to the card or field beneath.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void MiniDisc::paint(QPainter *painter)
{
    const QPointF centre(width() / 2, height() / 2);
    // The shorter side sets the size, so the record stays round in an oblong frame.
    const double diameter = std::min(width(), height());
    const QColor brass = qlm::resolve(qlm::brass, scheme());
    auto circle = [&](double across) {
        return QRectF(centre.x() - across / 2, centre.y() - across / 2, across, across);
    };

    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(qlm::resolve(qlm::notchBlack, scheme()));
    painter->drawEllipse(circle(diameter));

    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(qlm::withAlpha(brass, 0.16), 0.5));
    // The inset applies on both sides: a 24 by 20 frame gives a record 20 across and a groove 20 -
    // 2 * 2.5 = 15 across.
    painter->drawEllipse(circle(diameter - 2 * kGrooveInset));

    painter->setBrush(qlm::resolve(qlm::plaster, scheme()));
    painter->setPen(QPen(qlm::withAlpha(brass, 0.45), 0.5));
    painter->drawEllipse(circle(kLabelDiameter));

    painter->setPen(Qt::NoPen);
    painter->setBrush(brass);
    painter->drawEllipse(circle(kSpindleDiameter));
}

}  // namespace quietlume
