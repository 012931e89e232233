/*
 * Keeps an event filter on the item's window in step with the active flag, the item's visibility
 * and the window it belongs to. A key press goes from the filter through plainPanelKey to the
 * subclass's handle, which calls a script function. The function's answer travels back as the
 * filter's result, and true ends the event's delivery.
 */
#include "key_monitor.h"

#include <QKeyEvent>
#include <QQuickWindow>

namespace quietlume {

namespace {

// Any text field of the window: QML's TextInput and TextEdit, and the Controls
// built on them.
bool textFieldFocused(const QQuickWindow *window)
{
    const QQuickItem *item = window ? window->activeFocusItem() : nullptr;
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

}  // namespace

KeyMonitor::KeyMonitor(QQuickItem *parent) : QQuickItem(parent) {}

KeyMonitor::~KeyMonitor()
{
    // The QPointer is null if the window was destroyed first, so there is nothing to detach from.
    if (m_window) m_window->removeEventFilter(this);
}

void KeyMonitor::setActive(bool active)
{
    if (active == m_active) return;
    m_active = active;
    emit activeChanged();
    refresh();
}

void KeyMonitor::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged) refresh();
}

void KeyMonitor::refresh()
{
    // Null stands for "do not listen", so switching off, hiding and changing windows all take the
    // same path below.
    QQuickWindow *wanted = m_active && isVisible() ? window() : nullptr;
    if (wanted == m_window) return;
    if (m_window) m_window->removeEventFilter(this);
    m_window = wanted;
    if (m_window) m_window->installEventFilter(this);
    emit listeningChanged();
}

bool KeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched != m_window) return false;
    const auto *press = static_cast<QKeyEvent *>(event);
    const PanelKey key = plainPanelKey(press->key(), press->modifiers());
    return key != PanelKey::none && handle(key);
}

bool KeyMonitor::callForBool(QJSValue function, const QJSValueList &arguments)
{
    // An unset function, or one that throws, counts as "not used", and the key goes on to the
    // focused control.
    if (!function.isCallable()) return false;
    const QJSValue result = function.call(arguments);
    return !result.isError() && result.toBool();
}

bool ArrowKeyRecall::handle(PanelKey key)
{
    switch (key) {
        case PanelKey::up: return callForBool(m_up, {});
        case PanelKey::down: return callForBool(m_down, {});
        default: return false;
    }
}

bool TaskCursorKeys::handle(PanelKey key)
{
    // Up, Down and Return belong to a focused text field (and the prompt history)
    // first; the cursor never takes them from it.
    if (!taskCursorTakesKeys(active(), textFieldFocused(window()))) return false;
    switch (key) {
        case PanelKey::down: return callForBool(m_move, {1});
        case PanelKey::up: return callForBool(m_move, {-1});
        case PanelKey::confirm: return callForBool(m_confirm, {});
        case PanelKey::none: break;
    }
    return false;
}

}  // namespace quietlume
