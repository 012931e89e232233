/*
 * Plays a RenderPump's sound through PulseAudio's asynchronous client API. open() makes a client
 * loop, a context and a stream in that order, waiting for the server to accept the last two. From
 * then on the loop thread calls fill() when the server wants bytes, and fill() pulls planar chunks
 * from the pump and interleaves them. Trouble travels the other way: the state callbacks flag the
 * pump as lost. The pump is borrowed and has to outlive the stream.
 */
#include "pulse_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace quietlume {

namespace {

constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, 48000, 2};
constexpr size_t kFrameBytes = 2 * sizeof(float);
// Connecting to a live server takes milliseconds; a frozen one never answers.
constexpr std::chrono::seconds kConnectTimeout{3};
constexpr int kRealtimePriority = 10;
// What the server holds, and then some: a drain that takes longer is cut.
constexpr std::chrono::seconds kDrainTimeout{1};

enum class Reached { Ready, Failed, TimedOut };

// Polls a state under the loop's lock until it is ready, failed or too late: the
// loop thread runs the connection meanwhile.
template <typename Ready, typename Good>
Reached waitFor(pa_threaded_mainloop *loop, Ready ready, Good good,
                std::chrono::steady_clock::duration timeout = kConnectTimeout)
{
    // Both tests run under one lock and so see the same state; the deadline comes last, so a state
    // that is ready late still counts. The sleep leaves the lock free for the loop thread.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pa_threaded_mainloop_lock(loop);
        const bool isReady = ready();
        const bool isGood = good();
        pa_threaded_mainloop_unlock(loop);
        if (isReady) return Reached::Ready;
        if (!isGood) return Reached::Failed;
        if (std::chrono::steady_clock::now() > deadline) return Reached::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::uint32_t bytesOf(std::chrono::milliseconds span)
{
    // One millisecond is 48 frames of 8 bytes, or 384 bytes, so 50 ms becomes 19200.
    return std::uint32_t(pa_usec_to_bytes(std::uint64_t(span.count()) * PA_USEC_PER_MSEC, &kSpec));
}

long long millisecondsOf(std::uint32_t bytes)
{
    return (long long)(pa_bytes_to_usec(bytes, &kSpec) / PA_USEC_PER_MSEC);
}

}  // namespace

// The planar buffer is allocated here, at full size for both channels, so that fill() need not
// allocate on the audio thread.
PulseStream::PulseStream(RenderPump *pump, unsigned int framesPerBuffer)
    : m_pump(pump), m_framesPerBuffer(framesPerBuffer), m_planar(2 * std::size_t(framesPerBuffer))
{}

PulseStream::~PulseStream() { close(); }

PulseStream::Opened PulseStream::open(const AudioOutput::Options &options, RenderPump *pump)
{
    // At least one frame: with zero, the chunk loop in fill() would never advance.
    std::unique_ptr<PulseStream> stream(new PulseStream(pump, std::max(1u, options.framesPerBuffer)));
    QString failure;
    // A failed connect() leaves its pieces in place; destroying the stream here runs close(),
    // which skips the ones that were never made.
    if (!stream->connect(options, &failure)) return Opened{nullptr, QStringLiteral("PulseAudio: ") + failure};
    return Opened{std::move(stream), {}};
}

