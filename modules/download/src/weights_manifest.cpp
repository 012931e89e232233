/*
 * Turns manifest JSON into a WeightsManifest and back. load reads the file and hands its bytes to
 * fromData, which parses them, decodes every required key and then checks the paths, so a manifest
 * it returns has passed all three steps. Inside, the decode helpers throw DecodeError at the first
 * problem; fromData catches it, and callers see only a ManifestLoad with either a manifest or a
 * message. Each helper takes a "where" text that says which part of the manifest its message is
 * about.
 */
#include "quietlume/download/weights_manifest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace quietlume {
namespace {

// Decoding stops at the first problem; the message names the key that caused it.
struct DecodeError {
    QString message;
};

// The base of the other required helpers: it checks presence only, so a key set to null passes
// here and is refused by the type check of the caller.
QJsonValue required(const QJsonObject &object, const QString &key, const QString &where)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd()) throw DecodeError{QStringLiteral("%1: key \"%2\" is missing").arg(where, key)};
    return it.value();
}

QString requiredString(const QJsonObject &object, const QString &key, const QString &where)
{
    const QJsonValue value = required(object, key, where);
    if (!value.isString()) throw DecodeError{QStringLiteral("%1: \"%2\" must be a string").arg(where, key)};
    return value.toString();
}

qint64 requiredInteger(const QJsonObject &object, const QString &key, const QString &where)
{
    const QJsonValue value = required(object, key, where);
    // toInteger() refuses fractions and values outside 64 bits by returning the
    // default; asking with two defaults tells a refusal from a genuine value.
    const qint64 a = value.toInteger(0);
    // For 3.5 the two calls give 0 and 1, which differ, so it is refused; a real 0 gives 0 both
    // times and is kept. A string also falls back to the defaults, and isDouble() refuses it in
    // any case.
    const qint64 b = value.toInteger(1);
    if (!value.isDouble() || a != b)
        throw DecodeError{QStringLiteral("%1: \"%2\" must be a 64-bit integer").arg(where, key)};
    return a;
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key, const QString &where)
{
    const QJsonValue value = required(object, key, where);
    if (!value.isObject()) throw DecodeError{QStringLiteral("%1: \"%2\" must be an object").arg(where, key)};
    return value.toObject();
}

WeightFile decodeFile(const QJsonValue &value, const QString &where)
{
    if (!value.isObject()) throw DecodeError{QStringLiteral("%1 must be an object").arg(where)};
    const QJsonObject object = value.toObject();
    return WeightFile{requiredString(object, QStringLiteral("path"), where),
                      requiredInteger(object, QStringLiteral("bytes"), where),
                      requiredString(object, QStringLiteral("sha256"), where)};
}

TierManifest decodeTier(const QJsonValue &value, const QString &where)
{
    if (!value.isObject()) throw DecodeError{QStringLiteral("%1 must be an object").arg(where)};
    const QJsonObject object = value.toObject();
    TierManifest tier;
    // Taken as written: it is not compared with the sum of the file sizes below.
    tier.totalBytes = requiredInteger(object, QStringLiteral("totalBytes"), where);
    const QJsonValue files = required(object, QStringLiteral("files"), where);
    if (!files.isArray()) throw DecodeError{QStringLiteral("%1: \"files\" must be an array").arg(where)};
    const QJsonArray array = files.toArray();
    // The index in the message counts from 0, so the second entry of tier "small" is reported as:
    // tier "small" file 1.
    for (qsizetype i = 0; i < array.size(); ++i)
        tier.files.push_back(decodeFile(array.at(i), QStringLiteral("%1 file %2").arg(where).arg(i)));
    return tier;
}

WeightsManifest decodeManifest(const QJsonObject &object)
{
    const QString where = QStringLiteral("manifest");
    WeightsManifest manifest;
    manifest.repo = requiredString(object, QStringLiteral("repo"), where);
    manifest.revision = requiredString(object, QStringLiteral("revision"), where);
    manifest.installRootName = requiredString(object, QStringLiteral("installRootName"), where);
    const QJsonObject tiers = requiredObject(object, QStringLiteral("tiers"), where);
    // Tier names are free: each key under "tiers" becomes an entry, and an empty object gives a
    // manifest without tiers. One bad tier refuses the whole manifest.
    for (auto it = tiers.constBegin(); it != tiers.constEnd(); ++it)
        manifest.tiers.emplace(it.key(), decodeTier(it.value(), QStringLiteral("tier \"%1\"").arg(it.key())));
    return manifest;
}

}  // namespace

