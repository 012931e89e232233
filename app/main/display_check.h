#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace quietlume {

// Empty when a display can be reached; otherwise the one line to print.
QString missingDisplayReason(const QByteArray &display, const QByteArray &waylandDisplay,
                             const QByteArray &qpaPlatform);

// The app runs on X11 (XWayland on a Wayland session) unless the user chose a
// platform. Empty when that X display opens (or another platform was chosen);
// otherwise the one line to print. `opens` tries a display name.
QString unusableDisplayReason(const QByteArray &display, const QByteArray &waylandDisplay,
                              const QByteArray &qpaPlatform, const std::function<bool(const QByteArray &)> &opens);

// Connects to the X server named by `display` and disconnects at once.
bool x11DisplayOpens(const QByteArray &display);

}  // namespace quietlume
