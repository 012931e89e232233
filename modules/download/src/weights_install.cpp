/*
 * Works out the folders that hold the weights and checks the files there against the manifest.
 * fileIsValid looks under root() and compares size and hash, while isComplete compares sizes only
 * and, when given no folder, looks under resolvedRoot(). An override of the base, when set, moves
 * every path built on root().
 */
#include "quietlume/download/weights_install.h"

#include "quietlume/app_support.h"
#include "quietlume/download/sha256_hasher.h"
#include "quietlume/weights_folders.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace quietlume::WeightsInstall {

// One value for the whole process, handed out by reference so that a caller can set or clear it;
// base() and root() read it afresh on each call, without a lock.
std::optional<QString> &installBaseOverride()
{
    static std::optional<QString> value;
    return value;
}

QString base()
{
    if (const auto &override = installBaseOverride()) return QDir::cleanPath(*override);
    // The shared data folder is "<base>/Quietlume". Its making is tried here, but a
    // failure changes nothing: the engine reads from there only, so the download
    // must fail there too rather than install where nothing looks.
    const QString dataFolder = appSupportDirectoryOrTemp();
    // For "/data/Quietlume" this is "/data", the level above the shared folder.
    const QString dataBase = QFileInfo(dataFolder).path();
    QDir().mkpath(dataBase);
    return dataBase;
}

QString root(const QString &installRootName)
{
    if (!installBaseOverride()) return installedWeightsRoot(installRootName);
    return base() + QStringLiteral("/Quietlume/") + installRootName;
}

QString developerRoot(const QString &installRootName) { return developerWeightsRoot(installRootName); }

QString resolvedRoot(const QString &installRootName)
{
    return resolvedWeightsRoot(root(installRootName), developerRoot(installRootName));
}

QString localPath(const WeightFile &file, const QString &installRootName)
{
    return root(installRootName) + QLatin1Char('/') + file.path;
}

// Nothing for any stat failure, a missing file included; a symbolic link gives the size of its
// target.
std::optional<qint64> byteSize(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

bool fileIsValid(const WeightFile &file, const QString &installRootName)
{
    const QString path = localPath(file, installRootName);
    const auto size = byteSize(path);
    // Size comes first because it needs no reading, which spares hashing a file of the wrong
    // length.
    if (!size || *size != file.bytes) return false;
    return SHA256Hasher::matches(path, file.sha256);
}

bool isComplete(const WeightsManifest &manifest, const QString &tier, const QString &rootPath)
{
    const auto entry = manifest.tier(tier);
    // Without the empty check a tier that lists no files would pass the loop and count as
    // installed.
    if (!entry || entry->files.empty()) return false;
    for (const WeightFile &file : entry->files) {
        const auto size = byteSize(rootPath + QLatin1Char('/') + file.path);
        if (!size || *size != file.bytes) return false;
    }
    return true;
}

bool isComplete(const WeightsManifest &manifest, const QString &tier)
{
    return isComplete(manifest, tier, resolvedRoot(manifest.installRootName));
}

}  // namespace quietlume::WeightsInstall
