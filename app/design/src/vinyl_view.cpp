/*
 * Assembles the record from a lamp, a turning disc and a sheen, and passes its properties on to
 * them. Energy takes two routes: refreshSpeed() turns it into a speed, while showEnergy() marks it
 * pending until applyEnergy() hands it to lamp and sheen. That happens at once when the record
 * stands still, otherwise on the turntable's next step.
 */
#include "vinyl_view.h"

#include "accessible_name.h"
#include "assign_changed.h"
#include "disc.h"
#include "sight_watch.h"
#include "surfaces.h"
#include "theme.h"
#include "turntable.h"

namespace quietlume {

namespace {
// Lamp radius as a share of the square's side.
constexpr double kLampReach = 0.72;
}

// Qt Quick draws later siblings on top, so this order puts the lamp at the back and the sheen over
// the disc. The disc starts without a parent; setContent() makes it the turntable's child.
VinylView::VinylView(QQuickItem *parent)
    : QQuickItem(parent)
    , m_lamp(new Lamp(this))
    , m_turntable(new Turntable(this))
    , m_disc(new Disc)
    , m_sheen(new Sheen(this))
    , m_sight(new SightWatch(this))
{
    m_lamp->setClipToCircle(true);
    m_turntable->setContent(m_disc);
    connect(m_turntable, &Turntable::stepped, this, &VinylView::applyEnergy);
    connect(Theme::instance(), &Theme::reduceMotionChanged, this, &VinylView::refreshSpeed);
    // The speed is refreshed first because showEnergy() looks at the rate applied.
    connect(m_sight, &SightWatch::changed, this, [this] {
        refreshSpeed();
        showEnergy();
    });
}

void VinylView::setEnergy(qreal energy)
{
    if (!assignChanged(m_energy, energy)) return;
    showEnergy();
    emit energyChanged();
    // If this brings the record to a stop, the turntable still emits one stepped(), which applies
    // the energy left pending above.
    refreshSpeed();
}

void VinylView::showEnergy()
{
    // Energy moves twice a second while music plays; a record nobody sees
    // draws nothing for it, and catches up when it comes back into sight.
    m_energyPending = true;
    // An item that is in no window yet is not held back by this test.
    if (window() && !m_sight->seen()) return;
    if (m_turntable->appliedRate() == 0) applyEnergy();
}

void VinylView::applyEnergy()
{
    if (!m_energyPending) return;
    m_energyPending = false;
    m_lamp->setIntensity(m_energy);
    m_sheen->setEnergy(m_energy);
}

void VinylView::setIsSpinning(bool spinning)
{
    if (assignChanged(this, m_isSpinning, spinning, &VinylView::isSpinningChanged)) refreshSpeed();
}

void VinylView::setTitle(const QString &title)
{
    if (!assignChanged(m_title, title)) return;
    m_disc->setTitle(title);
    setAccessibleText(this, QAccessible::Graphic, title);
    emit titleChanged();
}

void VinylView::setShowsLabel(bool shows)
{
    if (!assignChanged(m_showsLabel, shows)) return;
    m_disc->setShowsLabel(shows);
    emit showsLabelChanged();
}

void VinylView::setDark(bool dark)
{
    if (!assignChanged(m_dark, dark)) return;
    m_lamp->setDark(dark);
    m_disc->setDark(dark);
    m_sheen->setDark(dark);
    emit darkChanged();
}

qreal VinylView::angle() const { return m_turntable->angle(); }

void VinylView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    const double s = std::min(newGeometry.width(), newGeometry.height());
    // A 300 by 200 item gives a square of 200 at x = 50, y = 0. The lamp keeps the full 300 by 200
    // and gets a radius of 0.72 * 200 = 144, past the disc's edge at 100, where its circular clip
    // cuts it off.
    const QRectF square((newGeometry.width() - s) / 2, (newGeometry.height() - s) / 2, s, s);
    m_lamp->setPosition({0, 0});
    m_lamp->setSize(newGeometry.size());
    m_lamp->setRadius(kLampReach * s);
    for (QQuickItem *item : {static_cast<QQuickItem *>(m_turntable), static_cast<QQuickItem *>(m_sheen)}) {
        item->setPosition(square.topLeft());
        item->setSize(square.size());
    }
}

void VinylView::refreshSpeed()
{
    // The item must be visible and its window both shown and uncovered for the fourth value to
    // hold; losing one of them is enough to clear it.
    const double speed = quietlume::degreesPerSecond(
        {m_energy, m_isSpinning, Theme::instance()->reduceMotion(),
         m_sight->itemVisible() && m_sight->windowShown() && m_sight->windowUncovered(), m_sight->screensAwake()});
    m_turntable->setDegreesPerSecond(speed);
    // This is the speed asked for. The turntable may still run at its earlier rate if it judged
    // the change too small.
    assignChanged(this, m_degreesPerSecond, speed, &VinylView::degreesPerSecondChanged);
}

}  // namespace quietlume
