#include "window_cover.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace quietlume {

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

xcb_connection_t *applicationConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

WindowCover::WindowCover(xcb_connection_t *connection) : m_connection(connection)
{
    if (m_connection) QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowCover *WindowCover::instance()
{
    static WindowCover *shared = new WindowCover(applicationConnection());
    return shared;
}

void WindowCover::watch(QWindow *window)
{
    if (!m_connection || !window || m_watched.contains(window)) return;
    m_watched.insert(window);
    connect(window, &QObject::destroyed, this, [this](QObject *gone) { m_watched.remove(gone); });
    window->installEventFilter(this);
    if (window->handle()) select(window);
}

bool WindowCover::covered(const QWindow *window) const
{
    return window && window->handle() && m_covered.value(window->winId(), false);
}

bool WindowCover::eventFilter(QObject *watched, QEvent *event)
{
    auto *window = static_cast<QWindow *>(watched);
    if (event->type() == QEvent::Show) {
        // Before the window is mapped, so the server's first word on it comes here.
        if (window->handle()) select(window);
    } else if (event->type() == QEvent::PlatformSurface) {
        const auto type = static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType();
        if (type == QPlatformSurfaceEvent::SurfaceCreated)
            select(window);
        else if (window->handle())
            m_covered.remove(window->winId());
    }
    return false;
}

void WindowCover::select(QWindow *window)
{
    const auto id = static_cast<xcb_window_t>(window->winId());
    const std::unique_ptr<xcb_get_window_attributes_reply_t, FreeDeleter> attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, id), nullptr));
    if (!attributes || (attributes->your_event_mask & XCB_EVENT_MASK_VISIBILITY_CHANGE)) return;
    // Qt's own events stay selected: the mask replaces what this client asked for.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(m_connection, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

bool WindowCover::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t") return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
    const auto *notify = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
    const bool covered = notify->state == XCB_VISIBILITY_FULLY_OBSCURED;
    const WId window = notify->window;
    const auto known = m_covered.constFind(window);
    if (known == m_covered.constEnd() ? covered : known.value() != covered) {
        m_covered.insert(window, covered);
        emit coveredChanged(window);
    }
    return false;
}

}  // namespace quietlume
