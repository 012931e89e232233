/*
 * Runs PresetStore against real folders and compares what it returns and prints with what is on
 * the disk. A saved preset is one JSON file named by its id, with an optional WAV clip beside it
 * under the same id. The tests cover saving, listing, renaming and deleting the pair, and what
 * becomes of files that are foreign, damaged, too large or left over. Several failure cases also
 * check which files are left behind. The fixture tests work in a temporary folder, while the last
 * test fills a scratch disk.
 */
#include "preset_fixture.h"
#include "scratch_disk.h"

#include "quietlume/presets/preset_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

using namespace quietlume;
using quietlume::test::ScratchDisk;
using quietlume::testing::samplePreset;

namespace {

// An unopenable file gives a marker text instead of empty bytes, so it cannot pass for an empty
// file in a comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Each test gets its own root folder, and store() builds a new PresetStore on every call. What one
// call sees of an earlier one has therefore gone through the disk, not through an object's memory.
class PresetStoreTest : public ::testing::Test {
protected:
    // An empty name gives the Presets folder itself, with a trailing slash.
    QString path(const QString &name) const { return m_root.path() + "/Quietlume/Presets/" + name; }
    PresetStore store() const { return PresetStore(m_root.path() + "/Quietlume/Presets"); }

    // Creates the folder first, since a test may place files before the store has saved anything.
    // A failed ASSERT leaves only this helper, not the calling test.
    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(path(QString()));
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Hidden files are included so that a leftover temporary file with a leading dot would show
    // up. Sorting by name makes the list comparable with a fixed one.
    QStringList filesOnDisk() const { return QDir(path(QString())).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // What loadAll prints, and what it returns.
    std::pair<QList<Preset>, std::string> loadWithOutput() const
    {
        ::testing::internal::CaptureStdout();
        // The load has to sit between the two capture calls, and GoogleTest allows only one stdout
        // capture at a time.
        QList<Preset> presets = store().loadAll();
        return {presets, ::testing::internal::GetCapturedStdout()};
    }

    // Deletes the folder and its contents when the fixture is destroyed.
    QTemporaryDir m_root;
};

TEST_F(PresetStoreTest, StartsEmptyAndCreatesItsFoldersOnTheFirstSave)
{
    // The Presets folder does not exist yet, which must count as an empty list and not as
    // something to report.
    const auto [presets, output] = loadWithOutput();
    EXPECT_TRUE(presets.isEmpty());
    EXPECT_EQ(output, "");

    const Preset preset = samplePreset();
    ASSERT_TRUE(store().save(preset).ok());
    EXPECT_EQ(filesOnDisk(), QStringList{uuidText(preset.id) + ".json"});
    EXPECT_EQ(store().loadAll(), QList<Preset>{preset});
}

TEST_F(PresetStoreTest, DefaultFolderLivesInTheDataFolder)
{
    // The variable belongs to the whole process, so it is changed for one call only. The check in
    // between is an EXPECT, which lets the last line run even when it fails.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_root.path().toUtf8());
    EXPECT_EQ(PresetStore::defaultStore().directory(), m_root.path() + "/Quietlume/Presets");
    qputenv("XDG_DATA_HOME", saved);
}

TEST_F(PresetStoreTest, SkipsUnreadableFilesWithOneLineEachAndIgnoresOthers)
{
    const Preset good = samplePreset();
    ASSERT_TRUE(store().save(good).ok());
    // These three are passed over without a message: the suffix must be lower-case .json, and
    // hidden files do not count.
    writeFile("notes.JSON", "{}");
    writeFile(".hidden.json", "{}");
    writeFile("readme.txt", "hello");
    writeFile("broken.json", "{\"id\": ");
    // Valid in everything but the type of the date, so this file is refused by the key check and
    // not by the JSON parser.
    QByteArray numericDate = encodePreset(samplePreset()).value();
    numericDate.replace("\"2026-12-14T23:19:34Z\"", "1797290374");
    writeFile("numeric-date.json", numericDate);
    QDir().mkpath(path("folder.json"));

    // The messages come in file name order. The broken text is seven bytes long, so byte 7 is
    // where the input ends.
    const auto [presets, output] = loadWithOutput();
    EXPECT_EQ(presets, QList<Preset>{good});
    EXPECT_EQ(output,
              "PresetStore: skipping unreadable preset broken.json: invalid JSON at byte 7: unterminated object\n"
              "PresetStore: skipping unreadable preset folder.json: not a regular file\n"
              "PresetStore: skipping unreadable preset numeric-date.json: the key \"createdAt\" must be a string, "
              "found 1797290374\n");
    EXPECT_TRUE(QFile::exists(path("broken.json")));
}

TEST_F(PresetStoreTest, FilesOverTheCapAreSetAsideUnreadAndAFifoIsNotOpened)
{
    struct Case {
        const char *name;
        qint64 size;  // the file is a valid preset padded with spaces, or sparse past 1 MiB
        bool listed;
    };
    // The cap is inclusive: 65536 bytes still load, 65537 do not.
    const std::vector<Case> cases{
        {"at the cap", PresetStore::kMaxPresetFileBytes, true},
        {"one byte over", PresetStore::kMaxPresetFileBytes + 1, false},
        {"64 MiB", 64LL << 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file; writeFile makes the folder again.
        QDir(path(QString())).removeRecursively();
        const Preset preset = samplePreset(c.name);
        QByteArray bytes = encodePreset(preset).value();
        // Spaces after the closing brace are legal JSON, so the padded file stays a valid preset
        // and its size alone decides.
        if (c.size <= 1 << 20) bytes.append(QByteArray(c.size - bytes.size(), ' '));
        writeFile("big.json", bytes);
        // Growing the file with resize gives it 64 MiB of length without writing that much data.
        if (c.size > 1 << 20) {
            ASSERT_TRUE(QFile(path("big.json")).resize(c.size));
        }

        const auto [presets, output] = loadWithOutput();
        if (c.listed) {
            EXPECT_EQ(presets, QList<Preset>{preset});
            EXPECT_EQ(output, "");
            EXPECT_EQ(filesOnDisk(), QStringList{"big.json"});
            continue;
        }
        EXPECT_TRUE(presets.isEmpty());
        const QStringList files = filesOnDisk();
        ASSERT_EQ(files.size(), 1);
        // The new name carries a time stamp unknown to the test, so only its shape can be matched.
        EXPECT_TRUE(QRegularExpression("^big\\.json\\.too-large-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d$")
                        .match(files[0])
                        .hasMatch())
            << files[0].toStdString();
        EXPECT_EQ(QFileInfo(path(files[0])).size(), c.size) << "kept whole";
        EXPECT_EQ(output, QStringLiteral("PresetStore: skipping unreadable preset big.json: the file is too large "
                                         "(%1 bytes, a preset has at most 65536); set aside as %2\n")
                              .arg(c.size)
                              .arg(files[0])
                              .toStdString());
        // The name no longer ends in .json, so the next load passes it by.
        EXPECT_EQ(loadWithOutput().second, "") << "set aside once, not reported again";
    }

    // Opening a FIFO for reading would wait for a writer forever.
    ASSERT_EQ(::mkfifo(path("pipe.json").toLocal8Bit().constData(), 0600), 0);
    // The set-aside file of the last case is still in the folder and adds no line of its own.
    EXPECT_EQ(loadWithOutput().second, "PresetStore: skipping unreadable preset pipe.json: not a regular file\n");
}

TEST_F(PresetStoreTest, APresetTooLargeToReadBackIsNotWritten)
{
    Preset preset = samplePreset();
    // This one anchor is already as long as the whole cap, so with the quotes and the other keys
    // the encoded text must exceed it.
    preset.anchors.append(QString(PresetStore::kMaxPresetFileBytes, QLatin1Char('a')));
    const Status saved = store().save(preset);
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().startsWith("the kept sound is too large (")) << saved.error().toStdString();
    EXPECT_TRUE(filesOnDisk().isEmpty());
}

TEST_F(PresetStoreTest, ListsNewestFirstAndSettlesTiesByFileName)
{
    const QDate day(2026, 12, 14);
    const auto at = [&](int h, int m, int s) { return QDateTime(day, QTime(h, m, s), QTimeZone::utc()); };
    Preset ten = samplePreset("ten", at(10, 0, 0));
    Preset later = samplePreset("later", at(10, 0, 5));
    Preset earlier = samplePreset("earlier", at(9, 59, 59));
    // Saved in neither ascending nor descending order of time, so the listing cannot be right by
    // keeping the order of saving.
    for (const Preset &p : {ten, later, earlier}) ASSERT_TRUE(store().save(p).ok());
    EXPECT_EQ(store().loadAll(), (QList<Preset>{later, ten, earlier}));

    // Same second: the file names decide, whatever order the folder lists them in.
    QList<Preset> twins;
    for (const char *id : {"CCCCCCCC-0000-4000-8000-000000000000", "AAAAAAAA-0000-4000-8000-000000000000",
                           "BBBBBBBB-0000-4000-8000-000000000000"}) {
        Preset twin = samplePreset(id, at(8, 0, 0));
        // Fixed ids replace the random ones because the id becomes the file name, which settles
        // the tie.
        twin.id = QUuid::fromString(QString::fromLatin1(id));
        ASSERT_TRUE(store().save(twin).ok());
        twins.append(twin);
    }
    const QList<Preset> listed = store().loadAll();
    ASSERT_EQ(listed.size(), 6);
    // The twins are older than the other three, so they fill places 3 to 5. They were saved as C,
    // A, B, hence A, B, C is twins 1, 2, 0.
    EXPECT_EQ(listed.mid(3), (QList<Preset>{twins[1], twins[2], twins[0]}));
}

TEST_F(PresetStoreTest, SavingAgainReplacesTheFileAndRenameKeepsTheId)
{
    const Preset preset = samplePreset("first");
    ASSERT_TRUE(store().save(preset).ok());
    // The renamed preset comes back as the result; the one passed in keeps its old name.
    const auto renamed = store().rename(preset, "second");
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed.value().id, preset.id);
    EXPECT_EQ(filesOnDisk(), QStringList{uuidText(preset.id) + ".json"});
    EXPECT_EQ(store().loadAll(), QList<Preset>{renamed.value()});
}

TEST_F(PresetStoreTest, ClipPathComesFromTheIdNotFromTheFile)
{
    Preset preset = samplePreset();
    EXPECT_FALSE(store().audioPromptPath(preset));
    const auto fileName = store().saveAudioPrompt("RIFF....WAVE", preset.id);
    ASSERT_TRUE(fileName.ok());
    EXPECT_EQ(fileName.value(), uuidText(preset.id) + ".wav");
    EXPECT_FALSE(store().audioPromptPath(preset)) << "no clip key, no clip, even when the file exists";

    // The key only tells that there is a clip. Its text, here a path climbing out of the folder,
    // plays no part in the result, which is built from the id.
    preset.audioPromptFile = QStringLiteral("../../../etc/passwd");
    EXPECT_EQ(store().audioPromptPath(preset), path(uuidText(preset.id) + ".wav"));
}

TEST_F(PresetStoreTest, DeleteRemovesThePresetFileAndItsClip)
{
    const Preset kept = samplePreset("kept");
    Preset gone = samplePreset("gone");  // no clip key, but a clip file
    ASSERT_TRUE(store().save(kept).ok());
    ASSERT_TRUE(store().save(gone).ok());
    // Only the file is stored; the preset's own clip key stays unset, so remove has to find the
    // clip through the id.
    ASSERT_TRUE(store().saveAudioPrompt("clip", gone.id).ok());
    ASSERT_TRUE(store().remove(gone).ok());
    EXPECT_EQ(filesOnDisk(), QStringList{uuidText(kept.id) + ".json"});
    EXPECT_TRUE(store().remove(gone).ok()) << "nothing left to delete is no error";
}

TEST_F(PresetStoreTest, DeleteFindsAPresetWhoseFileIsNotNamedByItsUpperCaseId)
{
    const Preset lower = samplePreset("lower-case name");
    const Preset other = samplePreset("any name");
    // One name differs from the expected one in case only, the other has no trace of the id, so
    // remove must go by the id stored inside the file.
    writeFile(uuidText(lower.id).toLower() + ".json", encodePreset(lower).value());
    writeFile("my favourite.json", encodePreset(other).value());
    ASSERT_EQ(store().loadAll().size(), 2);

    ASSERT_TRUE(store().remove(lower).ok());
    ASSERT_TRUE(store().remove(other).ok());
    EXPECT_TRUE(store().loadAll().isEmpty());
    EXPECT_TRUE(filesOnDisk().isEmpty());
}

TEST_F(PresetStoreTest, RenamingAPresetFromAStrayFileKeepsOneCopy)
{
    const Preset preset = samplePreset("old name");
    writeFile("copied by hand.json", encodePreset(preset).value());
    // value(0) gives a default preset when the list is empty, where an index would be out of
    // range. The rename then writes the file named by the id, and the stray one must go, or the
    // same id would be listed twice.
    const auto renamed = store().rename(store().loadAll().value(0), "new name");
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(store().loadAll(), QList<Preset>{renamed.value()});
    EXPECT_EQ(filesOnDisk(), QStringList{uuidText(preset.id) + ".json"});
}

TEST_F(PresetStoreTest, AFailedSaveOfANewPresetLeavesNoOrphanClip)
{
    Preset preset = samplePreset();
    // The clip is written before the preset that refers to it, so a failed save could leave it
    // with no owner.
    ASSERT_TRUE(store().saveAudioPrompt("clip", preset.id).ok());
    preset.audioPromptFile = PresetStore::audioPromptFilename(preset.id);
    // NaN cannot be encoded, which makes the save fail without any trouble on the disk.
    preset.temperature = std::nan("");
    const Status saved = store().save(preset);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "the value of \"temperature\" is not a finite number and cannot be written");
    EXPECT_TRUE(filesOnDisk().isEmpty());
}

