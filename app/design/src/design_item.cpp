/*
 * Decides when painted items redraw. A backdrop steps by timer while its picture moves and can be
 * seen, and a light change that can't be painted yet stays marked in m_stale. Whatever alters the
 * answer of picturesMove must be followed by refreshTimer.
 */
#include "design_item.h"

#include "groove_geometry.h"
#include "motion_rules.h"
#include "sight_watch.h"
#include "theme.h"

namespace quietlume {

DesignItem::DesignItem(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void DesignItem::setDark(bool dark) { assign(m_dark, dark, &DesignItem::darkChanged); }

BackdropItem::BackdropItem(QQuickItem *parent) : DesignItem(parent), m_sight(new SightWatch(this))
{
    m_timer.setInterval(kBackdropStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_stale = false;
        update();
    });
    connect(m_sight, &SightWatch::changed, this, [this] {
        if (m_stale && m_sight->seen()) repaintLight();
        refreshTimer();
    });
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

void BackdropItem::repaintLight()
{
    // Marked before the checks, so an early return leaves the repaint owed to the next step or to
    // the return into sight.
    m_stale = true;
    // While drifting, the next step paints the new light with the new drift.
    if (!lightShown() || (window() && !m_sight->seen()) || m_timer.isActive()) return;
    m_stale = false;
    update();
}

void BackdropItem::refreshTimer()
{
    // moving() is computed, so the last value is kept here to tell when it flips.
    assignChanged(this, m_wasMoving, moving(), &BackdropItem::movingChanged);
    const bool run = m_sight->lets(picturesMove());
    // Starting a running timer again would put off its next step.
    if (run == m_timer.isActive()) return;
    if (run) {
        // The picture has stood still meanwhile: catch up at once.
        update();
        m_timer.start();
    } else {
        m_timer.stop();
    }
}

}  // namespace quietlume
