// The app model over the real engine with the generated demo weights, played through a
// private PulseAudio server and recorded back.
#include "pulse_clock.h"

#include "demo_over_pulse.h"
#include "recorded_sound.h"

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
    ensureCoreApplication();
    DemoOverPulse demo;
    if (const QString reason = demo.skipReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(demo.start()) << "pulseaudio did not start";
    const QString wavPath = demo.daemon().folder() + "/played.wav";
    QProcess parec;
    ASSERT_TRUE(demo.daemon().startSteadyRecording(parec, wavPath));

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
