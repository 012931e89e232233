/*
 * Tracks which watched windows are wholly hidden behind others on X11. select() sorts windows by
 * depth: those of kAlphaDepth are checked by reading the window stack after it has settled, the
 * rest by the server's visibility events. Both routes end in setCovered(), which stores the state
 * by window id and signals changes. Without an X11 connection, watch() does nothing and covered()
 * answers false.
 */
#include "window_cover.h"

#include "window_stack.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace quietlume {

namespace {

// Null when there is no application object or the platform is not X11.
xcb_connection_t *applicationConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// A window dragged across the screen moves many times a second; the stack is read
// once things have settled for a moment.
constexpr int kStackSettleMs = 150;

}  // namespace

WindowCover::WindowCover(xcb_connection_t *connection) : m_connection(connection)
{
    // Starting a running timer restarts it, so a burst of stack events leads to one reading, 150
    // ms after the last of them.
    m_stackChanged.setSingleShot(true);
    m_stackChanged.setInterval(kStackSettleMs);
    connect(&m_stackChanged, &QTimer::timeout, this, &WindowCover::readStack);
    if (m_connection) QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowCover *WindowCover::instance()
{
    static WindowCover *shared = new WindowCover(applicationConnection());
    return shared;
}

void WindowCover::watch(QWindow *window)
{
    // A window watched twice is registered only once.
    if (!m_connection || !window || m_watched.contains(window)) return;
    m_watched.insert(window);
    // By the time destroyed() is emitted only the QObject part is left, so the pointer serves as a
    // key and is not used as a window.
    connect(window, &QObject::destroyed, this, [this](QObject *gone) { m_watched.remove(gone); });
    window->installEventFilter(this);
    // winId() would force the native window into being, so a window without a handle waits for its
    // SurfaceCreated event.
    if (window->handle()) select(window);
}

bool WindowCover::covered(const QWindow *window) const
{
    // The handle is tested before winId() so that a mere question does not create a native window.
    // A window with no recorded state counts as uncovered.
    return window && window->handle() && m_covered.value(window->winId(), false);
}

bool WindowCover::eventFilter(QObject *watched, QEvent *event)
{
    // The cast holds because watch() installs this filter on QWindow objects only.
    auto *window = static_cast<QWindow *>(watched);
    if (event->type() == QEvent::Show) {
        // Before the window is mapped, so the server's first word on it comes here.
        if (window->handle()) select(window);
        if (!m_byStack.isEmpty()) m_stackChanged.start();
    } else if (event->type() == QEvent::PlatformSurface) {
        const auto type = static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType();
        // A new surface means a new native window, on which nothing has been selected yet. When
        // the surface is about to go, the state under its id is dropped without a signal, since
        // that id will no longer stand for this window.
        if (type == QPlatformSurfaceEvent::SurfaceCreated)
            select(window);
        else if (window->handle())
            m_covered.remove(window->winId());
    }
    // The filter only listens; the window still gets its event.
    return false;
}

void WindowCover::select(QWindow *window)
{
    const auto id = static_cast<xcb_window_t>(window->winId());
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr));
    // These windows are judged by the stack alone, so no visibility events are requested for them.
    if (geometry && geometry->depth == kAlphaDepth) {
        followStack(window);
        return;
    }
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, id), nullptr));
    // select() can run several times for one window, as on creation and on each show. Once the bit
    // is set there is nothing more to do.
    if (!attributes || (attributes->your_event_mask & XCB_EVENT_MASK_VISIBILITY_CHANGE)) return;
    // Qt's own events stay selected: the mask replaces what this client asked for.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(m_connection, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

void WindowCover::followStack(QWindow *window)
{
    if (!m_byStack.contains(window)) m_byStack.append(window);
    if (!m_rootSelected) {
        // The tree is queried only to learn the root window's id. If this or the next request
        // fails, m_rootSelected stays false and the next call tries again.
        const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(
            m_connection, xcb_query_tree(m_connection, static_cast<xcb_window_t>(window->winId())), nullptr));
        if (!tree) return;
        m_root = tree->root;
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr));
        if (!attributes) return;
        // Noted before the mask is widened, since afterwards Qt's own interest in these events
        // could not be told from this class's.
        m_qtWatchesRoot = attributes->your_event_mask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_rootSelected = true;
    }
    m_stackChanged.start();
}

bool WindowCover::isStackEvent(const void *message) const
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The same layout from the second field on: the window the event was reported to.
    const auto *structure = static_cast<const xcb_map_notify_event_t *>(message);
    // The top bit marks events sent by another client with SendEvent; masking it off leaves the
    // event type.
    switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        // The same event types also arrive for the application's own windows, and those carry a
        // different window here.
        case XCB_CIRCULATE_NOTIFY: return structure->event == m_root;
        default: return false;
    }
}

void WindowCover::readStack()
{
    // A QPointer turns null when its window is destroyed. Such entries must go first, because the
    // loop dereferences each one.
    m_byStack.removeAll(nullptr);
    for (const QPointer<QWindow> &window : std::as_const(m_byStack))
        if (window->isVisible() && window->handle())
            setCovered(window->winId(), coveredByWindowsAbove(m_connection, static_cast<unsigned>(window->winId())));
}

void WindowCover::setCovered(WId window, bool covered)
{
    const auto known = m_covered.constFind(window);
    // An unknown window counts as uncovered: a first report of false is neither stored nor
    // signalled, while a first true is both.
    if (known == m_covered.constEnd() ? !covered : known.value() == covered) return;
    m_covered.insert(window, covered);
    emit coveredChanged(window);
}

bool WindowCover::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t") return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Before the root is selected m_root means nothing, so that flag is tested first. Returning
    // true below keeps the event from Qt.
    if (m_rootSelected && isStackEvent(message)) {
        m_stackChanged.start();
        // Asked for here only: Qt has nothing to do with them.
        return !m_qtWatchesRoot;
    }
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
    const auto *notify = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
    // Only full cover counts; a partly hidden window is reported as uncovered.
    setCovered(notify->window, notify->state == XCB_VISIBILITY_FULLY_OBSCURED);
    return false;
}

}  // namespace quietlume
