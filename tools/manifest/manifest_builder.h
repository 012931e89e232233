#pragma once

#include "quietlume/download/weights_manifest.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quietlume::tools {

// Which files of the folder make up a tier: every file whose path is one of the
// prefixes or lies under one of them (prefixes are folder or file paths, "/"-separated).
struct TierSelection {
    QString name;
    QStringList prefixes;
};

struct ManifestBuild {
    std::optional<WeightsManifest> manifest;
    QString error;
};

// Walks `folder` (files only, in path order), measures and hashes every file a tier
// selects, and describes them; digests are always computed, never typed.
ManifestBuild buildManifest(const QString &folder, const QString &repo, const QString &revision,
                            const QString &installRootName, const std::vector<TierSelection> &tiers);

// Parses "name=prefix[,prefix...]".
std::optional<TierSelection> parseTierSelection(const QString &text);

}  // namespace quietlume::tools
