#pragma once

// The surfaces views draw on: plaster, niche, card and the lamp glow. Each is a
// painted item placed behind (or, for the lamp, over) a view's content.

#include "design_item.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

// The translucent plaster behind panels and chips. Qt Quick cannot blur what lies
// behind a window, so the material is the plaster colour at a fixed translucency
// with the brass hairline; tint, interactive and clear change nothing, as on
// systems without the glass effect.
class PlasterSurface : public DesignItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Outline outline READ outline WRITE setOutline NOTIFY shapeChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal shoulder READ shoulder WRITE setShoulder NOTIFY shapeChanged)
    Q_PROPERTY(qreal flare READ flare WRITE setFlare NOTIFY shapeChanged)
    Q_PROPERTY(QColor tint MEMBER m_tint NOTIFY styleChanged)
    Q_PROPERTY(bool interactive MEMBER m_interactive NOTIFY styleChanged)
    Q_PROPERTY(bool clear MEMBER m_clear NOTIFY styleChanged)

public:
    enum class Outline { RoundedRect, Notch };
    Q_ENUM(Outline)
    explicit PlasterSurface(QQuickItem *parent = nullptr);
    Outline outline() const { return m_outline; }
    void setOutline(Outline value) { assign(m_outline, value, &PlasterSurface::shapeChanged); }
    qreal radius() const { return m_radius; }
    void setRadius(qreal value) { assign(m_radius, value, &PlasterSurface::shapeChanged); }
    qreal shoulder() const { return m_shoulder; }
    void setShoulder(qreal value) { assign(m_shoulder, value, &PlasterSurface::shapeChanged); }
    qreal flare() const { return m_flare; }
    void setFlare(qreal value) { assign(m_flare, value, &PlasterSurface::shapeChanged); }
    void paint(QPainter *painter) override;

signals:
    void shapeChanged();
    void styleChanged();

private:
    Outline m_outline = Outline::RoundedRect;
    qreal m_radius = 0;
    qreal m_shoulder = 0;
    qreal m_flare = 0;
    QColor m_tint;
    bool m_interactive = false;
    bool m_clear = true;
};

// A recessed well: a dark fill and a hairline from black at the top to brass
// at the bottom, all scaled by depth.
class Niche : public DesignItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(qreal depth READ depth WRITE setDepth NOTIFY depthChanged)
public:
    explicit Niche(QQuickItem *parent = nullptr);
    qreal radius() const { return m_radius; }
    void setRadius(qreal value) { assign(m_radius, value, &Niche::radiusChanged); }
    qreal depth() const { return m_depth; }
    void setDepth(qreal value) { assign(m_depth, value, &Niche::depthChanged); }
    void paint(QPainter *painter) override;
signals:
    void radiusChanged();
    void depthChanged();

private:
    qreal m_radius;
    qreal m_depth = 1;
};

class PlasterCard : public DesignItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(qreal fill READ fill WRITE setFill NOTIFY fillChanged)
public:
    explicit PlasterCard(QQuickItem *parent = nullptr);
    qreal radius() const { return m_radius; }
    void setRadius(qreal value) { assign(m_radius, value, &PlasterCard::radiusChanged); }
    qreal fill() const { return m_fill; }
    void setFill(qreal value) { assign(m_fill, value, &PlasterCard::fillChanged); }
    void paint(QPainter *painter) override;
signals:
    void radiusChanged();
    void fillChanged();

private:
    qreal m_radius;
    qreal m_fill = 0.5;
};

// A warm radial glow. It darkens in the light appearance and adds light in the
// dark one; Qt Quick blends items only source-over, so the glow is painted as a
// translucent gradient in both.
class Lamp : public DesignItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal intensity READ intensity WRITE setIntensity NOTIFY intensityChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit Lamp(QQuickItem *parent = nullptr);
    qreal intensity() const { return m_intensity; }
    void setIntensity(qreal value) { assign(m_intensity, value, &Lamp::intensityChanged); }
    qreal radius() const { return m_radius; }
    void setRadius(qreal value) { assign(m_radius, value, &Lamp::radiusChanged); }
    // The record keeps its lamp inside the disc's circle.
    void setClipToCircle(bool clip)
    {
        m_clipToCircle = clip;
        update();
    }
    void paint(QPainter *painter) override;
signals:
    void intensityChanged();
    void radiusChanged();

private:
    qreal m_intensity = 0;
    qreal m_radius = 190;
    bool m_clipToCircle = false;
};

}  // namespace quietlume
