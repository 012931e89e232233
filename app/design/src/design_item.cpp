#include "design_item.h"

#include "groove_geometry.h"
#include "theme.h"

namespace quietlume {

DesignItem::DesignItem(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void DesignItem::setDark(bool dark) { assign(m_dark, dark, &DesignItem::darkChanged); }

BackdropItem::BackdropItem(int periodMs, QQuickItem *parent) : DesignItem(parent)
{
    m_timer.setInterval(periodMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
    connect(Theme::instance(), &Theme::reduceMotionChanged, this, [this] {
        update();
        refreshTimer();
    });
}

void BackdropItem::setAnimated(bool animated)
{
    assign(m_animated, animated, &BackdropItem::animatedChanged);
    refreshTimer();
}

bool BackdropItem::moving() const { return m_animated && !Theme::instance()->reduceMotion(); }

double BackdropItem::clockSeconds() const { return moving() ? timelineSeconds() : 0; }

void BackdropItem::itemChange(ItemChange change, const ItemChangeData &data)
{
    DesignItem::itemChange(change, data);
    if (change == ItemVisibleHasChanged || change == ItemSceneChange) refreshTimer();
}

void BackdropItem::refreshTimer()
{
    const bool run = moving() && isVisible() && window();
    if (run != m_timer.isActive()) run ? m_timer.start() : m_timer.stop();
    assignChanged(this, m_wasMoving, moving(), &BackdropItem::movingChanged);
}

}  // namespace quietlume
