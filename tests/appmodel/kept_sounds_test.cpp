/*
 * Drives the app model through saving, applying and deleting kept sounds, and checks the outcome
 * in its status line, its preset list, the files on disk and the calls that reach the fake engine.
 * Tests that need sounds to exist beforehand write them through a PresetStore on the harness's
 * folder before make() builds the model. Others play first, so that a save has recorded sound to
 * keep. The fake engine is shared between tests and reset by the harness constructor, so a test
 * scripts it only after creating its harness.
 */
#include "model_harness.h"

#include "fake_engine.h"
#include "scratch_disk.h"

#include "quietlume/presets/preset_store.h"
#include "quietlume/presets/wav_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

using namespace std::chrono_literals;

// The temperature of 0.9 and the open instrumental lock differ from a fresh model's 1.0 and locked
// state, so a test can tell whether a sound was applied. A new id per call keeps two sounds from
// landing in the same file.
Preset keptSound(const QString &name, QStringList anchors = {"soft pads", "warm keys"})
{
    Preset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());
    preset.anchors = std::move(anchors);
    preset.temperature = 0.9;
    preset.topK = 40;
    preset.cfgMusicCoca = 4;
    preset.seedRotation = 3;
    preset.instrumentalLock = false;
    return preset;
}

// A name of blanks is replaced by one made from the count: two stored sounds plus this one gives
// "Preset 3". Nothing has played, so the status lacks the "(with sound)" ending.
TEST(AppModelKeptSounds, SavingNamesBlankOnesByCountAndSaysWhetherItKeptSound)
{
    ModelHarness h;
    PresetStore store(h.presetFolder());
    ASSERT_TRUE(store.save(keptSound("a")));
    ASSERT_TRUE(store.save(keptSound("b")));
    AppModel &model = h.make();
    model.saveCurrentAsPreset("  ");
    EXPECT_EQ(model.status(), QString::fromUtf8("saved preset \u201cPreset 3\u201d"));
    EXPECT_EQ(model.presets().size(), 3);
}

// Follows three saves: one with room, one on a full disk, one after space returns. The failed one
// must stay usable from memory and reach the disk along with the third.
TEST(AppModelKeptSounds, OnAFullDiskTheSoundWaitsInTheListAndTheNextSaveWritesIt)
{
    const auto disk = test::ScratchDisk::enter();
    // Without a scratch disk the test ends here and counts as passed, not as skipped.
    if (!disk) return;
    ModelHarness h;
    const QString folder = disk->root() + "/Presets";
    // Only the sounds move to the small disk. Settings and journal stay in the harness's folder,
    // so filling the disk affects nothing else.
    AppModel &model = h.make([&](AppModel::Services &services) { services.presetDirectory = folder; });
    ASSERT_TRUE(h.play());
    // Gives the recording some content; the save below then reports "(with sound)".
    fakeEngine().recordedSamples = 4800;
    const auto names = [](const QList<Preset> &presets) {
        QStringList listed;
        for (const Preset &preset : presets) listed << preset.name;
        return listed;
    };
    // Hidden files are included so that a leftover whose name starts with a dot would also upset
    // the counts below.
    const auto filesOnDisk = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden).size(); };
    model.saveCurrentAsPreset("first");
    ASSERT_EQ(model.status(), QString::fromUtf8("saved preset \u201cfirst\u201d (with sound)"));

    disk->fill();
    h.advance(2s);
    model.saveCurrentAsPreset("second");
    EXPECT_EQ(model.status(), "couldn't save preset: no space left on the disk (" + folder + ")");
    EXPECT_EQ(names(model.presets()), (QStringList{"second", "first"})) << "kept in memory";
    EXPECT_EQ(filesOnDisk(), 2) << "the first sound's two files, and no clip of the second";
    // Applying the unsaved sound shows that its clip can be used although no file for it exists.
    auto applying = model.apply(model.presets().first());
    ASSERT_TRUE(h.finish(applying));
    EXPECT_TRUE(model.presetAudioActive()) << "its clip comes from memory meanwhile";

    disk->release();
    h.advance(2s);
    model.saveCurrentAsPreset("third");
    EXPECT_EQ(model.status(), QString::fromUtf8("saved preset \u201cthird\u201d (with sound)"));
    // A new store reads the folder afresh, so this list shows what is really on disk and not what
    // the model remembers.
    const QList<Preset> stored = PresetStore(folder).loadAll();
    EXPECT_EQ(names(stored), (QStringList{"third", "second", "first"}));
    // Three sounds with two files apiece: the waiting second sound was written together with the
    // third.
    EXPECT_EQ(filesOnDisk(), 6);
    EXPECT_EQ(model.presets(), stored);
}

