#pragma once

#include "quietlume/presets/preset.h"
#include "quietlume/presets/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quietlume {

// Keeps the user's kept sounds on disk: one JSON file per preset and, for a sound kept
// while music played, one WAV clip, both named by the preset's upper-case UUID, in one
// folder. Holds no state besides the folder; every call works on the caller's thread.
class PresetStore {
public:
    // A preset file larger than this is not a preset: it is skipped, never read whole.
    static constexpr qint64 kMaxPresetFileBytes = 1 << 20;

    explicit PresetStore(QString directory);

    // The store over defaultDirectory().
    static PresetStore defaultStore();

    // <data>/Quietlume/Presets, or the same two levels in the temporary folder when no
    // data folder can be resolved.
    static QString defaultDirectory();

    const QString &directory() const { return m_directory; }

    // Every readable preset, newest first; presets made in the same second come in file
    // name order. A file that cannot be read or decoded is skipped with one line on
    // standard output and left on disk. A folder that cannot be listed reads as empty.
    QList<Preset> loadAll() const;

    // Writes the preset's file atomically, creating the folder first, and then removes
    // any other .json file that held the same preset. When the write fails for a preset
    // that has no file yet, its clip is removed too: a clip without a preset would never
    // be listed, used or deleted.
    Status save(const Preset &preset) const;

    // Removes every file that holds the preset (its id file, and any other .json file
    // in the folder whose id is the preset's), then its clip. A missing file is fine.
    Status remove(const Preset &preset) const;

    // Saves a copy with the new name and returns it.
    Result<Preset> rename(const Preset &preset, const QString &newName) const;

    // Writes the clip bytes atomically to the clip file of the id and returns its file
    // name, which the caller keeps in Preset::audioPromptFile.
    Result<QString> saveAudioPrompt(const QByteArray &wavBytes, const QUuid &id) const;

    // The preset's clip path, built from its id (never from the stored file name, which
    // could point anywhere); nothing when the preset has no clip. Existence is not checked.
    std::optional<QString> audioPromptPath(const Preset &preset) const;

    static QString audioPromptFilename(const QUuid &id);

    // The one line on standard output for a preset that is skipped.
    static void printSkipping(const QString &fileName, const QString &description);

private:
    struct Entry {
        QString fileName;
        Result<Preset> preset;
    };
    QList<Entry> readEntries() const;
    QStringList filesHolding(const QUuid &id) const;
    QString idFilePath(const QUuid &id) const;
    Status ensureDirectory() const;

    QString m_directory;
};

}  // namespace quietlume
