#pragma once

#include "quietlume/audio/audio_output.h"
#include "quietlume/audio/render_pump.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class RtAudio;

namespace quietlume {

class PulseStream;

// One open output stream: 48 kHz, two channels, 32-bit float, pulling through a
// RenderPump. On PulseAudio a stream of the server's own client library (it lets us
// choose how often the server asks); on ALSA an RtAudio stream. Used only from the
// output's control thread, because opening, stopping and closing can block on the
// sound system.
class OutputStream {
public:
    struct Opened {
        std::unique_ptr<OutputStream> stream;
        QString failure;  // why no backend opened, when stream is null
    };

    // Tries the backends in order and keeps the first that opens and starts. Each
    // stream gets a pump of its own, so that an abandoned stream never shares one.
    static Opened open(const AudioOutput::Options &options, RenderFunction render, void *context,
                       std::atomic<std::uint64_t> *callbacks);

    ~OutputStream();

    AudioOutput::Backend backend() const { return m_backend; }
    unsigned int framesPerBuffer() const { return m_frames; }
    // How the sound system takes the sound, for the log: frames per render call, and on
    // PulseAudio how much the server asks for at a time and holds ahead.
    QString pacing() const;

    // True once the stream thread reported that the server or device is gone.
    bool lost() const;

    // Stops and closes the stream; joins its callback thread. A stream that still
    // plays fades out first and is drained, so its end never clicks.
    void close();

    // Closes the stream on a thread of its own and returns at once: for a stream whose
    // thread is stuck inside the sound server, where closing waits until the server
    // moves again (or forever). The pump is silenced first, so the render function is
    // never called again, and lives until the close is done.
    void closeInBackground();

private:
    // Fades the sound out and waits until the fade has gone to the server; false when
    // the stream cannot take it (lost, or its callbacks stopped coming).
    bool fadeOut();

    OutputStream(std::unique_ptr<RtAudio> audio, std::unique_ptr<PulseStream> pulse, std::unique_ptr<RenderPump> pump,
                 AudioOutput::Backend backend, unsigned int frames);

    std::unique_ptr<RtAudio> m_audio;
    std::unique_ptr<PulseStream> m_pulse;
    std::unique_ptr<RenderPump> m_pump;
    AudioOutput::Backend m_backend;
    unsigned int m_frames;
};

}  // namespace quietlume
