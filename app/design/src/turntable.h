#pragma once

// Turns its content item about its centre without repainting it: the angle is a
// function of time (SpinClock) applied to the content's rotation on every
// animation frame, and a change of speed keeps the angle shown at that instant.

#include "spin_rules.h"

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QQuickItem>

namespace quietlume {

class Turntable : public QQuickItem {
    Q_OBJECT
public:
    explicit Turntable(QQuickItem *parent = nullptr);
    void setContent(QQuickItem *content);
    QQuickItem *content() const { return m_content; }

    // Applies the speed only when needsRetime() says so; small changes accumulate
    // against the speed last applied.
    void setDegreesPerSecond(double degreesPerSecond);
    double appliedRate() const { return m_clock.rate(); }
    double angle() const;

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    friend class TurntableDriver;
    double now() const;
    void showAngle();

    QQuickItem *m_content = nullptr;
    SpinClock m_clock;
    QElapsedTimer m_elapsed;
    QAbstractAnimation *m_driver;
};

}  // namespace quietlume
