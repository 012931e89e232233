#include "display_check.h"

namespace quietlume {

QString missingDisplayReason(const QByteArray &display, const QByteArray &waylandDisplay,
                             const QByteArray &qpaPlatform)
{
    if (!display.isEmpty() || !waylandDisplay.isEmpty() || !qpaPlatform.isEmpty())
        return {};
    return QStringLiteral("quietlume: no display to show the panel on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                          "start it from a desktop session");
}

} // namespace quietlume
