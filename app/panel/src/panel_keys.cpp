/*
 * Catches key presses on the host item's window before its items see them. setHost tracks which
 * window the host is in, attach moves the filter there, and eventFilter turns each press into a
 * route for the panel to handle.
 */
#include "panel_keys.h"

#include "notch_panel.h"
#include "panel_state.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace quietlume {

PanelKeys::PanelKeys(QObject *parent)
    : QObject(parent)
{
}

PanelKeys::~PanelKeys() { attach(nullptr); }

void PanelKeys::setHost(QQuickItem *host)
{
    if (m_host == host)
        return;
    // Without this the former host could still move the filter when its own window changes.
    disconnect(m_windowConnection);
    m_host = host;
    if (m_host)
        m_windowConnection = connect(m_host, &QQuickItem::windowChanged, this, &PanelKeys::attach);
    // windowChanged only tells of later changes, so the present window, possibly null, is attached
    // here.
    attach(m_host ? m_host->window() : nullptr);
    emit hostChanged();
}

void PanelKeys::setPanel(NotchPanel *panel)
{
    if (m_panel == panel)
        return;
    m_panel = panel;
    emit panelChanged();
}

void PanelKeys::attach(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (QQuickWindow *const old = m_window)
        old->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

bool PanelKeys::isTextField(const QObject *item)
{
    // Matching by class name avoids Qt's private headers and also accepts derived types.
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

bool PanelKeys::eventFilter(QObject *watched, QEvent *event)
{
    NotchPanel *const panel = m_panel;
    QQuickWindow *const window = m_window;
    if (event->type() != QEvent::KeyPress || !panel || !window || watched != window)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool fieldFocused = isTextField(window->activeFocusItem());
    const KeyRoute route = routeKey(key->key(), key->modifiers(), panel->state()->promptFocused() && fieldFocused,
                                    panel->taskCursorListening(fieldFocused));
    // True stops the key here; false lets it go on to the focused item.
    return panel->handleKey(route);
}

} // namespace quietlume
