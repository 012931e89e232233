#include "pulse_daemon.h"
#include "recorded_sound.h"

#include "quietlume/audio/audio_output.h"
#include "quietlume/presets/wav_file.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <numbers>

using namespace std::chrono_literals;
using quietlume::AudioOutput;
using quietlume::testing::longestSilentRun;
using quietlume::testing::PulseDaemon;
using quietlume::testing::waitUntil;

namespace {

constexpr double kRate = 48000.0;
constexpr double kLeftHz = 440.0;
constexpr double kRightHz = 660.0;
constexpr double kAmplitude = 0.5;

// A different tone per channel, so a swapped or interleaved buffer shows.
struct SineSource {
    std::uint64_t frame = 0;

    static void render(void *context, float *left, float *right, std::uint32_t frames) noexcept
    {
        auto *self = static_cast<SineSource *>(context);
        for (std::uint32_t i = 0; i < frames; ++i, ++self->frame) {
            const double t = double(self->frame) / kRate;
            left[i] = float(kAmplitude * std::sin(2 * std::numbers::pi * kLeftHz * t));
            right[i] = float(kAmplitude * std::sin(2 * std::numbers::pi * kRightHz * t));
        }
    }
};

// Power of one frequency in the signal (Goertzel), normalised by the length.
double powerAt(const std::vector<float> &signal, double hz)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0, s2 = 0;
    for (const float x : signal) {
        const double s0 = double(x) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(signal.size() * signal.size());
}

float largestStep(const std::vector<float> &signal)
{
    float largest = 0;
    for (size_t i = 1; i < signal.size(); ++i) largest = std::max(largest, std::fabs(signal[i] - signal[i - 1]));
    return largest;
}

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override { quietlume::testing::ensureCoreApplication(); }

    // Starts a private daemon and points this process at it, or skips the test.
    bool startDaemon(PulseDaemon &daemon)
    {
        if (!daemon.start()) {
            QFile log(daemon.folder() + "/daemon.log");
            log.open(QIODevice::ReadOnly);
            ADD_FAILURE() << "pulseaudio did not start: " << log.readAll().toStdString();
            return false;
        }
        qputenv("PULSE_SERVER", daemon.serverAddress().toUtf8());
        return true;
    }

    // An output that tries PulseAudio only, so a machine's ALSA devices stay out of it.
    std::unique_ptr<AudioOutput> pulseOnlyOutput(AudioOutput::Options options = {})
    {
        options.backends = {AudioOutput::Backend::PulseAudio};
        return std::make_unique<AudioOutput>(&SineSource::render, &m_source, options);
    }

    // A PulseAudio-only output playing on a private daemon, or null (with a failure).
    std::unique_ptr<AudioOutput> playingOnPrivateServer(PulseDaemon &daemon, const AudioOutput::Options &options)
    {
        if (!startDaemon(daemon)) return nullptr;
        auto output = pulseOnlyOutput(options);
        output->start();
        if (!waitUntil([&] { return output->callbackCount() > 20 && output->state() == AudioOutput::State::Playing; },
                       10s)) {
            ADD_FAILURE() << "the output did not start playing";
            return nullptr;
        }
        return output;
    }

    quietlume::testing::SavedPulseServer m_server;
    SineSource m_source;
};

TEST_F(AudioOutputTest, NoServerIsAnOrdinaryStateWithOneStatusLine)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/quietlume/native");
    const auto made = pulseOnlyOutput();
    AudioOutput &output = *made;
    QSignalSpy statusSpy(&output, &AudioOutput::statusChanged);

    output.start();
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Unavailable; }, 5s));
    EXPECT_EQ(output.status(), "no sound output: no audio server or device answered");
    EXPECT_EQ(statusSpy.count(), 1);
    EXPECT_EQ(output.callbackCount(), 0u);

    output.stop();
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Stopped; }, 5s));
    EXPECT_EQ(output.status(), "");
}

TEST_F(AudioOutputTest, PlaysBothChannelsWithoutGapsThroughTheServer)
{
    SKIP_WITHOUT_PULSEAUDIO();
    PulseDaemon daemon;
    ASSERT_TRUE(startDaemon(daemon));

    // An idle null sink asks for sound in two-second blocks; a low-latency reader on
    // its monitor makes it render steadily, and is the recording at the same time.
    const QString wavPath = daemon.folder() + "/played.wav";
    QProcess parec;
    ASSERT_TRUE(daemon.startSteadyRecording(parec, wavPath));

    AudioOutput output(&SineSource::render, &m_source);
    output.start();
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Playing; }, 5s));
    waitUntil([] { return false; }, 3500ms);
    EXPECT_EQ(output.state(), AudioOutput::State::Playing);
    EXPECT_EQ(output.status(), "");
    output.stop();
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Stopped; }, 5s));

    const auto recording = quietlume::testing::stopAndReadRecording(parec, wavPath);
    ASSERT_TRUE(recording) << "parec wrote no float stereo WAV";

    // Skip the silence before the stream began, then its first second.
    const auto &left = recording->left;
    const size_t first = quietlume::testing::firstAudibleSample(left, 0.05f);
    ASSERT_LT(first, left.size()) << "nothing was played";
    const size_t from = first + size_t(kRate);
    const size_t length = size_t(2 * kRate);
    ASSERT_GE(left.size(), from + length) << "the recording is shorter than expected";
    const std::vector<float> l(left.begin() + long(from), left.begin() + long(from + length));
    const std::vector<float> r(recording->right.begin() + long(from), recording->right.begin() + long(from + length));

    EXPECT_GT(powerAt(l, kLeftHz), 1000 * powerAt(l, kRightHz));
    EXPECT_GT(powerAt(r, kRightHz), 1000 * powerAt(r, kLeftHz));
    EXPECT_NEAR(powerAt(l, kLeftHz), kAmplitude * kAmplitude / 4, 0.1 * kAmplitude * kAmplitude / 4);
    EXPECT_LE(longestSilentRun(l, r), 512u) << "a gap longer than one callback";
    // A dropped or repeated stretch breaks the sine's phase: a step no sine this slow makes.
    const auto sineStep = float(kAmplitude * 2 * std::numbers::pi * kRightHz / kRate);
    EXPECT_LE(largestStep(l), 1.2f * sineStep);
    EXPECT_LE(largestStep(r), 1.2f * sineStep);
}

