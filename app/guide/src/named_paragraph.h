#pragma once

// A guide paragraph that opens with a term: term and sentence flow on as one
// text, laid out once with a format for each run, so the term keeps its own
// face, size, weight and colour with no markup at all (both texts stay plain).

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QTextLayout>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class NamedParagraph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString term READ term WRITE setTerm NOTIFY textChanged)
    Q_PROPERTY(QString sentence READ sentence WRITE setSentence NOTIFY textChanged)
    // Both runs joined by one space, as the page reads.
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QFont termFont READ termFont WRITE setTermFont NOTIFY lookChanged)
    Q_PROPERTY(QFont sentenceFont READ sentenceFont WRITE setSentenceFont NOTIFY lookChanged)
    Q_PROPERTY(QColor termColor READ termColor WRITE setTermColor NOTIFY lookChanged)
    Q_PROPERTY(QColor sentenceColor READ sentenceColor WRITE setSentenceColor NOTIFY lookChanged)
    // From one line's top to the next one's, unless a line is taller.
    Q_PROPERTY(qreal lineAdvance READ lineAdvance WRITE setLineAdvance NOTIFY lineAdvanceChanged)

public:
    explicit NamedParagraph(QQuickItem *parent = nullptr);

    QString term() const { return m_term; }
    void setTerm(const QString &term);
    QString sentence() const { return m_sentence; }
    void setSentence(const QString &sentence);
    QString text() const;
    QFont termFont() const { return m_termFont; }
    void setTermFont(const QFont &font);
    QFont sentenceFont() const { return m_sentenceFont; }
    void setSentenceFont(const QFont &font);
    QColor termColor() const { return m_termColor; }
    void setTermColor(const QColor &color);
    QColor sentenceColor() const { return m_sentenceColor; }
    void setSentenceColor(const QColor &color);
    qreal lineAdvance() const { return m_lineAdvance; }
    void setLineAdvance(qreal advance);

    // The text as laid out for the current width: what paint() draws.
    const QTextLayout &layout() const { return m_layout; }

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void lookChanged();
    void lineAdvanceChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // Stores a changed value, lays the text out again and notifies.
    template <typename T>
    void change(T &member, const T &value, void (NamedParagraph::*signal)());
    void relayout();

    QString m_term;
    QString m_sentence;
    QFont m_termFont;
    QFont m_sentenceFont;
    QColor m_termColor;
    QColor m_sentenceColor;
    qreal m_lineAdvance = 0;
    QTextLayout m_layout;
};

}  // namespace quietlume
