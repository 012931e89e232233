#pragma once

#include "quietlume/audio/audio_output.h"
#include "quietlume/audio/render_pump.h"

#include <QString>

#include <memory>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace quietlume {

// A playback stream on the PulseAudio server (or PipeWire's PulseAudio service),
// 48 kHz stereo float, filled from a RenderPump on the client library's own loop
// thread whenever the server asks for sound.
//
// The server is asked to hold `serverBuffer` of sound and to ask for
// `serverRequest` at a time, so the audio thread wakes a few times a second and
// renders a whole request at once, `framesPerBuffer` frames per render call.
// (A stream that leaves these to the server is asked every 20 ms or so, and a
// blocking writer then wakes two threads each time: that alone cost a few
// percent of a core.)
//
// A server that goes away marks the pump lost; closing waits on the server only to
// drain, and then for a bounded time.
class PulseStream {
public:
    struct Opened {
        std::unique_ptr<PulseStream> stream;
        QString failure;  // why it did not open, when stream is null
    };

    // `pump` must outlive the stream.
    static Opened open(const AudioOutput::Options &options, RenderPump *pump);

    ~PulseStream();
    PulseStream(const PulseStream &) = delete;
    PulseStream &operator=(const PulseStream &) = delete;

    // What the server granted: how much it asks for at a time and holds ahead.
    QString pacing() const { return m_pacing; }

    enum class Ending {
        Drain,  // the server plays out what it holds first (bounded: a hung server is cut)
        Drop,   // the server drops what it holds at once
    };
    // Disconnects from the server and ends the loop thread.
    void close(Ending ending = Ending::Drop);

private:
    PulseStream(RenderPump *pump, unsigned int framesPerBuffer);

    bool connect(const AudioOutput::Options &options, QString *failure);
    static void onContextState(pa_context *context, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onWritable(pa_stream *stream, size_t bytes, void *self);
    void fill(size_t bytes) noexcept;
    void drain();

    RenderPump *m_pump;
    const unsigned int m_framesPerBuffer;
    std::vector<float> m_planar;  // one render call's frames, left then right
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_threadTuned = false;  // loop thread only
    QString m_pacing;
};

}  // namespace quietlume
