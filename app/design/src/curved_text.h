#pragma once

// A short text set on an arc, one glyph per character, over the top of a circle
// centred in the item (the title around the record's label).

#include "design_item.h"

#include <QColor>
#include <QFont>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

// Draws `text` around `centre`; shared by the item below and the record's label.
void paintCurvedText(QPainter &painter, QPointF centre, const QString &text, double radius, const QFont &font,
                     const QColor &colour, double glyphSize, double tracking);

class CurvedText : public DesignItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal glyphSize READ glyphSize WRITE setGlyphSize NOTIFY glyphSizeChanged)
    Q_PROPERTY(qreal tracking READ tracking WRITE setTracking NOTIFY trackingChanged)
public:
    explicit CurvedText(QQuickItem *parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString &t);
    qreal radius() const { return m_radius; }
    void setRadius(qreal value) { assign(m_radius, value, &CurvedText::radiusChanged); }
    QFont font() const { return m_font; }
    void setFont(const QFont &f) { assign(m_font, f, &CurvedText::fontChanged); }
    QColor color() const { return m_color; }
    void setColor(const QColor &c) { assign(m_color, c, &CurvedText::colorChanged); }
    qreal glyphSize() const { return m_glyphSize; }
    void setGlyphSize(qreal value) { assign(m_glyphSize, value, &CurvedText::glyphSizeChanged); }
    qreal tracking() const { return m_tracking; }
    void setTracking(qreal value) { assign(m_tracking, value, &CurvedText::trackingChanged); }
    void paint(QPainter *painter) override;
signals:
    void textChanged();
    void radiusChanged();
    void fontChanged();
    void colorChanged();
    void glyphSizeChanged();
    void trackingChanged();

private:
    QString m_text;
    qreal m_radius = 0;
    QFont m_font;
    QColor m_color;
    qreal m_glyphSize = 12;
    qreal m_tracking = 0;
};

}  // namespace quietlume
