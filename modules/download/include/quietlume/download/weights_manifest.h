#pragma once

#include "quietlume/download/download_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace quietlume {

// One file of an installation: where it lives under the install root (and in the
// hub repository), its exact size and its SHA-256 in hexadecimal.
struct WeightFile {
    QString path;
    qint64 bytes = 0;
    QString sha256;

    bool operator==(const WeightFile &) const = default;
};

struct TierManifest {
    qint64 totalBytes = 0;  // shown to the user; nothing checks it against the files
    std::vector<WeightFile> files;

    bool operator==(const TierManifest &) const = default;
};

// Outcome of reading a manifest: the manifest, or why there is none. A missing
// resource is the one failure the download screen words for the user.
struct ManifestLoad;

struct WeightsManifest {
    QString repo;
    QString revision;
    QString installRootName;
    std::map<QString, TierManifest> tiers;

    bool operator==(const WeightsManifest &) const = default;

    // The resource the application ships (a Qt resource compiled into the binary).
    static constexpr const char *kResourcePath = ":/weights-manifest.json";

    static ManifestLoad load(const QString &path = QString::fromLatin1(kResourcePath));
    static ManifestLoad fromData(const QByteArray &json);

    std::optional<TierManifest> tier(const QString &name) const;

    QJsonObject toJson() const;
    QByteArray toData() const;

    // Empty when every path stays inside the install folder; otherwise names the
    // first offending value. A manifest is data from outside the program, so a name
    // like "../x" or "/etc/x" must never become a place the installer writes.
    QString unsafePathProblem() const;
};

struct ManifestLoad {
    std::optional<WeightsManifest> manifest;
    std::optional<DownloadError> downloadError;  // set only for a missing resource
    QString error;                               // every failure, as one line

    bool ok() const { return manifest.has_value(); }
};

// Whether a manifest path is relative, uses "/" and has no empty, "." or ".." part.
bool isSafeRelativePath(const QString &path);

}  // namespace quietlume
