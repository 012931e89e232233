#include "quietlume/presets/preset_store.h"

#include "quietlume/app_support.h"
#include "quietlume/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace quietlume {

namespace {

const QString kJsonSuffix = QStringLiteral("json");

QString tooLarge(qint64 size)
{
    return QStringLiteral("the file is too large (%1 bytes, a preset has at most %2)")
        .arg(size)
        .arg(PresetStore::kMaxPresetFileBytes);
}

Result<QByteArray> readCapped(const QFileInfo &info)
{
    // A folder, FIFO or socket named *.json is not a preset, and opening a FIFO would
    // block the caller until some writer came along.
    if (!info.isFile()) return Failure{QStringLiteral("not a regular file")};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) return Failure{file.errorString()};
    // Read one byte past the cap so a file that grew after the size check is still refused.
    QByteArray bytes = file.read(PresetStore::kMaxPresetFileBytes + 1);
    if (bytes.size() > PresetStore::kMaxPresetFileBytes) return Failure{tooLarge(file.size())};
    if (file.error() != QFileDevice::NoError) return Failure{file.errorString()};
    return bytes;
}

// Moves an oversized file out of the listing under a dated name beside it, so it is
// neither read at every listing nor lost. Says what became of it.
QString setAside(const QFileInfo &info)
{
    const QDir folder = info.absoluteDir();
    const QString stem = info.fileName() + QStringLiteral(".too-large-") +
                         QDateTime::currentDateTime().toString("yyyy-MM-dd'T'HH-mm-ss");
    QString name = stem;
    for (int n = 2; folder.exists(name); ++n) name = stem + QStringLiteral("-%1").arg(n);
    QFile file(info.absoluteFilePath());
    if (!file.rename(folder.filePath(name)))
        return QStringLiteral("; it could not be set aside: ") + file.errorString();
    return QStringLiteral("; set aside as ") + name;
}

// A failed write in words for a status line: the reason, then the folder.
Failure describe(const FileError &error)
{
    return Failure{QStringLiteral("%1 (%2)").arg(error.reason, error.folderForUser())};
}

void printSkippingLine(const QString &fileName, const QString &description)
{
    const QByteArray line =
        QStringLiteral("PresetStore: skipping unreadable preset %1: %2\n").arg(fileName, description).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

Status removeIfPresent(const QString &path)
{
    QFile file(path);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return succeeded();
    if (!file.remove()) return Failure{QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), file.errorString())};
    return succeeded();
}

Status writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (auto failed = writeFileAtomically(path, bytes, FileAccess::ownerOnly)) return describe(*failed);
    return succeeded();
}

}  // namespace

PresetStore::PresetStore(QString directory) : m_directory(std::move(directory)) {}

PresetStore PresetStore::defaultStore() { return PresetStore(defaultDirectory()); }

QString PresetStore::defaultDirectory() { return appSupportDirectoryOrTemp() + QStringLiteral("/Presets"); }

QList<PresetStore::Entry> PresetStore::readEntries() const
{
    QList<Entry> entries;
    // Hidden files are left out; System lets FIFOs and sockets through so they are
    // reported rather than silently ignored.
    const QFileInfoList listing =
        QDir(m_directory).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : listing) {
        if (info.suffix() != kJsonSuffix) continue;
        if (info.isFile() && info.size() > kMaxPresetFileBytes) {
            entries.append(Entry{info.fileName(), Failure{tooLarge(info.size()) + setAside(info)}});
            continue;
        }
        Result<QByteArray> bytes = readCapped(info);
        if (!bytes)
            entries.append(Entry{info.fileName(), Failure{bytes.error()}});
        else
            entries.append(Entry{info.fileName(), decodePreset(bytes.value())});
    }
    return entries;
}

QList<Preset> PresetStore::loadAll() const
{
    struct Loaded {
        QString fileName;
        Preset preset;
    };
    QList<Loaded> loaded;
    for (Entry &entry : readEntries()) {
        if (!entry.preset) {
            printSkipping(entry.fileName, entry.preset.error());
            continue;
        }
        loaded.append(Loaded{entry.fileName, std::move(entry.preset).value()});
    }
    // Newest first; the file name settles ties so the order does not depend on the
    // order in which the file system happens to list the folder.
    std::sort(loaded.begin(), loaded.end(), [](const Loaded &a, const Loaded &b) {
        if (a.preset.createdAt != b.preset.createdAt) return a.preset.createdAt > b.preset.createdAt;
        return a.fileName < b.fileName;
    });
    QList<Preset> presets;
    presets.reserve(loaded.size());
    for (Loaded &item : loaded) presets.append(std::move(item.preset));
    return presets;
}

