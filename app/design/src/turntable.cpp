/*
 * Shows a rotation that is computed from elapsed time, not from counted ticks, so a late or
 * dropped tick loses no movement. A change of speed retimes the clock, shows the angle and lets
 * restep() choose what calls showAngle() next: the animation driver, the timer, or neither when
 * still.
 */
#include "turntable.h"

#include "motion_rules.h"

#include <cmath>

namespace quietlume {

// An endless animation whose only job is to be ticked by the window's animation
// driver (vsync-paced) while the record turns; it is stopped at speed 0.
class TurntableDriver : public QAbstractAnimation {
public:
    explicit TurntableDriver(Turntable *turntable) : QAbstractAnimation(turntable), m_turntable(turntable) {}
    // A duration of -1 is undefined to Qt, so the animation runs until it is stopped.
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { m_turntable->showAngle(); }

private:
    Turntable *m_turntable;
};

Turntable::Turntable(QQuickItem *parent) : QQuickItem(parent), m_driver(new TurntableDriver(this))
{
    m_elapsed.start();
    m_stepper.setTimerType(Qt::PreciseTimer);
    connect(&m_stepper, &QTimer::timeout, this, &Turntable::showAngle);
}

void Turntable::setContent(QQuickItem *content)
{
    m_content = content;
    // The QObject parent settles lifetime and the parent item settles drawing; both are needed.
    // The content must not be null.
    m_content->setParent(this);
    m_content->setParentItem(this);
    m_content->setTransformOrigin(QQuickItem::Center);
    m_content->setSize(size());
    showAngle();
}

double Turntable::now() const { return double(m_elapsed.nsecsElapsed()) / 1e9; }

double Turntable::angle() const { return m_clock.angleAt(now()); }

void Turntable::setDegreesPerSecond(double degreesPerSecond)
{
    if (!needsRetime(m_clock.rate(), degreesPerSecond)) return;
    // The clock is retimed first because showAngle() and restep() both read it.
    m_clock.retime(now(), degreesPerSecond);
    showAngle();
    restep();
}

int Turntable::stepMs() const { return spinStepMs(std::min(width(), height()), m_clock.rate()); }

void Turntable::restep()
{
    const int step = stepMs();
    const bool byFrames = step > 0 && step <= kFrameMs;
    const bool byTimer = step > kFrameMs;
    // A step of 0 makes both flags false and stops both pacers. For the timer, an interval of 200
    // ms is kept when the step becomes 210 (10 * 10 is not above 210), but restarted at 250 (50 *
    // 10 is).
    if (!byFrames)
        m_driver->stop();
    else if (m_driver->state() != QAbstractAnimation::Running)
        m_driver->start();
    // Restarting the timer delays its next step: only for a real change of pace.
    if (!byTimer)
        m_stepper.stop();
    else if (!m_stepper.isActive() || std::abs(m_stepper.interval() - step) * 10 > step)
        m_stepper.start(step);
}

void Turntable::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (m_content) m_content->setSize(newGeometry.size());
    restep();
}

void Turntable::showAngle()
{
    if (m_content) m_content->setRotation(angle());
    emit stepped();
}

}  // namespace quietlume
