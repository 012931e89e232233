// The audio-engine object as the app uses it, end to end: the generated demo weights
// (prompt models, tokenizer, the toy music model) loaded from a weights folder, played through a real PulseAudio
// server, a prompt applied with a crossfade while it plays, the sound kept (JSON and WAV) and loaded back. What the
// server played is recorded from the sink's monitor and checked frame by frame.
#include "engine_test_support.h"
#include "pulse_daemon.h"
#include "recorded_sound.h"
#include "toy_engine.h"
#include "toy_weights.h"
#include "weights_home.h"

#include "quietlume/audio/engine_source_node.h"
#include "quietlume/audio/quietlume_audio_engine.h"
#include "quietlume/audio/render_pump.h"
#include "quietlume/presets/preset_store.h"
#include "quietlume/presets/wav_file.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <span>

using namespace std::chrono_literals;
using quietlume::AudioOutput;
using quietlume::EngineError;
using quietlume::EngineTier;
using quietlume::Preset;
using quietlume::PresetStore;
using quietlume::QuietlumeAudioEngine;
using quietlume::testing::keepAnswer;
using quietlume::testing::PulseDaemon;
using quietlume::testing::waitUntil;

namespace {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kFrame = 1920;  // one 40 ms frame of the model
constexpr std::size_t kCallback = 512;

const QStringList kAnchors = {"rain, Sparse and Slow", "rain, Relaxed Groove", "rain, Bright and Lively"};
const QStringList kPromptAnchors = {"warm rhodes trio, Sparse and Slow, Instrumental",
                                    "warm rhodes trio, Relaxed Groove, Instrumental",
                                    "warm rhodes trio, Bright and Lively, Instrumental"};

void playFor(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

const std::vector<float> kWeights = {0.2f, 0.6f, 0.2f};
const std::vector<float> kPromptWeights = {0.1f, 0.3f, 0.6f};
constexpr std::size_t kTakeFrames = 4;

using quietlume_test::ToyFit;

// Where `take` begins, at or after `from`: its frames one after another, each on a
// frame boundary (every toy frame begins with silence on both channels, its sines
// starting at phase 0).
std::optional<std::size_t> findTake(const quietlume::StereoSamples &sound, std::size_t from,
                                    std::span<const ToyFit> take)
{
    const auto frameIs = [&](std::size_t at, const ToyFit &expected) {
        if (sound.left[at] != 0.0f || sound.right[at] != 0.0f) return false;
        const ToyFit fit = quietlume_test::fit_toy_frame(sound.left.data() + at, sound.right.data() + at);
        return fit.error < 1e-3f && fit == expected;
    };
    for (std::size_t at = from; at + take.size() * kFrame <= sound.left.size(); ++at) {
        std::size_t k = 0;
        while (k < take.size() && frameIs(at + k * kFrame, take[k])) ++k;
        if (k == take.size()) return at;
    }
    return std::nullopt;
}

// From `begin` to the last audible sample before `end`: no gap longer than one
// callback, and every 40 ms frame a toy frame (sines on the toy's 25 Hz grid). A
// stream that ended while it played fades out over its last samples: with `fadedEnd`
// those are left out of the frames checked.
void expectUnbrokenToyFrames(const quietlume::StereoSamples &sound, std::size_t begin, std::size_t end,
                             bool fadedEnd = false)
{
    while (end > begin && std::fabs(sound.left[end - 1]) < 1e-3f && std::fabs(sound.right[end - 1]) < 1e-3f) --end;
    if (fadedEnd) end -= std::min<std::size_t>(end - begin, quietlume::RenderPump::kFadeFrames);
    ASSERT_GT(end, begin + kRate) << "less than a second played from sample " << begin;
    const std::vector<float> left(sound.left.begin() + long(begin), sound.left.begin() + long(end));
    const std::vector<float> right(sound.right.begin() + long(begin), sound.right.begin() + long(end));
    EXPECT_LE(quietlume::testing::longestSilentRun(left, right), kCallback) << "a gap longer than one callback";
    std::size_t frames = 0;
    for (std::size_t at = begin; at + kFrame <= end; at += kFrame, ++frames) {
        const ToyFit fit = quietlume_test::fit_toy_frame(sound.left.data() + at, sound.right.data() + at);
        ASSERT_LT(fit.error, 1e-3f) << "frame " << frames << " at sample " << at << " is not a toy frame";
    }
}

std::optional<bool> promptsReadyAfter(QuietlumeAudioEngine &engine)
{
    std::optional<bool> ready;
    keepAnswer(engine.waitUntilPromptsReady(60), ready);
    waitUntil([&] { return ready.has_value(); }, 61s);
    return ready;
}

class PlayingThroughPulseAudio : public ::testing::Test {
protected:
    void SetUp() override { quietlume::testing::ensureCoreApplication(); }

    quietlume::testing::SavedPulseServer m_server;
};

TEST_F(PlayingThroughPulseAudio, APromptCrossfadesTheDemoWeightsMusicAndAKeptSoundLoadsBack)
{
    SKIP_WITHOUT_PULSEAUDIO();
    quietlume::testing::WeightsHome home;
    const QString root = home.appRoot();
    home.installDemo(root, QString::fromUtf8(QL_DEMO_WEIGHTS_DIR));
    if (const QString reason = quietlume::testing::toyModelUnloadableReason(root); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();

    // What a fresh take sounds like under each prompt, from the engine alone: the toy's
    // codes follow the style tokens, so the two prompts are told apart by ear.
    const std::vector<ToyFit> before = quietlume::testing::toyTakeUnder(root, kAnchors, kWeights, kTakeFrames);
    const std::vector<ToyFit> after =
        quietlume::testing::toyTakeUnder(root, kPromptAnchors, kPromptWeights, kTakeFrames);
    ASSERT_EQ(before.size(), kTakeFrames);
    ASSERT_EQ(after.size(), kTakeFrames);
    ASSERT_NE(before, after) << "the two prompts make the same music";

    PulseDaemon daemon;
    ASSERT_TRUE(daemon.start()) << "pulseaudio did not start";
    qputenv("PULSE_SERVER", daemon.serverAddress().toUtf8());
    const QString wavPath = daemon.folder() + "/played.wav";
    QProcess parec;
    ASSERT_TRUE(daemon.startSteadyRecording(parec, wavPath));

    // Load, give the first prompts with no crossfade, attach the output node, start.
    QuietlumeAudioEngine engine;
    const std::optional<EngineError> loadError = quietlume::testing::loadAndWait(engine, EngineTier::small);
    ASSERT_EQ(loadError, std::nullopt) << loadError->description().toStdString();
    engine.setConditioning(kWeights, kAnchors, 0);
    ASSERT_EQ(promptsReadyAfter(engine), true);
    // The object's own status poll then sets the blend.
    playFor(200ms);
    AudioOutput::Options options;
    options.backends = {AudioOutput::Backend::PulseAudio};
    const auto node = engine.makeSourceNode(options);
    ASSERT_EQ(engine.start(), std::nullopt);
    node->output().start();
    ASSERT_TRUE(waitUntil([&] { return node->output().state() == AudioOutput::State::Playing; }, 10s));
    playFor(1500ms);

    // A typed prompt while it plays: new anchors, a 2 s crossfade to new weights. The
    // ramp's 50 steps get time to reach the target.
    engine.setConditioning(kPromptWeights, kPromptAnchors, 2.0);
    ASSERT_EQ(promptsReadyAfter(engine), true);
    playFor(3500ms);

    // Keep the sound: its anchors as a preset file and the last seconds as its clip.
    const auto clip = engine.captureTrailingClip(10);
    ASSERT_TRUE(clip.has_value());
    EXPECT_GE(clip->left.size(), 3 * kRate) << "the clip holds what played since the start";
    EXPECT_LE(clip->left.size(), 10 * kRate);
    QTemporaryDir presetsFolder;
    const PresetStore store(presetsFolder.path());
    Preset kept{QUuid::createUuid(),
                "warm rhodes trio",
                QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC),
                kPromptAnchors,
                1.1,
                40,
                4.0,
                engine.seedRotation(),
                true,
                std::nullopt};
    const auto clipFile = store.saveAudioPrompt(quietlume::WAVFile::encode(clip->left, clip->right), kept.id);
    ASSERT_TRUE(clipFile) << clipFile.error().toStdString();
    kept.audioPromptFile = clipFile.value();
    ASSERT_TRUE(store.save(kept));

    // The same seed again from the start: now it must play the take of the new prompt
    // at its target weights, not the old one.
    engine.stop();
    ASSERT_EQ(engine.start(), std::nullopt);
    playFor(1500ms);

    // Another sound for a while, then the kept one loaded back and put on: its anchors,
    // and its clip as the audio prompt in the slot after them.
    engine.setConditioning(kWeights, kAnchors, 2.0);
    playFor(500ms);
    const QList<Preset> presets = store.loadAll();
    ASSERT_EQ(presets.size(), 1);
    EXPECT_EQ(presets[0], kept);
    QFile clipBack(*store.audioPromptPath(presets[0]));
    ASSERT_TRUE(clipBack.open(QIODevice::ReadOnly));
    const auto samples = quietlume::WAVFile::decode(clipBack.readAll());
    ASSERT_TRUE(samples.has_value());
    EXPECT_EQ(samples->left, clip->left);
    EXPECT_EQ(samples->right, clip->right);
    std::vector<float> mono(samples->left.size());
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (samples->left[i] + samples->right[i]);
    engine.setAudioPrompt(mono, QuietlumeAudioEngine::defaultAudioPromptWeight);
    engine.setConditioning(kPromptWeights, presets[0].anchors, 2.0);
    EXPECT_EQ(promptsReadyAfter(engine), true) << "the kept sound's anchors failed";
    EXPECT_TRUE(waitUntil([&] { return engine.audioPromptActive(); }, 15s)) << "its audio prompt was not taken";
    playFor(1000ms);

    node->output().stop();
    ASSERT_TRUE(waitUntil([&] { return node->output().state() == AudioOutput::State::Stopped; }, 5s));
    engine.stop();
    engine.refreshMetrics();

    const auto recording = quietlume::testing::stopAndReadRecording(parec, wavPath);
    ASSERT_TRUE(recording) << "parec wrote no float stereo WAV";
    // The engine fades its very first frame in: the first take is found by the frames after it.
    const std::optional<std::size_t> firstTake = findTake(*recording, 0, std::span(before).subspan(1));
    ASSERT_TRUE(firstTake.has_value()) << "the first prompt's music did not play";
    const std::optional<std::size_t> secondTake = findTake(*recording, *firstTake + kRate, after);
    ASSERT_TRUE(secondTake.has_value()) << "the restarted take did not play the new prompt at its target weights";
    // The restart itself may leave a gap or a cut frame: the first take is checked up
    // to half a second before it.
    expectUnbrokenToyFrames(*recording, *firstTake, *secondTake - kRate / 2);
    expectUnbrokenToyFrames(*recording, *secondTake, recording->left.size(), true);
}

}  // namespace
