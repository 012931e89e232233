#pragma once

// Turns its content item about its centre without repainting it: the angle is a
// function of time (SpinClock) applied to the content's rotation, and a change of
// speed keeps the angle shown at that instant. A new angle is shown as often as
// the disc's size and speed need (spinStepMs): every display frame for the large
// record, a few times a second for the small one in the bar.

#include "spin_rules.h"

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QTimer>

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
    // How long one angle stays on screen while turning; 0 when still.
    int stepMs() const;

signals:
    // A new angle went on screen.
    void stepped();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    friend class TurntableDriver;
    double now() const;
    void showAngle();
    void restep();

    QQuickItem *m_content = nullptr;
    SpinClock m_clock;
    QElapsedTimer m_elapsed;
    // Paced by the window's frames when every frame needs a new angle, by a
    // timer when fewer do.
    QAbstractAnimation *m_driver;
    QTimer m_stepper;
};

}  // namespace quietlume
