/*
 * Lays a term and its sentence out as one wrapped text and draws it as a Quick item. The setters
 * go through change(), which lays out again only for a new value; a new item width leads to
 * relayout() as well. relayout() turns the members into m_layout, reports the height it needs and
 * asks for a repaint. paint() draws that finished layout and works nothing out itself.
 */
#include "named_paragraph.h"

#include "assign_changed.h"

#include <QPainter>
#include <QTextOption>

#include <algorithm>

namespace quietlume {

namespace {

QTextLayout::FormatRange run(qsizetype start, qsizetype length, const QFont &font, const QColor &color)
{
    QTextLayout::FormatRange range;
    range.start = int(start);
    range.length = int(length);
    range.format.setFont(font);
    range.format.setForeground(color);
    return range;
}

}  // namespace

NamedParagraph::NamedParagraph(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    relayout();
}

QString NamedParagraph::text() const { return m_term + QLatin1Char(' ') + m_sentence; }

template <typename T>
void NamedParagraph::change(T &member, const T &value, void (NamedParagraph::*signal)())
{
    // The layout is renewed before the signal, so a handler already sees the new implicit height.
    if (!assignChanged(member, value)) return;
    relayout();
    emit(this->*signal)();
}

void NamedParagraph::setTerm(const QString &term) { change(m_term, term, &NamedParagraph::textChanged); }
void NamedParagraph::setSentence(const QString &sentence)
{
    change(m_sentence, sentence, &NamedParagraph::textChanged);
}
void NamedParagraph::setTermFont(const QFont &font) { change(m_termFont, font, &NamedParagraph::lookChanged); }
void NamedParagraph::setSentenceFont(const QFont &font) { change(m_sentenceFont, font, &NamedParagraph::lookChanged); }
void NamedParagraph::setTermColor(const QColor &color) { change(m_termColor, color, &NamedParagraph::lookChanged); }

void NamedParagraph::setSentenceColor(const QColor &color)
{
    change(m_sentenceColor, color, &NamedParagraph::lookChanged);
}

void NamedParagraph::setLineAdvance(qreal advance)
{
    change(m_lineAdvance, advance, &NamedParagraph::lineAdvanceChanged);
}

void NamedParagraph::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // relayout() sets the implicit height, which can change the item's height and lead back here;
    // the width test ends that round.
    if (newGeometry.width() != oldGeometry.width()) relayout();
}

void NamedParagraph::relayout()
{
    const QString all = text();
    m_layout.clearLayout();
    m_layout.setText(all);
    m_layout.setFont(m_sentenceFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    // The second run starts at the term's end and so takes in the joining space: "Rain" and "falls
    // soft" give runs 0 to 4 and 4 to 15.
    m_layout.setFormats({run(0, m_term.size(), m_termFont, m_termColor),
                         run(m_term.size(), all.size() - m_term.size(), m_sentenceFont, m_sentenceColor)});
    qreal y = 0;
    // Laid out once the item has its width; a binding sets the properties first.
    m_layout.beginLayout();
    // Without a width the loop body never runs, and the implicit height becomes 0.
    for (QTextLine line = width() > 0 ? m_layout.createLine() : QTextLine(); line.isValid();
         line = m_layout.createLine()) {
        line.setLineWidth(width());
        // A fixed advance shares its extra height above and below the line.
        const qreal advance = std::max(m_lineAdvance, line.height());
        line.setPosition(QPointF(0, y + (advance - line.height()) / 2));
        y += advance;
    }
    m_layout.endLayout();
    setImplicitHeight(y);
    update();
}

void NamedParagraph::paint(QPainter *painter) { m_layout.draw(painter, QPointF(0, 0)); }

}  // namespace quietlume
