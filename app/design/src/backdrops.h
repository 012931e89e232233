#pragma once

// The decorative light behind the surfaces: grooves, watercolour blooms, the
// panel's ceiling light and the corner echo of the studio and guide. None takes
// clicks; the moving ones repaint on their own timer only while moving and seen.

#include "design_item.h"

#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class GroovePaths : public BackdropItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal energy READ energy WRITE setEnergy NOTIFY energyChanged)
    Q_PROPERTY(qreal seed READ seed WRITE setSeed NOTIFY seedChanged)
public:
    explicit GroovePaths(QQuickItem *parent = nullptr);
    qreal energy() const { return m_energy; }
    void setEnergy(qreal value) { assign(m_energy, value, &GroovePaths::energyChanged); }
    qreal seed() const { return m_seed; }
    void setSeed(qreal value) { assign(m_seed, value, &GroovePaths::seedChanged); }
    void paint(QPainter *painter) override;
signals:
    void energyChanged();
    void seedChanged();

private:
    qreal m_energy = 0;
    qreal m_seed = 0;
};

class Watercolour : public BackdropItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal energy READ energy WRITE setEnergy NOTIFY energyChanged)
public:
    explicit Watercolour(QQuickItem *parent = nullptr);
    qreal energy() const { return m_energy; }
    void setEnergy(qreal value) { assign(m_energy, value, &Watercolour::energyChanged); }
    void paint(QPainter *painter) override;
signals:
    void energyChanged();

private:
    qreal m_energy = 0;
};

// The panel's inner light: blooms, a wash from above and a beam seen only along
// the grooves. All three layers are painted into one item so they can add up
// the way light does.
class CeilingLight : public BackdropItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal energy READ energy WRITE setEnergy NOTIFY energyChanged)
    Q_PROPERTY(bool lit READ lit WRITE setLit NOTIFY litChanged)
public:
    explicit CeilingLight(QQuickItem *parent = nullptr);
    qreal energy() const { return m_energy; }
    void setEnergy(qreal value) { assignLight(m_energy, value, &CeilingLight::energyChanged); }
    bool lit() const { return m_lit; }
    void setLit(bool value) { assignLight(m_lit, value, &CeilingLight::litChanged); }
    void paint(QPainter *painter) override;
signals:
    void energyChanged();
    void litChanged();

private:
    qreal m_energy = 0;
    bool m_lit = false;
};

// A glow from just below the lower right corner, seen through enlarged grooves.
// A change of `lit` eases in with the settle spring.
class GrooveEcho : public BackdropItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal strength READ strength WRITE setStrength NOTIFY strengthChanged)
    Q_PROPERTY(qreal energy READ energy WRITE setEnergy NOTIFY energyChanged)
    Q_PROPERTY(bool lit READ lit WRITE setLit NOTIFY litChanged)
public:
    explicit GrooveEcho(QQuickItem *parent = nullptr);
    qreal strength() const { return m_strength; }
    void setStrength(qreal value) { assign(m_strength, value, &GrooveEcho::strengthChanged); }
    qreal energy() const { return m_energy; }
    void setEnergy(qreal value) { assignLight(m_energy, value, &GrooveEcho::energyChanged); }
    bool lit() const { return m_lit; }
    void setLit(bool lit);
    void paint(QPainter *painter) override;
signals:
    void strengthChanged();
    void energyChanged();
    void litChanged();

protected:
    // Unlit, its grooves stand still.
    bool picturesMove() const override { return moving() && m_lit; }

private:
    qreal m_strength = 1;
    qreal m_energy = 0;
    bool m_lit = false;
    double m_litAmount = 0;
    QVariantAnimation m_litAnimation;
};

}  // namespace quietlume
