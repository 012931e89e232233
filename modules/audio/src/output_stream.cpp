#include "output_stream.h"

#include "pulse_stream.h"
#include "quietlume/audio/render_pump.h"

#include <RtAudio.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace quietlume {

namespace {

constexpr unsigned int kSampleRate = 48000;
constexpr unsigned int kChannels = 2;
// The fade itself lasts 30 ms; a few callbacks more is all a healthy server needs.
constexpr std::chrono::milliseconds kFadeWait{300};

RtAudio::Api apiOf(AudioOutput::Backend backend)
{
    return backend == AudioOutput::Backend::PulseAudio ? RtAudio::LINUX_PULSE : RtAudio::LINUX_ALSA;
}

bool isCompiled(RtAudio::Api api)
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

void onRtAudioError(RtAudioError::Type type, const std::string &text) { RenderPump::errorCallback(type, text); }

}  // namespace

OutputStream::OutputStream(std::unique_ptr<RtAudio> audio, std::unique_ptr<PulseStream> pulse,
                           std::unique_ptr<RenderPump> pump, AudioOutput::Backend backend, unsigned int frames)
    : m_audio(std::move(audio))
    , m_pulse(std::move(pulse))
    , m_pump(std::move(pump))
    , m_backend(backend)
    , m_frames(frames)
{}

OutputStream::~OutputStream() { close(); }

OutputStream::Opened OutputStream::open(const AudioOutput::Options &options, RenderFunction render, void *context,
                                        std::atomic<std::uint64_t> *callbacks)
{
    QStringList failures;
    for (const AudioOutput::Backend backend : options.backends) {
        if (backend == AudioOutput::Backend::PulseAudio) {
            auto pump = std::make_unique<RenderPump>(render, context, callbacks);
            PulseStream::Opened pulse = PulseStream::open(options, pump.get());
            if (pulse.stream)
                return Opened{std::unique_ptr<OutputStream>(new OutputStream(
                                  nullptr, std::move(pulse.stream), std::move(pump), backend, options.framesPerBuffer)),
                              {}};
            failures.append(pulse.failure);
            continue;
        }
        const QString name = AudioOutput::backendName(backend);
        const RtAudio::Api api = apiOf(backend);
        if (!isCompiled(api)) {
            failures.append(name + QStringLiteral(": not built into RtAudio"));
            continue;
        }
        try {
            auto audio = std::make_unique<RtAudio>(api);
            audio->showWarnings(false);
            if (audio->getDeviceCount() == 0) {
                failures.append(name + QStringLiteral(": no output device"));
                continue;
            }
            RtAudio::StreamParameters output;
            output.deviceId = audio->getDefaultOutputDevice();
            output.nChannels = kChannels;
            output.firstChannel = 0;
            RtAudio::StreamOptions streamOptions;
            // Planar buffers are what the render function takes; ALSA's "default"
            // device follows the user's ALSA configuration (PipeWire, dmix, ...).
            streamOptions.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME | RTAUDIO_ALSA_USE_DEFAULT;
            streamOptions.priority = 10;
            streamOptions.streamName = options.streamName.toStdString();
            unsigned int frames = options.framesPerBuffer;
            auto pump = std::make_unique<RenderPump>(render, context, callbacks);
            audio->openStream(&output, nullptr, RTAUDIO_FLOAT32, kSampleRate, &frames, &RenderPump::streamCallback,
                              pump.get(), &streamOptions, &onRtAudioError);
            audio->startStream();
            // With an error callback installed, RtAudio reports a failed start through
            // the callback instead of throwing; the stream then simply is not running.
            if (!audio->isStreamRunning()) {
                if (audio->isStreamOpen()) audio->closeStream();
                failures.append(name + QStringLiteral(": the stream did not start"));
                continue;
            }
            return Opened{std::unique_ptr<OutputStream>(
                              new OutputStream(std::move(audio), nullptr, std::move(pump), backend, frames)),
                          {}};
        } catch (const RtAudioError &error) {
            failures.append(name + QStringLiteral(": ") + QString::fromStdString(error.getMessage()).trimmed());
        }
    }
    return Opened{nullptr, failures.join(QStringLiteral("; "))};
}

QString OutputStream::pacing() const
{
    const QString frames = QStringLiteral("%1 frames per render call").arg(m_frames);
    return m_pulse ? frames + QStringLiteral(", ") + m_pulse->pacing() : frames;
}

void OutputStream::close()
{
    if (m_pulse) {
        // A faded end is drained, so that the server plays it out; otherwise what it
        // holds is dropped at once.
        m_pulse->close(fadeOut() ? PulseStream::Ending::Drain : PulseStream::Ending::Drop);
        m_pulse.reset();
    }
    if (!m_audio) {
        m_pump.reset();
        return;
    }
    try {
        // A faded end is drained, so that the server plays it out; otherwise what it
        // holds is dropped at once.
        if (m_audio->isStreamRunning()) {
            if (fadeOut())
                m_audio->stopStream();
            else
                m_audio->abortStream();
        }
        if (m_audio->isStreamOpen()) m_audio->closeStream();
    } catch (const RtAudioError &) {
        // Closing a stream whose server is gone can complain; it is closed all the same.
    }
    m_audio.reset();
    m_pump.reset();
}

bool OutputStream::fadeOut()
{
    // A lost or abandoned stream renders nothing more to fade.
    if (!m_pump || m_pump->lost() || m_pump->silenced()) return false;
    m_pump->beginFadeOut();
    // The callbacks come at the pace the server plays; a stream whose callbacks
    // stopped coming is cut rather than waited for.
    const auto deadline = std::chrono::steady_clock::now() + kFadeWait;
    while (!m_pump->fadedOut()) {
        if (m_pump->lost() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool OutputStream::lost() const { return m_pump && m_pump->lost(); }

void OutputStream::closeInBackground()
{
    if (m_pump) m_pump->silence();
    std::thread([stuck = std::unique_ptr<OutputStream>(new OutputStream(std::move(m_audio), std::move(m_pulse),
                                                                        std::move(m_pump), m_backend, m_frames))] {
        stuck->close();
    }).detach();
}

}  // namespace quietlume
