#include "turntable.h"

namespace quietlume {

// An endless animation whose only job is to be ticked by the window's animation
// driver (vsync-paced) while the record turns; it is stopped at speed 0.
class TurntableDriver : public QAbstractAnimation {
public:
    explicit TurntableDriver(Turntable *turntable) : QAbstractAnimation(turntable), m_turntable(turntable) {}
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { m_turntable->showAngle(); }

private:
    Turntable *m_turntable;
};

Turntable::Turntable(QQuickItem *parent) : QQuickItem(parent), m_driver(new TurntableDriver(this))
{
    m_elapsed.start();
}

void Turntable::setContent(QQuickItem *content)
{
    m_content = content;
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
    m_clock.retime(now(), degreesPerSecond);
    showAngle();
    if (degreesPerSecond == 0)
        m_driver->stop();
    else if (m_driver->state() != QAbstractAnimation::Running)
        m_driver->start();
}

void Turntable::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (m_content) m_content->setSize(newGeometry.size());
}

void Turntable::showAngle()
{
    if (m_content) m_content->setRotation(angle());
}

}  // namespace quietlume
