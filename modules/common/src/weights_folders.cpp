/*
 * Names the folders that may hold the model weights and picks the one to read, by joining strings
 * and testing for existence; no folder is created here.
 */
#include "quietlume/weights_folders.h"

#include "quietlume/app_support.h"

#include <QDir>
#include <QFileInfo>

namespace quietlume {

QString installedWeightsRoot(const QString &installRootName)
{
    return appSupportDirectoryOrTemp() + QLatin1Char('/') + installRootName;
}

QString developerWeightsRoot(const QString &installRootName)
{
    return QDir::homePath() + QStringLiteral("/Documents/Magenta/") + installRootName;
}

QString resolvedWeightsRoot(const QString &installedRoot, const QString &developerRoot)
{
    if (QFileInfo::exists(installedRoot + QStringLiteral("/resources"))) return installedRoot;
    if (QFileInfo::exists(developerRoot + QStringLiteral("/resources"))) return developerRoot;
    // Still an answer when neither has it, so callers can name a path before any download.
    return installedRoot;
}

}  // namespace quietlume
