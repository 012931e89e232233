#include "vinyl_view.h"

#include "accessible_name.h"
#include "assign_changed.h"
#include "disc.h"
#include "spin_visibility.h"
#include "surfaces.h"
#include "theme.h"
#include "turntable.h"

#include <QQuickWindow>

namespace quietlume {

namespace {
constexpr double kLampReach = 0.72;
}

VinylView::VinylView(QQuickItem *parent)
    : QQuickItem(parent)
    , m_lamp(new Lamp(this))
    , m_turntable(new Turntable(this))
    , m_disc(new Disc)
    , m_sheen(new Sheen(this))
{
    m_lamp->setClipToCircle(true);
    m_turntable->setContent(m_disc);
    connect(Theme::instance(), &Theme::reduceMotionChanged, this, &VinylView::refreshSpeed);
    connect(SpinVisibility::instance(), &SpinVisibility::screensAwakeChanged, this, &VinylView::refreshSpeed);
}

void VinylView::setEnergy(qreal energy)
{
    if (!assignChanged(m_energy, energy)) return;
    m_lamp->setIntensity(energy);
    m_sheen->setEnergy(energy);
    emit energyChanged();
    refreshSpeed();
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
    const QRectF square((newGeometry.width() - s) / 2, (newGeometry.height() - s) / 2, s, s);
    m_lamp->setPosition({0, 0});
    m_lamp->setSize(newGeometry.size());
    m_lamp->setRadius(kLampReach * s);
    for (QQuickItem *item : {static_cast<QQuickItem *>(m_turntable), static_cast<QQuickItem *>(m_sheen)}) {
        item->setPosition(square.topLeft());
        item->setSize(square.size());
    }
}

void VinylView::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        QObject::disconnect(m_windowConnection);
        m_window = data.window;
        if (m_window)
            m_windowConnection = connect(m_window, &QWindow::visibilityChanged, this, &VinylView::refreshSpeed);
    }
    if (change == ItemSceneChange || change == ItemVisibleHasChanged) refreshSpeed();
}

bool VinylView::windowVisible() const
{
    return m_window && m_window->isVisible() && m_window->visibility() != QWindow::Minimized && isVisible();
}

void VinylView::refreshSpeed()
{
    const double speed = quietlume::degreesPerSecond({m_energy, m_isSpinning, Theme::instance()->reduceMotion(),
                                                      windowVisible(), SpinVisibility::instance()->screensAwake()});
    m_turntable->setDegreesPerSecond(speed);
    assignChanged(this, m_degreesPerSecond, speed, &VinylView::degreesPerSecondChanged);
}

}  // namespace quietlume