// Judges the text alone and never touches the disk. A NUL is refused because system calls end a
// path there, so the checked path and the opened one could differ.
bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // The split keeps empty parts, so "a//b" and "a/" are refused along with "a/../b", even
        // though that last one would stay inside the folder. A name that merely starts with dots,
        // such as "..a", passes.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    }
    return true;
}

// Describes the first offending path, or returns an empty string when there is none; fromData
// relies on that emptiness to accept the manifest. The install root name must be a single folder
// level, whereas file paths may have subfolders.
QString WeightsManifest::unsafePathProblem() const
{
    if (!isSafeRelativePath(installRootName) || installRootName.contains(QLatin1Char('/')))
        return QStringLiteral("install root name \"%1\" is not a plain folder name").arg(installRootName);
    for (const auto &[name, tierManifest] : tiers) {
        for (const WeightFile &file : tierManifest.files) {
            if (!isSafeRelativePath(file.path))
                return QStringLiteral("tier \"%1\": path \"%2\" leaves the install folder").arg(name, file.path);
        }
    }
    return {};
}

// Of the three fields returned, the middle one stays empty here: it carries a DownloadError, which
// only load() sets, for a missing file. Bad JSON, a wrong type or an unsafe path give a message
// alone.
ManifestLoad WeightsManifest::fromData(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, std::nullopt,
                QStringLiteral("manifest is not valid JSON: %1 at offset %2")
                    .arg(parseError.errorString())
                    .arg(parseError.offset)};
    if (!document.isObject()) return {std::nullopt, std::nullopt, QStringLiteral("manifest must be a JSON object")};
    try {
        WeightsManifest manifest = decodeManifest(document.object());
        // The check runs on the decoded manifest before it is handed out, because these names are
        // later joined to the install folder to form file paths.
        if (const QString problem = manifest.unsafePathProblem(); !problem.isEmpty())
            return {std::nullopt, std::nullopt, QStringLiteral("manifest refused: ") + problem};
        return {std::move(manifest), std::nullopt, {}};
    } catch (const DecodeError &error) {
        return {std::nullopt, std::nullopt, error.message};
    }
}

ManifestLoad WeightsManifest::load(const QString &path)
{
    QFile file(path);
    // A missing file is told apart from an unreadable one: only the first carries a DownloadError
    // that callers can test for, while the second has just the text.
    if (!file.exists()) {
        const DownloadError missing = DownloadError::manifestMissing();
        return {std::nullopt, missing, missing.message()};
    }
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, std::nullopt,
                QStringLiteral("manifest %1 cannot be read: %2").arg(path, file.errorString())};
    return fromData(file.readAll());
}

// Returns a copy, so the result stays usable after the manifest is gone; an unknown name gives
// nothing.
std::optional<TierManifest> WeightsManifest::tier(const QString &name) const
{
    const auto it = tiers.find(name);
    if (it == tiers.end()) return std::nullopt;
    return it->second;
}

// Writes the same keys that the decoder requires, so the two must change together or saved
// manifests will no longer load. Paths are not checked here.
QJsonObject WeightsManifest::toJson() const
{
    QJsonObject tierObjects;
    for (const auto &[name, tierManifest] : tiers) {
        QJsonArray files;
        for (const WeightFile &file : tierManifest.files)
            files.append(QJsonObject{{QStringLiteral("path"), file.path},
                                     {QStringLiteral("bytes"), file.bytes},
                                     {QStringLiteral("sha256"), file.sha256}});
        tierObjects.insert(name, QJsonObject{{QStringLiteral("totalBytes"), tierManifest.totalBytes},
                                             {QStringLiteral("files"), files}});
    }
    return QJsonObject{{QStringLiteral("repo"), repo},
                       {QStringLiteral("revision"), revision},
                       {QStringLiteral("installRootName"), installRootName},
                       {QStringLiteral("tiers"), tierObjects}};
}

QByteArray WeightsManifest::toData() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Indented); }

}  // namespace quietlume