QStringList PresetStore::filesHolding(const QUuid &id) const
{
    QStringList paths;
    const QString own = idFilePath(id);
    if (QFileInfo::exists(own)) paths.append(own);
    // A preset copied in by hand (or written with a lower-case name) is listed like any
    // other, so it must be found by its content too, or it could never be deleted.
    for (const Entry &entry : readEntries()) {
        const QString path = m_directory + QLatin1Char('/') + entry.fileName;
        if (entry.preset && entry.preset.value().id == id && path != own) paths.append(path);
    }
    return paths;
}

Status PresetStore::save(const Preset &preset) const
{
    Status written = [&]() -> Status {
        if (Status made = ensureDirectory(); !made) return made;
        Result<QByteArray> json = encodePreset(preset);
        if (!json) return Failure{json.error()};
        // What the store would set aside unread is never written.
        if (json.value().size() > kMaxPresetFileBytes)
            return Failure{QStringLiteral("the kept sound is too large (%1 bytes, a preset has at most %2)")
                               .arg(json.value().size())
                               .arg(kMaxPresetFileBytes)};
        return writeAtomically(idFilePath(preset.id), json.value());
    }();
    if (!written) {
        if (filesHolding(preset.id).isEmpty())
            (void)removeIfPresent(m_directory + QLatin1Char('/') + audioPromptFilename(preset.id));
        return written;
    }
    // A preset first read from a file of another name now lives in its id file; the
    // old copy would list it twice, once with its old content.
    const QString own = idFilePath(preset.id);
    for (const QString &path : filesHolding(preset.id)) {
        if (path != own) (void)removeIfPresent(path);
    }
    return written;
}

Status PresetStore::remove(const Preset &preset) const
{
    for (const QString &path : filesHolding(preset.id)) {
        if (Status removed = removeIfPresent(path); !removed) return removed;
    }
    return removeIfPresent(m_directory + QLatin1Char('/') + audioPromptFilename(preset.id));
}

Result<Preset> PresetStore::rename(const Preset &preset, const QString &newName) const
{
    Preset renamed = preset;
    renamed.name = newName;
    if (Status saved = save(renamed); !saved) return Failure{saved.error()};
    return renamed;
}

Result<QString> PresetStore::saveAudioPrompt(const QByteArray &wavBytes, const QUuid &id) const
{
    if (Status made = ensureDirectory(); !made) return Failure{made.error()};
    const QString fileName = audioPromptFilename(id);
    if (Status written = writeAtomically(m_directory + QLatin1Char('/') + fileName, wavBytes); !written)
        return Failure{written.error()};
    return fileName;
}

std::optional<QString> PresetStore::audioPromptPath(const Preset &preset) const
{
    if (!preset.audioPromptFile) return std::nullopt;
    return m_directory + QLatin1Char('/') + audioPromptFilename(preset.id);
}

QString PresetStore::audioPromptFilename(const QUuid &id) { return uuidText(id) + QStringLiteral(".wav"); }

QString PresetStore::idFilePath(const QUuid &id) const
{
    return m_directory + QLatin1Char('/') + uuidText(id) + QStringLiteral(".json");
}

Status PresetStore::ensureDirectory() const
{
    if (auto failed = makeFolder(m_directory, FileAccess::ownerOnly)) return describe(*failed);
    return succeeded();
}

void PresetStore::removeStaleTemporaryFiles() const
{
    // Besides our own temporary files, an older save path left "<file>.XXXXXX"
    // beside a preset or clip file it was writing, whether or not that file exists.
    static const QRegularExpression olderTemporary(QStringLiteral(
        "^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.(?:json|wav))\\.[A-Za-z0-9]{6}$"));
    QStringList olderTargets;
    for (const QString &name : QDir(m_directory).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = olderTemporary.match(name);
        if (match.hasMatch() && !olderTargets.contains(match.captured(1))) olderTargets.append(match.captured(1));
    }
    (void)quietlume::removeStaleTemporaryFiles(m_directory, olderTargets);
}

void PresetStore::printSkipping(const QString &fileName, const QString &description)
{
    printSkippingLine(fileName, description);
}

}  // namespace quietlume