TEST_F(PresetStoreTest, AFailedSaveOfAKeptPresetLeavesItsFilesAlone)
{
    Preset preset = samplePreset("kept");
    ASSERT_TRUE(store().saveAudioPrompt("clip", preset.id).ok());
    preset.audioPromptFile = PresetStore::audioPromptFilename(preset.id);
    ASSERT_TRUE(store().save(preset).ok());

    Preset broken = preset;
    // Fails in the encoder like the NaN above, but a preset file with this id already exists. The
    // clip then belongs to a kept preset and must stay.
    broken.topK = INFINITY;
    ASSERT_FALSE(store().save(broken).ok());
    EXPECT_EQ(filesOnDisk().size(), 2);
    EXPECT_EQ(store().loadAll(), QList<Preset>{preset});
}

TEST_F(PresetStoreTest, AFolderThatCannotBeMadeIsAnError)
{
    // An ordinary file takes the place of a parent folder, so Presets cannot be created below it.
    // The error names that file, not the folder asked for.
    writeFile("blocker", "a file where a folder should be");
    const PresetStore blocked(path("blocker/Presets"));
    const Status saved = blocked.save(samplePreset());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "blocker is not a folder (" + path("blocker") + ")");
    EXPECT_FALSE(blocked.saveAudioPrompt("clip", QUuid::createUuid()).ok());
    EXPECT_TRUE(blocked.loadAll().isEmpty());
}

