/*
 * Merges changes of the item, its window, the window's cover and the screens into one changed()
 * signal. The signal carries no state, so a listener calls seen() or lets() again, and these read
 * the current answers afresh. When the item moves to another window, follow() moves the window
 * part along.
 */
#include "sight_watch.h"

#include "motion_rules.h"
#include "spin_visibility.h"
#include "theme.h"
#include "window_cover.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace quietlume {

SightWatch::SightWatch(QQuickItem *item) : QObject(item), m_item(item)
{
    // visibleChanged follows the item's effective visibility: a parent hidden hides it too.
    connect(item, &QQuickItem::visibleChanged, this, &SightWatch::changed);
    connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) {
        follow(window);
        emit changed();
    });
    connect(SpinVisibility::instance(), &SpinVisibility::screensAwakeChanged, this, &SightWatch::changed);
    connect(WindowCover::instance(), &WindowCover::coveredChanged, this, [this](WId id) {
        // The signal can concern another window, hence the id test. handle() is checked first
        // because winId() would create a native window where none exists yet.
        if (m_window && m_window->handle() && m_window->winId() == id) emit changed();
    });
    // An item already in a window gets no windowChanged for it.
    follow(item->window());
}

void SightWatch::follow(QQuickWindow *window)
{
    // Without this the window left behind would keep triggering changed().
    disconnect(m_windowConnection);
    m_window = window;
    if (!window) return;
    m_windowConnection = connect(window, &QWindow::visibilityChanged, this, &SightWatch::changed);
    WindowCover::instance()->watch(window);
}

bool SightWatch::itemVisible() const { return m_item->isVisible(); }

bool SightWatch::windowShown() const
{
    return m_window && m_window->isVisible() && m_window->visibility() != QWindow::Minimized;
}

bool SightWatch::windowUncovered() const { return !WindowCover::instance()->covered(m_window); }

bool SightWatch::screensAwake() const { return SpinVisibility::instance()->screensAwake(); }

bool SightWatch::lets(bool wanted) const
{
    // The values fill MotionSight by position and all are bool, so a swapped pair would still
    // compile.
    return motionRuns(
        {wanted, Theme::instance()->reduceMotion(), itemVisible(), windowShown(), windowUncovered(), screensAwake()});
}

}  // namespace quietlume
