#pragma once

// The panel's outline as an item: filled (black by default) and used as the
// hit area, so clicks beside the flares or below the curved corners fall through.

#include "design_item.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class NotchShape : public DesignItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal shoulder READ shoulder WRITE setShoulder NOTIFY shoulderChanged)
    Q_PROPERTY(qreal flare READ flare WRITE setFlare NOTIFY flareChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit NotchShape(QQuickItem *parent = nullptr);
    qreal shoulder() const { return m_shoulder; }
    void setShoulder(qreal value) { assign(m_shoulder, value, &NotchShape::shoulderChanged); }
    qreal flare() const { return m_flare; }
    void setFlare(qreal value) { assign(m_flare, value, &NotchShape::flareChanged); }
    QColor color() const { return m_color; }
    void setColor(const QColor &c) { assign(m_color, c, &NotchShape::colorChanged); }

    bool contains(const QPointF &point) const override;
    void paint(QPainter *painter) override;

signals:
    void shoulderChanged();
    void flareChanged();
    void colorChanged();

private:
    qreal m_shoulder = 0;
    qreal m_flare = 0;
    QColor m_color;
};

}  // namespace quietlume
