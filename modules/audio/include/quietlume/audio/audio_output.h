#pragma once

#include "quietlume/audio/render_pump.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quietlume {

class OutputStream;

// The app's sound output: a 48 kHz stereo float stream on the audio server that pulls
// its frames through a render function on the audio thread (the Linux form of an
// audio source node on the main mixer).
//
// An ordinary control thread owns the stream: it opens it (PulseAudio first, ALSA as
// the fallback), stops it, closes a stream whose server went away and opens it again
// later, and watches the callback count to notice a stream that stopped asking for
// sound. No device, no server, a lost server and a stall are ordinary states with one
// status line each; nothing here blocks the thread that owns the object.
class AudioOutput : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    enum class State {
        Stopped,      // not asked to play
        Starting,     // asked to play, the first stream is being opened
        Playing,      // the stream runs and its callbacks come
        Unavailable,  // no server or device answered; tried again every retry interval
        Lost,         // the server went away mid-stream; reopened every retry interval
        Stalled,      // the stream is open but its callbacks stopped coming
    };
    Q_ENUM(State)

    enum class Backend { PulseAudio, Alsa };

    struct Options {
        std::vector<Backend> backends{Backend::PulseAudio, Backend::Alsa};
        // Frames per call of the render function (and ALSA's period).
        unsigned int framesPerBuffer = 512;
        // PulseAudio: how much sound the server holds on its way to the speakers, and
        // how much it asks for at a time. Each ask wakes the audio thread once, so
        // larger asks cost less CPU; what the server holds beyond one ask is the time
        // the thread may be held up before a gap, and a change of volume takes about
        // the whole buffer to be heard. The server may grant a little less.
        std::chrono::milliseconds serverBuffer{300};
        std::chrono::milliseconds serverRequest{100};
        // Longer than the two-second blocks in which an idle PulseAudio null sink asks.
        std::chrono::milliseconds stallTimeout{3000};
        std::chrono::milliseconds retryInterval{2000};
        QString streamName = QStringLiteral("Quietlume");
    };

    // `render` runs on the audio thread; `context` is passed to it unchanged and must
    // stay valid while this object lives.
    AudioOutput(RenderFunction render, void *context, QObject *parent = nullptr);
    AudioOutput(RenderFunction render, void *context, Options options, QObject *parent = nullptr);
    ~AudioOutput() override;

    // Asks for sound / for silence; both return at once, the control thread acts.
    void start();
    void stop();

    State state() const { return m_state; }

    // One line for the user; empty while nothing needs saying.
    QString status() const { return m_status; }

    // Callbacks served since this object was made (any thread).
    std::uint64_t callbackCount() const { return m_callbacks.load(std::memory_order_relaxed); }

    static QString backendName(Backend backend);
    static QString statusText(State state);

signals:
    void stateChanged(quietlume::AudioOutput::State state);
    void statusChanged(const QString &status);

private:
    void controlLoop();
    void serveWanted(std::chrono::steady_clock::time_point now);
    void watchStream(std::chrono::steady_clock::time_point now);
    void closeStream();
    void publish(State state);
    void apply(State state);

    const Options m_options;
    const RenderFunction m_render;
    void *const m_context;
    std::atomic<std::uint64_t> m_callbacks{0};

    // Shared with the control thread under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_wanted = false;
    bool m_quit = false;

    // Control thread only.
    std::unique_ptr<OutputStream> m_stream;
    State m_controlState = State::Stopped;
    std::chrono::steady_clock::time_point m_nextAttempt{};
    std::chrono::steady_clock::time_point m_lastProgress{};
    std::uint64_t m_lastCallbacks = 0;

    // Owner's thread only.
    State m_state = State::Stopped;
    QString m_status;

    std::thread m_control;
};

}  // namespace quietlume