// Twelve seconds are 576000 samples, while the clip may hold 480000 per channel at most. The clip
// is decoded from its file, so the limit is checked on what was stored, and the lower bound rules
// out an empty clip.
TEST(AppModelKeptSounds, SavingWhilePlayingKeepsAtMostTenSeconds)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    fakeEngine().recordedSamples = 48000 * 12;  // more than ten seconds recorded
    model.saveCurrentAsPreset("evening");
    EXPECT_EQ(model.status(), QString::fromUtf8("saved preset \u201cevening\u201d (with sound)"));
    ASSERT_EQ(model.presets().size(), 1);
    const Preset saved = model.presets().first();
    QFile clip(*PresetStore(h.presetFolder()).audioPromptPath(saved));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const auto decoded = WAVFile::decode(clip.readAll());
    ASSERT_TRUE(decoded);
    EXPECT_LE(decoded->left.size(), std::size_t(48000 * 10));
    EXPECT_GT(decoded->left.size(), 0u);
}

// Starts from a stopped model, so the apply has to load the engine and begin playback as well as
// take over the values.
TEST(AppModelKeptSounds, ApplyingTakesParametersLockAndClipThenStarts)
{
    ModelHarness h;
    PresetStore store(h.presetFolder());
    Preset preset = keptSound("dusk");
    const std::vector<float> left(4800, 0.5f), right(4800, 0.25f);
    // The clip is written first because the preset must carry its file name when the store saves
    // it; saved the other way round, the stored sound would not point to a clip.
    preset.audioPromptFile = store.saveAudioPrompt(WAVFile::encode(left, right), preset.id).value();
    ASSERT_TRUE(store.save(preset));
    AppModel &model = h.make();
    auto task = model.apply(model.presets().first());
    ASSERT_TRUE(h.advanceUntil([&] { return model.isRunning() && !model.busy(); }));
    EXPECT_EQ(model.temperature(), 0.9);
    EXPECT_EQ(model.topK(), 40);
    EXPECT_FALSE(model.instrumentalLock());
    EXPECT_TRUE(model.presetAudioActive());
    EXPECT_EQ(model.currentIdentity(), "dusk");
    EXPECT_TRUE(model.isActive(model.presets().first()));
    // A kept sound in play must not make a curated theme look active too.
    EXPECT_FALSE(model.isActive(CuratedThemes::intro()));
    EXPECT_FALSE(fakeEngine().callsStartingWith("audio_prompt").empty());
}

// The clip grows to far more than the ten seconds a save keeps. Applying must still start the
// music and take the sound's name, only without the clip.
TEST(AppModelKeptSounds, AnOversizedClipIsNotReadAndTheSoundAppliesWithoutIt)
{
    ModelHarness h;
    PresetStore store(h.presetFolder());
    Preset preset = keptSound("huge");
    const std::vector<float> one(4800, 0.1f);
    preset.audioPromptFile = store.saveAudioPrompt(WAVFile::encode(one, one), preset.id).value();
    ASSERT_TRUE(store.save(preset));
    {
        // A valid header in front of 20 s of frames.
        QFile clip(*store.audioPromptPath(preset));
        // ReadWrite leaves the existing bytes in place, so the header survives; opening with
        // WriteOnly alone would empty the file.
        ASSERT_TRUE(clip.open(QIODevice::ReadWrite));
        // 44 bytes of header plus 960000 frames of 8 bytes make 7680044 bytes.
        ASSERT_TRUE(clip.resize(44 + qint64(48000) * 20 * 8));
    }
    AppModel &model = h.make();
    auto task = model.apply(model.presets().first());
    ASSERT_TRUE(h.advanceUntil([&] { return model.isRunning() && !model.busy(); }));
    EXPECT_FALSE(model.presetAudioActive());
    EXPECT_EQ(model.currentIdentity(), "huge");
}

