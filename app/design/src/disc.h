#pragma once

// The record's still drawings: the disc (body, grooves, label, spindle), painted
// once per change of size, title, label switch or appearance and then only turned,
// and the fixed sheen over it.

#include "design_item.h"

namespace quietlume {

class Disc : public DesignItem {
    Q_OBJECT
    // How often the disc has been drawn: turning and energy must never redraw it.
    Q_PROPERTY(int paintCount READ paintCount)
public:
    explicit Disc(QQuickItem *parent = nullptr);
    void setTitle(const QString &title);
    void setShowsLabel(bool shows);
    QString title() const { return m_title; }
    bool showsLabel() const { return m_showsLabel; }
    int paintCount() const { return m_paintCount; }
    void paint(QPainter *painter) override;

private:
    void paintLabel(QPainter &painter, QPointF centre, double diameter) const;

    QString m_title;
    bool m_showsLabel = true;
    int m_paintCount = 0;
};

class Sheen : public DesignItem {
    Q_OBJECT
public:
    explicit Sheen(QQuickItem *parent = nullptr);
    void setEnergy(double energy);
    void paint(QPainter *painter) override;

private:
    double m_energy = 0;
};

}  // namespace quietlume