TEST_F(PresetStoreTest, FilesAreTheOwnersAndTheFolderIsMadePrivate)
{
    const Preset preset = samplePreset();
    ASSERT_TRUE(store().saveAudioPrompt("clip", preset.id).ok());
    ASSERT_TRUE(store().save(preset).ok());
    // Qt packs permissions into hexadecimal digits, not octal ones: 0x0700 is read, write and
    // enter for the user, 0x0600 read and write. The mask drops the separate owner digit, and
    // zeros in the last two digits mean nothing for group and others.
    EXPECT_EQ(QFileInfo(path(QString())).permissions() & 0x0777, 0x0700) << "Presets";
    EXPECT_EQ(QFileInfo(path("..")).permissions() & 0x0777, 0x0700) << "Quietlume";
    for (const QString &name : filesOnDisk())
        EXPECT_EQ(QFileInfo(path(name)).permissions() & 0x0777, 0x0600) << name.toStdString();
}

TEST_F(PresetStoreTest, StaleTemporaryFilesGoAndEverythingElseStays)
{
    const Preset preset = samplePreset();
    ASSERT_TRUE(store().save(preset).ok());
    const QString id = uuidText(preset.id);
    const QStringList stale{"." + id + ".json.writing-a1B2c3", id + ".json.Xy12Z9", id + ".wav.Qq0Qq0"};
    // Near misses of the temporary names. "backup" and "abc123" are six characters long like the
    // random endings above, but no id stands before them; the last has the id but a longer ending.
    const QStringList kept{id + ".json", "notes.json.backup", "song.wav.abc123",
                           id + ".json.too-large-2026-01-01T00-00-00"};
    // Skips the first kept name, which is the real preset saved above. The stale ones are removed
    // although they were written a moment ago.
    for (const QString &name : stale + kept.mid(1)) writeFile(name, "x");
    store().removeStaleTemporaryFiles();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(filesOnDisk(), expected);
}

