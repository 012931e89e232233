#pragma once

#include <QByteArray>
#include <QString>

namespace quietlume {

// Empty when a display can be reached; otherwise the one line to print.
QString missingDisplayReason(const QByteArray &display, const QByteArray &waylandDisplay,
                             const QByteArray &qpaPlatform);

} // namespace quietlume
