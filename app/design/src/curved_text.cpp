/*
 * Sets a text along the upper arc of a circle by turning the painter once per glyph, at angles
 * from curvedTextLayout. The item's paint and the record's label share that routine, which leaves
 * the painter's state as it found it.
 */
#include "curved_text.h"

#include "accessible_name.h"
#include "curved_text_layout.h"

#include <QFontMetricsF>
#include <QPainter>

namespace quietlume {

void paintCurvedText(QPainter &painter, QPointF centre, const QString &text, double radius, const QFont &font,
                     const QColor &colour, double glyphSize, double tracking)
{
    const auto glyphs = curvedTextLayout(text, radius, glyphSize, tracking);
    if (glyphs.empty()) return;
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetricsF metrics(font, painter.device());
    for (const PlacedGlyph &glyph : glyphs) {
        painter.save();
        // Move first, then turn: the turn is then about the circle's centre. Swapped, the centre
        // itself would swing about the old origin.
        painter.translate(centre);
        painter.rotate(glyph.angleDegrees);
        // Centre the glyph's box on the circle, its top facing outwards.
        const double advance = metrics.horizontalAdvance(glyph.glyph);
        // In the turned frame the glyph's place is at y = -radius: with radius 100 and height 20
        // the box runs from -110 to -90.
        const QRectF box(-advance / 2, -radius - metrics.height() / 2, advance, metrics.height());
        painter.drawText(box, Qt::AlignCenter, glyph.glyph);
        painter.restore();
    }
    painter.restore();
}

CurvedText::CurvedText(QQuickItem *parent) : DesignItem(parent), m_color(qlm::resolve(qlm::ink, qlm::Scheme::Light)) {}

void CurvedText::setText(const QString &t)
{
    // One element for the whole text: its glyphs are painted one by one.
    assign(m_text, t, &CurvedText::textChanged);
    setAccessibleText(this, QAccessible::StaticText, m_text);
}

void CurvedText::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    paintCurvedText(*painter, boundingRect().center(), m_text, m_radius, m_font, m_color, m_glyphSize, m_tracking);
}

}  // namespace quietlume
