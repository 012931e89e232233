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
    // A preset file larger than this is not a preset: it is set aside unread, and the
    // store never writes one.
    static constexpr qint64 kMaxPresetFileBytes = 64 * 1024;

    explicit PresetStore(QString directory);

    // The store over defaultDirectory().
    static PresetStore defaultStore();

    // <data>/Quietlume/Presets, or the same two levels in the temporary folder when no
    // data folder can be resolved.
    static QString defaultDirectory();

    const QString &directory() const { return m_directory; }

    // Every readable preset, newest first; presets made in the same second come in file
    // name order. A file that cannot be read or decoded is skipped with one line on
    // standard output and left on disk, except one over kMaxPresetFileBytes: that one
    // is renamed aside unread ("<name>.too-large-<local date and time>"), so it is
    // neither listed again nor lost. A folder that cannot be listed reads as empty.
    QList<Preset> loadAll() const;

    // Writes the preset's file atomically and flushed to the disk, creating the folder
    // first, and then removes any other .json file that held the same preset. Kept
    // sounds carry the user's words, so files are the owner's only and a folder made
    // here is 0700. When the write fails for a preset that has no file yet, its clip is
    // removed too: a clip without a preset would never be listed, used or deleted.
    Status save(const Preset &preset) const;

    // Removes every file that holds the preset (its id file, and any other .json file
    // in the folder whose id is the preset's), then its clip. A missing file is fine.
    Status remove(const Preset &preset) const;

    // Saves a copy with the new name and returns it.
    Result<Preset> rename(const Preset &preset, const QString &newName) const;

    // Writes the clip bytes atomically to the clip file of the id, as save() does, and
    // returns its file name, which the caller keeps in Preset::audioPromptFile.
    Result<QString> saveAudioPrompt(const QByteArray &wavBytes, const QUuid &id) const;

    // Removes the temporary files a save killed half way left in the folder.
    void removeStaleTemporaryFiles() const;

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
