#pragma once

#include "quietlume/download/weights_manifest.h"

#include <QString>

#include <optional>

namespace quietlume {

// Where the weights live and whether the files there are present, whole and genuine.
// Folders are plain absolute paths without a trailing "/".
namespace WeightsInstall {

// Redirects every install path; tests set it before any path is used. Not locked.
std::optional<QString> &installBaseOverride();

// The folder that holds "Quietlume": the override, else the one that holds the
// shared data folder (created when missing; when it cannot be made, writes there
// fail rather than going anywhere the engine does not read).
QString base();
QString root(const QString &installRootName);
QString developerRoot(const QString &installRootName);
// The install root when it holds "resources", else the developer root when that one
// does, else the install root. Tests existence only.
QString resolvedRoot(const QString &installRootName);
QString localPath(const WeightFile &file, const QString &installRootName);

// The size attribute of the item (a folder's own size, not its contents), or nothing.
std::optional<qint64> byteSize(const QString &path);

// Present under the install root with exactly the listed size and digest. The
// contents are read only when the size matches.
bool fileIsValid(const WeightFile &file, const QString &installRootName);

// Sizes only, never contents: the cheap check the application makes at start.
bool isComplete(const WeightsManifest &manifest, const QString &tier, const QString &rootPath);
bool isComplete(const WeightsManifest &manifest, const QString &tier);

}  // namespace WeightsInstall

}  // namespace quietlume
