/*
 * Defines the shell's logging categories; lcShell leaves out debug messages by default.
 */
#include "shell_log.h"

namespace quietlume {
Q_LOGGING_CATEGORY(lcShell, "com.tovik.quietlume.shell", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFirstRun, "com.tovik.quietlume.first-run")
}  // namespace quietlume
