/*
 * Turns a folder of weight files and a set of tier selections into a manifest.
 * parseTierSelection() reads one tier's text into a name and prefixes; buildManifest() walks the
 * folder once, matches the sorted relative paths against each tier through selects(), and hashes
 * what matches. The first problem met ends the build and comes back as text without a manifest.
 */
#include "manifest_builder.h"

#include "quietlume/download/sha256_hasher.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <map>

namespace quietlume::tools {
namespace {

// The added slash limits a match to whole path parts: "models/a" takes "models/a/x" but not
// "models/ab/x".
bool selects(const QString &prefix, const QString &path)
{
    return path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

}  // namespace

// "base=resources/,,models/a" gives the name "base" with "resources" and "models/a". "base", "=x"
// and "base=/" give nullopt.
std::optional<TierSelection> parseTierSelection(const QString &text)
{
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0) return std::nullopt;
    TierSelection selection{text.left(equals), {}};
    for (QString prefix : text.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
        // Trailing slashes are gone by now because selects() adds its own; a prefix made only of
        // slashes ends up empty and is dropped.
        if (!prefix.isEmpty()) selection.prefixes.append(prefix);
    }
    if (selection.prefixes.isEmpty()) return std::nullopt;
    return selection;
}

ManifestBuild buildManifest(const QString &folder, const QString &repo, const QString &revision,
                            const QString &installRootName, const std::vector<TierSelection> &tiers)
{
    // Relative paths out of the walk would not be relative to the root: anchor it first.
    const QDir root(QFileInfo(folder).absoluteFilePath());
    if (!root.exists()) return {std::nullopt, QStringLiteral("folder %1 does not exist").arg(folder)};

    QStringList paths;
    QDirIterator it(root.path(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) paths.append(root.relativeFilePath(it.next()));
    // QDirIterator promises no order, so sorting keeps the file order the same from run to run.
    paths.sort();

    WeightsManifest manifest{repo, revision, installRootName, {}};
    std::map<QString, WeightFile> described;  // each file hashed once, whatever its tiers
    for (const TierSelection &selection : tiers) {
        TierManifest tier;
        for (const QString &prefix : selection.prefixes) {
            // Each prefix must match something, so a misspelt one stops the build instead of
            // leaving files out unnoticed.
            const bool any =
                std::any_of(paths.cbegin(), paths.cend(), [&](const QString &path) { return selects(prefix, path); });
            if (!any)
                return {std::nullopt, QStringLiteral("tier \"%1\": nothing under \"%2\"").arg(selection.name, prefix)};
        }
        for (const QString &path : paths) {
            const bool wanted = std::any_of(selection.prefixes.cbegin(), selection.prefixes.cend(),
                                            [&](const QString &prefix) { return selects(prefix, path); });
            if (!wanted) continue;
            auto found = described.find(path);
            if (found == described.end()) {
                const QString file = root.filePath(path);
                const auto digest = SHA256Hasher::hexDigest(file);
                // The result holds either an error or the digest, so the std::get below is valid
                // only after this check.
                if (const auto *failure = std::get_if<SystemError>(&digest))
                    return {std::nullopt, QStringLiteral("cannot hash %1: %2").arg(file, failure->description)};
                found =
                    described.emplace(path, WeightFile{path, QFileInfo(file).size(), std::get<QString>(digest)}).first;
            }
            tier.files.push_back(found->second);
            tier.totalBytes += found->second.bytes;
        }
        // Assigned by name: if a name is given twice, the later selection replaces the earlier.
        manifest.tiers[selection.name] = tier;
    }
    if (const QString problem = manifest.unsafePathProblem(); !problem.isEmpty()) return {std::nullopt, problem};
    return {std::move(manifest), {}};
}

}  // namespace quietlume::tools
