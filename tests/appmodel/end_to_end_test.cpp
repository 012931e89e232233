// The app model over the real engine with the generated demo weights, played through a
// private PulseAudio server and recorded back.
#include "pulse_clock.h"

#include "pulse_daemon.h"
#include "recorded_sound.h"
#include "toy_engine.h"
#include "weights_home.h"

#include "quietlume/appmodel/app_model.h"
#include "quietlume/presets/preset_store.h"
#include "quietlume/presets/wav_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

using namespace std::chrono_literals;

TEST(AppModelEndToEnd, PlaysTheDemoModelFollowsAPromptJournalsASessionAndKeepsASound)
{
    SKIP_WITHOUT_PULSEAUDIO();
    ensureCoreApplication();
    WeightsHome home;
    home.installDemo(home.appRoot(), QString::fromUtf8(QL_DEMO_WEIGHTS_DIR));
    if (const QString reason = toyModelUnloadableReason(home.appRoot()); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();

    SavedPulseServer savedServer;
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.start()) << "pulseaudio did not start";
    qputenv("PULSE_SERVER", daemon.serverAddress().toUtf8());
    const QString wavPath = daemon.folder() + "/played.wav";
    QProcess parec;
    ASSERT_TRUE(daemon.startSteadyRecording(parec, wavPath));

    QTemporaryDir folder;
    PacedClocks clocks;
    AppModel model(servicesOverPulse(folder.path(), clocks));
    QStringList statuses;
    QObject::connect(&model, &AppModel::statusChanged, [&] { statuses << model.status(); });

    // Toggle on: the load and the encoding are narrated, then the music plays.
    auto start = model.toggle();
    ASSERT_TRUE(clocks.runUntil([&] { return start.isReady(); }, 120s));
    ASSERT_TRUE(model.isRunning()) << model.status().toStdString();
    EXPECT_EQ(statuses,
              (QStringList{"loading mrt2_small… (first time takes a few seconds)", "encoding prompts…", "idle"}));
    clocks.runFor(2s);

    // A typed prompt re-conditions the playing engine on its three anchors.
    statuses.clear();
    auto prompt = model.applyPrompt("warm rhodes trio");
    ASSERT_TRUE(clocks.runUntil([&] { return prompt.isReady(); }, 70s));
    EXPECT_EQ(model.anchors(), (QStringList{"warm rhodes trio, Sparse and Slow", "warm rhodes trio, Relaxed Groove",
                                            "warm rhodes trio, Bright and Lively"}));
    EXPECT_EQ(statuses, (QStringList{"encoding new anchors…", "idle"}));
    EXPECT_EQ(model.currentIdentity(), "warm rhodes trio");
    clocks.runFor(2s);

    // A 61 s session on the driven clock ends with one journal line.
    model.startSession(SessionConfig::pomodoro25());
    for (int second = 0; second < 61; ++second) clocks.jump(1s);
    model.endSession(SessionOutcome::endedEarly);
    QFile journal(folder.path() + "/sessions.jsonl");
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_EQ(journal.readAll().count('\n'), 1);

    // A sound kept while playing: its file and a clip of at most 10 s.
    clocks.runFor(1s);
    model.saveCurrentAsPreset("kept");
    EXPECT_EQ(model.status(), QString::fromUtf8("saved preset \u201ckept\u201d (with sound)"));
    ASSERT_EQ(model.presets().size(), 1);
    const PresetStore store(folder.path() + "/Presets");
    QFile clip(*store.audioPromptPath(model.presets().first()));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const auto kept = WAVFile::decode(clip.readAll());
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->left.size(), 0u);
    EXPECT_LE(kept->left.size(), std::size_t(48000 * 10));

    auto stop = model.toggle();
    ASSERT_TRUE(clocks.runUntil([&] { return stop.isReady(); }, 5s));
    EXPECT_FALSE(model.isRunning());
    model.shutdown();

    const auto played = stopAndReadRecording(parec, wavPath);
    ASSERT_TRUE(played);
    EXPECT_LT(firstAudibleSample(played->left, 1e-3f), played->left.size()) << "the sink heard nothing";
}

}  // namespace
}  // namespace quietlume::testing
