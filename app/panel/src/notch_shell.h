#pragma once

// The painted layers of the notch surface. Under the content: its drop shadow
// and its backing, black for the bar and the whisper, or for the expanded panel
// the plaster scrim lit by the ceiling light. Over the content: the lip, a thin
// light stroke along the outline. All follow the surface's animated geometry.
// The shadow is an item of its own, so the drifting light repaints without it.

#include "backdrops.h"

#include <QtQml/qqmlregistration.h>

namespace quietlume {

class NotchShell : public CeilingLight {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(qreal shoulder READ shoulder WRITE setShoulder NOTIFY shoulderChanged)
    Q_PROPERTY(qreal flare READ flare WRITE setFlare NOTIFY flareChanged)

public:
    explicit NotchShell(QQuickItem *parent = nullptr);

    bool expanded() const { return m_expanded; }
    void setExpanded(bool value) { assign(m_expanded, value, &NotchShell::expandedChanged); }
    qreal shoulder() const { return m_shoulder; }
    void setShoulder(qreal value) { assign(m_shoulder, value, &NotchShell::shoulderChanged); }
    qreal flare() const { return m_flare; }
    void setFlare(qreal value) { assign(m_flare, value, &NotchShell::flareChanged); }

    void paint(QPainter *painter) override;

signals:
    void expandedChanged();
    void shoulderChanged();
    void flareChanged();

protected:
    // The black bar and whisper show no light: the music's energy repaints nothing there.
    bool lightShown() const override { return m_expanded; }

private:
    bool m_expanded = false;
    qreal m_shoulder = 0;
    qreal m_flare = 0;
};

// An item drawn along the notch outline at the stage's shoulder and flare.
class NotchOutlineItem : public DesignItem {
    Q_OBJECT
    Q_PROPERTY(qreal shoulder READ shoulder WRITE setShoulder NOTIFY shoulderChanged)
    Q_PROPERTY(qreal flare READ flare WRITE setFlare NOTIFY flareChanged)

public:
    using DesignItem::DesignItem;

    qreal shoulder() const { return m_shoulder; }
    void setShoulder(qreal value) { assign(m_shoulder, value, &NotchOutlineItem::shoulderChanged); }
    qreal flare() const { return m_flare; }
    void setFlare(qreal value) { assign(m_flare, value, &NotchOutlineItem::flareChanged); }

signals:
    void shoulderChanged();
    void flareChanged();

protected:
    qreal m_shoulder = 0;
    qreal m_flare = 0;
};

class NotchShadow : public NotchOutlineItem {
    Q_OBJECT
    QML_ELEMENT
    // The item reaches this far beyond the surface on the sides and below.
    Q_PROPERTY(qreal margin READ margin CONSTANT)

public:
    static constexpr qreal kMargin = 18;

    using NotchOutlineItem::NotchOutlineItem;
    qreal margin() const { return kMargin; }
    void paint(QPainter *painter) override;
};

class NotchLip : public NotchOutlineItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)

public:
    using NotchOutlineItem::NotchOutlineItem;

    bool expanded() const { return m_expanded; }
    void setExpanded(bool value) { assign(m_expanded, value, &NotchLip::expandedChanged); }
    void paint(QPainter *painter) override;

signals:
    void expandedChanged();

private:
    bool m_expanded = false;
};

}  // namespace quietlume