TEST(PresetStoreOnFullDisk, KeepsTheOldFilesAndSaysWhyThenSavesOnceThereIsSpace)
{
    const auto disk = ScratchDisk::enter();
    // With no scratch disk to fill, the test ends here without checking anything.
    if (!disk) return;
    const PresetStore store(disk->root() + "/Quietlume/Presets");
    const auto fileOf = [&](const QString &name) { return store.directory() + "/" + name; };
    const Preset kept = samplePreset("first name");
    const QByteArray clip(8192, 'c');
    ASSERT_TRUE(store.saveAudioPrompt(clip, kept.id).ok());
    ASSERT_TRUE(store.save(kept).ok());
    // Kept as bytes, because the comparison after the failed save must show that nothing in the
    // file changed.
    const QByteArray keptFile = readFile(fileOf(uuidText(kept.id) + ".json"));

    disk->fill();
    Preset renamed = kept;
    renamed.name = "second name";
    const QString reason = "no space left on the disk (" + store.directory() + ")";
    const Status saved = store.save(renamed);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), reason);
    const Result<QString> clipSaved = store.saveAudioPrompt(QByteArray(8192, 'd'), kept.id);
    ASSERT_FALSE(clipSaved.ok());
    EXPECT_EQ(clipSaved.error(), reason);
    // Both old files must survive byte for byte, which rules out emptying a file before its
    // replacement is complete.
    EXPECT_EQ(readFile(fileOf(uuidText(kept.id) + ".json")), keptFile);
    EXPECT_EQ(readFile(fileOf(uuidText(kept.id) + ".wav")), clip);
    EXPECT_EQ(store.loadAll(), QList<Preset>{kept});
    EXPECT_EQ(QDir(store.directory()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";

    disk->release();
    // The same store object is used again, so the earlier failures must not have left it unable to
    // save.
    ASSERT_TRUE(store.save(renamed).ok());
    ASSERT_TRUE(store.saveAudioPrompt(QByteArray(8192, 'd'), kept.id).ok());
    EXPECT_EQ(store.loadAll(), QList<Preset>{renamed});
    EXPECT_EQ(readFile(fileOf(uuidText(kept.id) + ".wav")), QByteArray(8192, 'd'));
}

}  // namespace