// Saves a good sound, edits one field in its JSON and expects the model to list nothing. If an
// edit failed to match, the sound would still load and the check would fail, so a case can't pass
// by accident.
TEST(AppModelKeptSounds, SamplingValuesTheEngineCannotTakeAreSkippedByTheStore)
{
    struct Case {
        const char *name;
        const char *field;
        const char *value;
    };
    const std::vector<Case> cases{
        {"negative temperature", "temperature", "-1"},
        {"top-k past 32 bits", "topK", "1e12"},
        {"top-k zero", "topK", "0"},
        {"negative guidance", "cfgMusicCoca", "-3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        PresetStore store(h.presetFolder());
        const Preset preset = keptSound("edited");
        ASSERT_TRUE(store.save(preset));
        const QString path = h.presetFolder() + "/" + uuidText(preset.id) + ".json";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString json = QString::fromUtf8(file.readAll());
        file.close();
        // Matches from the quoted field name up to the next comma or line end, so the separator
        // stays and the file remains valid JSON: "topK": 40 becomes "topK": 0.
        json.replace(QRegularExpression(QStringLiteral("\"%1\": [^,\\n]+").arg(c.field)),
                     QStringLiteral("\"%1\": %2").arg(c.field, c.value));
        // Truncating matters when the new text is shorter, as the old tail would otherwise remain
        // behind it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json.toUtf8());
        file.close();
        AppModel &model = h.make();
        EXPECT_TRUE(model.presets().isEmpty());
    }
}

// A blank anchor doesn't count, so this sound has one of the two it needs. The offered values are
// 0.9 and unlocked; the model still showing 1.0 and locked proves that the check comes before any
// value is taken over.
TEST(AppModelKeptSounds, RefusedSoundsChangeNothing)
{
    ModelHarness h;
    AppModel &model = h.make();
    auto task = model.apply(keptSound("one anchor", {"only this", " "}));
    h.settle();
    EXPECT_EQ(model.status(), "need at least 2 non-empty anchors");
    EXPECT_EQ(model.temperature(), 1.0);
    EXPECT_TRUE(model.instrumentalLock());
}

// The second theme must be dropped, not queued: the selection ends on the first one even after the
// encoding finishes.
TEST(AppModelKeptSounds, ASecondApplyWhileTheFirstEncodesDoesNothing)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    // Set only after play(), which itself waits for an encoding. With 1 the apply stays
    // unfinished; changing it to 2 below lets it complete.
    fakeEngine().promptStatus = 1;
    const QList<CuratedTheme> themes = CuratedThemes::all();
    auto first = model.apply(themes.at(1));
    h.advance(50ms);
    ASSERT_TRUE(model.applyingPreset());
    auto second = model.apply(themes.at(2));
    h.advance(50ms);
    fakeEngine().promptStatus = 2;
    ASSERT_TRUE(h.advanceUntil([&] { return !model.applyingPreset(); }));
    EXPECT_EQ(model.activeSelection(), AppModel::ActiveSelection::theme(themes.at(1).id));
    EXPECT_TRUE(model.isThemeActive(themes.at(1).id));
}

// Deleting removes the sound from the list and clears the selection, but the music it started goes
// on.
TEST(AppModelKeptSounds, DeletingTheSoundInPlayClearsTheSelection)
{
    ModelHarness h;
    PresetStore store(h.presetFolder());
    ASSERT_TRUE(store.save(keptSound("gone")));
    AppModel &model = h.make();
    auto task = model.apply(model.presets().first());
    ASSERT_TRUE(h.advanceUntil([&] { return model.isRunning() && !model.busy(); }));
    model.deletePreset(model.presets().first());
    EXPECT_EQ(model.status(), QString::fromUtf8("deleted preset \u201cgone\u201d"));
    EXPECT_FALSE(model.activeSelection());
    EXPECT_TRUE(model.presets().isEmpty());
    EXPECT_TRUE(model.isRunning());
}

// Averages pairs: (1+3)/2 and (2+2)/2 both give 2, and the unpaired 3 is dropped. An empty channel
// therefore gives an empty result.
TEST(AppModelKeptSounds, DownmixIsAsLongAsTheShorterChannel)
{
    EXPECT_EQ(AppModel::downmix({1, 2, 3}, {3, 2}), (std::vector<float>{2, 2}));
    EXPECT_TRUE(AppModel::downmix({}, {1}).empty());
}

}  // namespace
}  // namespace quietlume::testing
