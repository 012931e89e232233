/*
 * Declares the logging categories that the shell's sources write their messages to.
 */
#pragma once

#include <QLoggingCategory>

namespace quietlume {
Q_DECLARE_LOGGING_CATEGORY(lcShell)     // "com.tovik.quietlume.shell"
Q_DECLARE_LOGGING_CATEGORY(lcFirstRun)  // "com.tovik.quietlume.first-run"
}  // namespace quietlume
