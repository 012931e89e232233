#pragma once

// A small round light: a filled dot with a soft glow around it, the panel's
// stand-in for a coloured shadow (no shader effects). The item is the glow's
// square; the dot sits in its centre.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class GlowDot : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY lookChanged)
    Q_PROPERTY(qreal diameter READ diameter WRITE setDiameter NOTIFY lookChanged)
    Q_PROPERTY(qreal fillOpacity READ fillOpacity WRITE setFillOpacity NOTIFY lookChanged)
    Q_PROPERTY(qreal glowOpacity READ glowOpacity WRITE setGlowOpacity NOTIFY lookChanged)
    Q_PROPERTY(qreal glowRadius READ glowRadius WRITE setGlowRadius NOTIFY lookChanged)

public:
    explicit GlowDot(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &value) { assign(m_color, value); }
    qreal diameter() const { return m_diameter; }
    void setDiameter(qreal value) { assign(m_diameter, value); }
    qreal fillOpacity() const { return m_fillOpacity; }
    void setFillOpacity(qreal value) { assign(m_fillOpacity, value); }
    qreal glowOpacity() const { return m_glowOpacity; }
    void setGlowOpacity(qreal value) { assign(m_glowOpacity, value); }
    qreal glowRadius() const { return m_glowRadius; }
    void setGlowRadius(qreal value) { assign(m_glowRadius, value); }

    void paint(QPainter *painter) override;

signals:
    void lookChanged();

private:
    template <typename T>
    void assign(T &member, const T &value)
    {
        if (member == value) return;
        member = value;
        update();
        emit lookChanged();
    }

    QColor m_color = Qt::red;
    qreal m_diameter = 6;
    qreal m_fillOpacity = 1;
    qreal m_glowOpacity = 0;
    qreal m_glowRadius = 0;
};

// The options gear, drawn: a toothed ring around a hole, in the item's square.
class GearGlyph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit GearGlyph(QQuickItem *parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor &value);
    void paint(QPainter *painter) override;

signals:
    void colorChanged();

private:
    QColor m_color = Qt::gray;
};

}  // namespace quietlume
