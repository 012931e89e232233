#include "quietlume/app_support.h"

#include <QDir>
#include <QProcessEnvironment>

namespace quietlume {

QString appSupportDirectory()
{
    // Resolved by hand rather than through QStandardPaths::AppDataLocation, whose
    // answer depends on the QCoreApplication names and differs between tools, tests
    // and the app; every part of the program must agree on one folder.
    const auto env = QProcessEnvironment::systemEnvironment();
    QString base = env.value(QStringLiteral("XDG_DATA_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = env.value(QStringLiteral("HOME"));
        if (home.isEmpty() || !QDir::isAbsolutePath(home)) return {};
        base = home + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(base + QStringLiteral("/Quietlume"));
}

QString tempFallbackDirectory() { return QDir::cleanPath(QDir::tempPath() + QStringLiteral("/Quietlume")); }

QString appSupportDirectoryOrTemp()
{
    const QString dir = appSupportDirectory();
    return dir.isEmpty() ? tempFallbackDirectory() : dir;
}

}  // namespace quietlume
