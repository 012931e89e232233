// The audio-engine object as the app uses it, end to end: the toy model loaded from a
// weights folder, played through a real PulseAudio server, a prompt applied with a
// crossfade while it plays, the sound kept (JSON and WAV) and loaded back. What the
// server played is recorded from the sink's monitor and checked frame by frame.
#include "engine_test_support.h"
#include "pulse_daemon.h"
#include "recorded_sound.h"
#include "toy_engine.h"
#include "toy_weights.h"
#include "weights_home.h"

#include "quietlume/audio/engine_source_node.h"
#include "quietlume/audio/quietlume_audio_engine.h"
#include "quietlume/presets/preset_store.h"
#include "quietlume/presets/wav_file.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
constexpr std::size_t kFrame = 1920; // one 40 ms frame of the model
constexpr std::size_t kCallback = 512;

const QStringList kAnchors = {"rain, Sparse and Slow", "rain, Relaxed Groove", "rain, Bright and Lively"};
const QStringList kPromptAnchors = {"warm rhodes trio, Sparse and Slow, Instrumental",
                                    "warm rhodes trio, Relaxed Groove, Instrumental",
                                    "warm rhodes trio, Bright and Lively, Instrumental"};

void playFor(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

// The first frame boundary at or after `from`: every toy frame begins with silence on
// both channels (its sines start at phase 0), and so do the two frames after it.
std::optional<std::size_t> frameStart(const quietlume::StereoSamples &sound, std::size_t from)
{
    const auto silentAt = [&](std::size_t i) { return sound.left[i] == 0.0f && sound.right[i] == 0.0f; };
    for (std::size_t at = from; at < from + kFrame && at + 2 * kFrame < sound.left.size(); ++at) {
        if (silentAt(at) && silentAt(at + kFrame) && silentAt(at + 2 * kFrame))
            return at;
    }
    return std::nullopt;
}

class PlayingThroughPulseAudio : public ::testing::Test {
protected:
    void SetUp() override { quietlume::testing::ensureCoreApplication(); }

    quietlume::testing::SavedPulseServer m_server;
};

TEST_F(PlayingThroughPulseAudio, TheToyModelPlaysThroughAPromptChangeAndIsKeptAndLoadedBack)
{
    SKIP_WITHOUT_PULSEAUDIO();
    quietlume::testing::WeightsHome home;
    home.installToy(home.appRoot());
    if (const QString reason = quietlume::testing::toyModelUnloadableReason(home.appRoot()); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();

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
    engine.setConditioning({0.2f, 0.6f, 0.2f}, kAnchors, 0);
    AudioOutput::Options options;
    options.backends = {AudioOutput::Backend::PulseAudio};
    const auto node = engine.makeSourceNode(options);
    ASSERT_EQ(engine.start(), std::nullopt);
    node->output().start();
    ASSERT_TRUE(waitUntil([&] { return node->output().state() == AudioOutput::State::Playing; }, 10s));
    playFor(1500ms);

    // A typed prompt while it plays: new anchors, a 2 s crossfade; the music goes on
    // whether or not the encoders take it.
    engine.setConditioning({0.1f, 0.3f, 0.6f}, kPromptAnchors, 2.0);
    std::optional<bool> promptsReady;
    keepAnswer(engine.waitUntilPromptsReady(60), promptsReady);
    ASSERT_TRUE(waitUntil([&] { return promptsReady.has_value(); }, 61s));
    playFor(2500ms);

    // Keep the sound: its anchors as a preset file and the last seconds as its clip.
    const auto clip = engine.captureTrailingClip(10);
    ASSERT_TRUE(clip.has_value());
    EXPECT_GE(clip->left.size(), 3 * kRate) << "the clip holds what played since the start";
    EXPECT_LE(clip->left.size(), 10 * kRate);
    QTemporaryDir presetsFolder;
    const PresetStore store(presetsFolder.path());
    Preset kept{QUuid::createUuid(), "warm rhodes trio", QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC),
                kPromptAnchors, 1.1, 40, 4.0, engine.seedRotation(), true, std::nullopt};
    const auto clipFile = store.saveAudioPrompt(quietlume::WAVFile::encode(clip->left, clip->right), kept.id);
    ASSERT_TRUE(clipFile) << clipFile.error().toStdString();
    kept.audioPromptFile = clipFile.value();
    ASSERT_TRUE(store.save(kept));

    // Another sound for a while, then the kept one loaded back and put on: its anchors,
    // and its clip as the audio prompt in the slot after them.
    engine.setConditioning({0.2f, 0.6f, 0.2f}, kAnchors, 2.0);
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
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * (samples->left[i] + samples->right[i]);
    engine.setAudioPrompt(mono, QuietlumeAudioEngine::defaultAudioPromptWeight);
    engine.setConditioning({0.2f, 0.6f, 0.2f}, presets[0].anchors, 2.0);
    playFor(1500ms);

    node->output().stop();
    ASSERT_TRUE(waitUntil([&] { return node->output().state() == AudioOutput::State::Stopped; }, 5s));
    engine.stop();
    engine.refreshMetrics();

    const auto recording = quietlume::testing::stopAndReadRecording(parec, wavPath);
    ASSERT_TRUE(recording) << "parec wrote no float stereo WAV";
    const std::size_t first = quietlume::testing::firstAudibleSample(recording->left, 1e-3f);
    ASSERT_LT(first + 2 * kRate, recording->left.size()) << "too little was played";
    // From one second in to the last audible sample: the music as it played.
    std::size_t last = recording->left.size();
    while (last > first && std::fabs(recording->left[last - 1]) < 1e-3f && std::fabs(recording->right[last - 1]) < 1e-3f)
        --last;
    const std::size_t from = first + kRate;
    ASSERT_GT(last, from + 3 * kRate) << "less than three seconds played after the first";
    const std::vector<float> left(recording->left.begin() + long(from), recording->left.begin() + long(last));
    const std::vector<float> right(recording->right.begin() + long(from), recording->right.begin() + long(last));
    EXPECT_LE(quietlume::testing::longestSilentRun(left, right), kCallback) << "a gap longer than one callback";

    // Every 40 ms frame is a toy frame: sines on the toy's 25 Hz grid, nothing else.
    const auto start = frameStart(*recording, from);
    ASSERT_TRUE(start.has_value()) << "no frame boundary found";
    std::size_t frames = 0;
    for (std::size_t at = *start; at + kFrame <= last; at += kFrame, ++frames) {
        const quietlume_test::ToyFit fit =
            quietlume_test::fit_toy_frame(recording->left.data() + at, recording->right.data() + at);
        ASSERT_LT(fit.error, 1e-3f) << "frame " << frames << " at sample " << at << " is not a toy frame";
    }
    EXPECT_GT(frames, 3 * kRate / kFrame);
}

} // namespace
