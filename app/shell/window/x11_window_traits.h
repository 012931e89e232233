#pragma once

// What the notch window needs of the X server that Qt does not offer: the Shape
// extension's input and bounding regions (QWindow::setMask sets the bounding
// region, which also clips drawing), the EWMH states that keep it on every
// desktop and out of the taskbar and pager, and whether a compositor runs.

#include <QRegion>
#include <QStringList>
#include <QtGui/qwindowdefs.h>

#include <optional>

struct xcb_connection_t;

namespace quietlume::x11 {

class Display {
public:
    // The application's own X connection; none when Qt does not run on xcb.
    static std::optional<Display> ofApplication();

    bool compositorRunning() const;
    // Only `region` of the window takes pointer input; the rest goes to whatever lies below.
    void setInputShape(WId window, const QRegion &region) const;
    // Only `region` of the window is drawn at all; none restores the plain rectangle.
    void setBoundingShape(WId window, const std::optional<QRegion> &region) const;
    // Adds EWMH states (names such as "_NET_WM_STATE_STICKY") to a window before it
    // is first mapped, keeping those already set; and asks for every desktop.
    void addInitialStates(WId window, const QStringList &states) const;

private:
    Display(xcb_connection_t *connection, int screen) : m_connection(connection), m_screen(screen) {}
    unsigned atom(const QByteArray &name) const;

    xcb_connection_t *m_connection;
    int m_screen;
};

}  // namespace quietlume::x11