// The largest magnitude in [from, to) of both channels.
float peakIn(const quietlume::StereoSamples &sound, size_t from, size_t to)
{
    float peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max({peak, std::fabs(sound.left[i]), std::fabs(sound.right[i])});
    return peak;
}

TEST_F(AudioOutputTest, EndingTheStreamWhileItPlaysFadesOutInsteadOfCutting)
{
    SKIP_WITHOUT_PULSEAUDIO();
    PulseDaemon daemon;
    ASSERT_TRUE(startDaemon(daemon));
    // Asked to stop, and destroyed while playing (as the app quits).
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        const QString wavPath = daemon.folder() + (destroy ? "/destroyed.wav" : "/stopped.wav");
        QProcess parec;
        ASSERT_TRUE(daemon.startSteadyRecording(parec, wavPath));
        auto output = pulseOnlyOutput();
        output->start();
        ASSERT_TRUE(waitUntil([&] { return output->state() == AudioOutput::State::Playing; }, 5s));
        waitUntil([] { return false; }, 1500ms);
        if (destroy) {
            output.reset();
        } else {
            output->stop();
            ASSERT_TRUE(waitUntil([&] { return output->state() == AudioOutput::State::Stopped; }, 5s));
        }
        waitUntil([] { return false; }, 300ms);
        const auto recording = quietlume::testing::stopAndReadRecording(parec, wavPath);
        ASSERT_TRUE(recording) << "parec wrote no float stereo WAV";

        // The last sound before the silence: the sine at full level, then a fall to nothing.
        size_t end = recording->left.size();
        while (end > 0 && peakIn(*recording, end - 1, end) < 1e-4f) --end;
        const size_t ms = size_t(kRate) / 1000;
        ASSERT_GT(end, 100 * ms) << "nothing was played";
        EXPECT_GT(peakIn(*recording, end - 60 * ms, end - 40 * ms), 0.9 * kAmplitude) << "full level before the end";
        EXPECT_LT(peakIn(*recording, end - 5 * ms, end), 0.2 * kAmplitude) << "the last 5 ms before the silence";
        EXPECT_LT(peakIn(*recording, end - 15 * ms, end - 10 * ms), 0.5 * kAmplitude) << "10 to 15 ms before it";
    }
}

TEST_F(AudioOutputTest, AServerThatDiesMidStreamIsReportedAndReconnected)
{
    SKIP_WITHOUT_PULSEAUDIO();
    PulseDaemon daemon;
    AudioOutput::Options options;
    options.retryInterval = 200ms;
    const auto made = playingOnPrivateServer(daemon, options);
    ASSERT_TRUE(made);
    AudioOutput &output = *made;

    daemon.kill();
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Lost; }, 5s));
    EXPECT_EQ(output.status(), "sound output lost: the audio server went away, reconnecting");
    // No callback spins on a dead connection.
    const std::uint64_t afterLoss = output.callbackCount();
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(output.callbackCount(), afterLoss);
    EXPECT_EQ(output.state(), AudioOutput::State::Lost) << "failed reconnects keep the line";

    // A server comes back: the output finds it by itself.
    PulseDaemon second;
    ASSERT_TRUE(startDaemon(second));
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Playing; }, 5s));
    EXPECT_EQ(output.status(), "");
    ASSERT_TRUE(waitUntil([&] { return output.callbackCount() > afterLoss + 10; }, 10s));
}

TEST_F(AudioOutputTest, AHungServerIsReportedAndNeverBlocksAStop)
{
    SKIP_WITHOUT_PULSEAUDIO();
    PulseDaemon daemon;
    AudioOutput::Options options;
    options.stallTimeout = 1000ms;
    const auto made = playingOnPrivateServer(daemon, options);
    ASSERT_TRUE(made);
    AudioOutput &output = *made;

    // Frozen, the server stops taking sound: once its buffer is full the stream's
    // write blocks and the callbacks stop, which only their count can tell.
    daemon.freeze();
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Stalled; }, 10s));
    EXPECT_EQ(output.status(), "sound output stalled: the audio server stopped asking for sound");

    // The stream's thread is stuck inside the server; stopping must not wait for it.
    output.stop();
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Stopped; }, 2s));
    const std::uint64_t stopped = output.callbackCount();

    // The server moves again: the old stream closes without rendering, a new one plays.
    daemon.thaw();
    output.start();
    ASSERT_TRUE(waitUntil([&] { return output.state() == AudioOutput::State::Playing; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return output.callbackCount() > stopped + 10; }, 10s));
    EXPECT_EQ(output.status(), "");
}

}  // namespace
