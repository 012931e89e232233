/*
 * Decides whether the panel can reach a display and words the failure if not. The checks run from
 * cheap to costly: the environment values, then the chosen platform, and last a trial connection.
 * That trial is a passed-in function, so the decision itself makes no X calls.
 */
#include "display_check.h"

#include <xcb/xcb.h>

namespace quietlume {

QString missingDisplayReason(const QByteArray &display, const QByteArray &waylandDisplay, const QByteArray &qpaPlatform)
{
    if (!display.isEmpty() || !waylandDisplay.isEmpty() || !qpaPlatform.isEmpty()) return {};
    return QStringLiteral(
        "quietlume: no display to show the panel on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "start it from a desktop session");
}

QString unusableDisplayReason(const QByteArray &display, const QByteArray &waylandDisplay,
                              const QByteArray &qpaPlatform, const std::function<bool(const QByteArray &)> &opens)
{
    if (QString missing = missingDisplayReason(display, waylandDisplay, qpaPlatform); !missing.isEmpty())
        return missing;
    // A platform such as "offscreen" needs no X display, so DISPLAY is not looked at.
    if (!qpaPlatform.isEmpty() && !qpaPlatform.startsWith("xcb")) return {};
    if (display.isEmpty())
        return QStringLiteral(
            "quietlume: this session offers no X display (DISPLAY is not set); the panel needs "
            "X11, or XWayland on a Wayland session");
    if (!opens(display))
        return QStringLiteral("quietlume: cannot open the X display \"%1\"; check DISPLAY")
            .arg(QString::fromLocal8Bit(display));
    return {};
}

bool x11DisplayOpens(const QByteArray &display)
{
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    // xcb_connect() reports failure through an error state on the connection, and even a failed
    // connection has to be released by xcb_disconnect().
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

}  // namespace quietlume