bool PulseStream::connect(const AudioOutput::Options &options, QString *failure)
{
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr) {
        *failure = QStringLiteral("could not make the client loop");
        return false;
    }
    // The loop thread renders the sound: named so that a profile tells it apart.
    pa_threaded_mainloop_set_name(m_loop, "ql-audio");
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), options.streamName.toUtf8().constData());
    if (m_context == nullptr) {
        *failure = QStringLiteral("could not make a client");
        return false;
    }
    const auto contextError = [this] { return QString::fromUtf8(pa_strerror(pa_context_errno(m_context))); };
    pa_context_set_state_callback(m_context, &PulseStream::onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        *failure = contextError();
        return false;
    }
    // The loop thread starts here; the setup calls above had no such thread to exclude and so took
    // no lock.
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        *failure = QStringLiteral("could not start the client loop");
        return false;
    }
    const Reached context = waitFor(
        m_loop, [this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
        [this] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); });
    if (context != Reached::Ready) {
        *failure = context == Reached::TimedOut ? QStringLiteral("the server did not answer") : contextError();
        return false;
    }

    pa_threaded_mainloop_lock(m_loop);
    m_stream = pa_stream_new(m_context, "Playback", &kSpec, nullptr);
    if (m_stream != nullptr) {
        pa_stream_set_state_callback(m_stream, &PulseStream::onStreamState, this);
        pa_stream_set_write_callback(m_stream, &PulseStream::onWritable, this);
        // Minus one leaves a value to the server. Only two are chosen here: how much sound is
        // buffered ahead and how much is asked for at a time.
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = bytesOf(options.serverBuffer);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = bytesOf(options.serverRequest);
        attributes.fragsize = std::uint32_t(-1);
        // The buffer is the whole way to the speakers: the server splits it between
        // its device and this stream's queue.
        if (pa_stream_connect_playback(m_stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) <
            0) {
            pa_threaded_mainloop_unlock(m_loop);
            *failure = contextError();
            return false;
        }
    }
    pa_threaded_mainloop_unlock(m_loop);
    if (m_stream == nullptr) {
        *failure = contextError();
        return false;
    }
    const Reached stream = waitFor(
        m_loop, [this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; },
        [this] { return PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); });
    if (stream != Reached::Ready) {
        *failure = stream == Reached::TimedOut ? QStringLiteral("the server did not open the stream") : contextError();
        return false;
    }

    pa_threaded_mainloop_lock(m_loop);
    // The server may grant other sizes than requested, so the log text uses its answer.
    if (const pa_buffer_attr *granted = pa_stream_get_buffer_attr(m_stream))
        m_pacing = QStringLiteral("asked for %1 ms at a time, %2 ms ahead")
                       .arg(millisecondsOf(granted->minreq))
                       .arg(millisecondsOf(granted->tlength));
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void PulseStream::close(Ending ending)
{
    if (m_loop == nullptr) return;
    if (ending == Ending::Drain) drain();
    pa_threaded_mainloop_lock(m_loop);
    if (m_stream != nullptr) {
        // Callbacks go first: disconnecting ends in a terminated state, which would otherwise mark
        // the pump lost on a deliberate close.
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_loop);
    // Stopping joins the loop thread, which needs the lock to finish, so the lock has to be
    // released first.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

// Runs before close() takes the lock, since the loop thread needs it to complete the drain. A
// stream that is not ready is not waited for.
void PulseStream::drain()
{
    pa_threaded_mainloop_lock(m_loop);
    pa_operation *operation = m_stream != nullptr && pa_stream_get_state(m_stream) == PA_STREAM_READY
                                  ? pa_stream_drain(m_stream, nullptr, nullptr)
                                  : nullptr;
    pa_threaded_mainloop_unlock(m_loop);
    if (operation == nullptr) return;
    waitFor(
        m_loop, [operation] { return pa_operation_get_state(operation) == PA_OPERATION_DONE; },
        [operation] { return pa_operation_get_state(operation) == PA_OPERATION_RUNNING; }, kDrainTimeout);
    pa_threaded_mainloop_lock(m_loop);
    pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(m_loop);
}

// May run on the loop thread, which cannot stop itself, so it only sets the pump's flag and leaves
// closing to the owner.
void PulseStream::onContextState(pa_context *context, void *self)
{
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        static_cast<PulseStream *>(self)->m_pump->markLost();
}

void PulseStream::onStreamState(pa_stream *stream, void *self)
{
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        static_cast<PulseStream *>(self)->m_pump->markLost();
}

void PulseStream::onWritable(pa_stream *, size_t bytes, void *self) { static_cast<PulseStream *>(self)->fill(bytes); }

void PulseStream::fill(size_t bytes) noexcept
{
    // Done in the first write callback because pthread_self() has to be the loop thread. The flag
    // is set even when the priority is refused, so it is tried once.
    if (!m_threadTuned) {
        // Real-time priority where the system grants it; an ordinary thread otherwise,
        // which the server's buffer covers.
        sched_param parameters{};
        parameters.sched_priority = kRealtimePriority;
        pthread_setschedparam(pthread_self(), SCHED_RR, &parameters);
        m_threadTuned = true;
    }
    while (bytes >= kFrameBytes) {
        // Written straight into the server's memory block: one copy, one message.
        void *data = nullptr;
        // Goes in as the size wanted and comes back as the size of the block; after a smaller one
        // the outer loop asks again.
        size_t size = bytes;
        if (pa_stream_begin_write(m_stream, &data, &size) < 0 || data == nullptr) return;
        const size_t frames = std::min(size, bytes) / kFrameBytes;
        // Without this exit the remaining byte count would not shrink and the loop would spin.
        if (frames == 0) {
            pa_stream_cancel_write(m_stream);
            return;
        }
        auto *out = static_cast<float *>(data);
        // The pump gets at most m_framesPerBuffer frames per call, the size m_planar was made for:
        // with 480, a block of 1000 frames is filled as 480, 480 and 40.
        for (size_t done = 0; done < frames;) {
            const auto count = std::uint32_t(std::min<size_t>(frames - done, m_framesPerBuffer));
            // An abort drops the whole block, including chunks already interleaved into it, and
            // leaves the stream open for the owner to close.
            if (m_pump->process(m_planar.data(), count) != RenderPump::kContinue) {
                pa_stream_cancel_write(m_stream);
                return;
            }
            const float *left = m_planar.data();
            // The right channel starts straight after the count left samples, so in a short chunk
            // it is not at the middle of the buffer.
            const float *right = left + count;
            float *frame = out + 2 * done;
            for (std::uint32_t i = 0; i < count; ++i) {
                frame[2 * i] = left[i];
                frame[2 * i + 1] = right[i];
            }
            done += count;
        }
        if (pa_stream_write(m_stream, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= frames * kFrameBytes;
    }
}

}  // namespace quietlume
