/*
 * Fills the outline and answers hit tests from the same path, so the clickable area follows the
 * painted one through each change of size, shoulder or flare.
 */
#include "notch_shape.h"

#include "notch_outline.h"

#include <QPainter>

namespace quietlume {

NotchShape::NotchShape(QQuickItem *parent)
    : DesignItem(parent), m_color(qlm::resolve(qlm::notchBlack, qlm::Scheme::Dark))
{}

bool NotchShape::contains(const QPointF &point) const
{
    return notchOutline(width(), height(), m_shoulder, m_flare).contains(point);
}

void NotchShape::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(notchOutline(width(), height(), m_shoulder, m_flare), m_color);
}

}  // namespace quietlume
