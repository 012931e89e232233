#include "quietlume/audio/audio_output.h"

#include "output_stream.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace quietlume {

namespace {

Q_LOGGING_CATEGORY(lcAudio, "com.tovik.quietlume.audio")

// How often the control thread looks at a stream being opened or one that is in
// trouble, and at a stream that plays: often enough to notice a loss or a stall
// within a fraction of a second, rarely enough to cost nothing while music plays.
constexpr std::chrono::milliseconds kControlTick{50};
constexpr std::chrono::milliseconds kPlayingTick{250};

}  // namespace

AudioOutput::AudioOutput(RenderFunction render, void *context, QObject *parent)
    : AudioOutput(render, context, Options{}, parent)
{}

AudioOutput::AudioOutput(RenderFunction render, void *context, Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_render(render), m_context(context)
{
    m_control = std::thread([this] { controlLoop(); });
}

AudioOutput::~AudioOutput()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_control.join();
}

void AudioOutput::start()
{
    {
        std::lock_guard lock(m_mutex);
        m_wanted = true;
    }
    m_wake.notify_all();
}

void AudioOutput::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_wanted = false;
    }
    m_wake.notify_all();
}

QString AudioOutput::backendName(Backend backend)
{
    return backend == Backend::PulseAudio ? QStringLiteral("PulseAudio") : QStringLiteral("ALSA");
}

QString AudioOutput::statusText(State state)
{
    switch (state) {
        case State::Stopped:
        case State::Starting:
        case State::Playing: return {};
        case State::Unavailable: return QStringLiteral("no sound output: no audio server or device answered");
        case State::Lost: return QStringLiteral("sound output lost: the audio server went away, reconnecting");
        case State::Stalled: return QStringLiteral("sound output stalled: the audio server stopped asking for sound");
    }
    return {};
}

void AudioOutput::controlLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        // Stopped and closed, there is nothing to watch: sleep until asked.
        if (!m_wanted && !m_stream && m_controlState == State::Stopped)
            m_wake.wait(lock, [this] { return m_quit || m_wanted; });
        else
            m_wake.wait_for(lock, m_stream && m_controlState == State::Playing ? kPlayingTick : kControlTick);
        if (m_quit) break;
        const bool wanted = m_wanted;
        lock.unlock();

        const auto now = std::chrono::steady_clock::now();
        if (wanted)
            serveWanted(now);
        else if (m_stream || m_controlState != State::Stopped) {
            closeStream();
            m_nextAttempt = {};  // a new start tries at once, whatever failed before
            publish(State::Stopped);
        }

        lock.lock();
    }
    lock.unlock();
    closeStream();
}

void AudioOutput::serveWanted(std::chrono::steady_clock::time_point now)
{
    if (m_stream) {
        watchStream(now);
        return;
    }
    if (m_controlState == State::Stopped) publish(State::Starting);
    if (now < m_nextAttempt) return;

    OutputStream::Opened opened = OutputStream::open(m_options, m_render, m_context, &m_callbacks);
    if (!opened.stream) {
        m_nextAttempt = now + m_options.retryInterval;
        // After a loss the line stays "reconnecting"; otherwise there is nothing to play on.
        if (m_controlState != State::Lost && m_controlState != State::Unavailable) {
            qCWarning(lcAudio).noquote() << "no sound output:" << opened.failure;
            publish(State::Unavailable);
        }
        return;
    }
    m_stream = std::move(opened.stream);
    m_lastCallbacks = m_callbacks.load(std::memory_order_relaxed);
    m_lastProgress = now;
    qCInfo(lcAudio).noquote() << "sound output on" << backendName(m_stream->backend()) + QStringLiteral(":")
                              << m_stream->pacing();
    publish(State::Playing);
}

void AudioOutput::watchStream(std::chrono::steady_clock::time_point now)
{
    if (m_stream->lost()) {
        qCWarning(lcAudio) << "the audio server went away; closing the stream";
        closeStream();
        m_nextAttempt = now + m_options.retryInterval;
        publish(State::Lost);
        return;
    }
    const std::uint64_t callbacks = m_callbacks.load(std::memory_order_relaxed);
    if (callbacks != m_lastCallbacks) {
        m_lastCallbacks = callbacks;
        m_lastProgress = now;
        if (m_controlState != State::Playing) publish(State::Playing);
    } else if (m_controlState == State::Playing && now - m_lastProgress > m_options.stallTimeout) {
        qCWarning(lcAudio) << "no audio callback for" << m_options.stallTimeout.count() << "ms";
        publish(State::Stalled);
    }
}

void AudioOutput::closeStream()
{
    if (!m_stream) return;
    if (m_controlState == State::Stalled) {
        // Its thread is stuck inside the server, and closing here would stop this
        // thread (and any later start) until the server moves again.
        qCWarning(lcAudio) << "closing a stalled stream in the background";
        m_stream->closeInBackground();
    } else {
        m_stream->close();
    }
    m_stream.reset();
}

void AudioOutput::publish(State state)
{
    if (state == m_controlState) return;
    m_controlState = state;
    QMetaObject::invokeMethod(
        this, [this, state] { apply(state); }, Qt::QueuedConnection);
}

void AudioOutput::apply(State state)
{
    if (state == m_state) return;
    m_state = state;
    const QString status = statusText(state);
    emit stateChanged(state);
    if (status != m_status) {
        m_status = status;
        emit statusChanged(m_status);
    }
}

}  // namespace quietlume
