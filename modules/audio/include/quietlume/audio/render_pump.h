#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quietlume {

// Fills `frames` samples of each channel (planar: two separate buffers). Runs on the
// audio thread: it must not lock, allocate, wait or do I/O. The audio-engine object
// passes a function that calls ql_read_audio(handle, left, right, frames), which
// zero-fills whatever the engine's ring cannot supply.
using RenderFunction = void (*)(void *context, float *left, float *right, std::uint32_t frames) noexcept;

// The real-time half of the output: what the stream's callback does on the audio
// thread, and the flags through which that thread and RtAudio's error callback talk
// to the ordinary thread that owns the stream. Nothing here locks or allocates.
class RenderPump {
public:
    // What the stream callback returns: go on, or abort the stream (RtAudio's 2).
    static constexpr int kContinue = 0;
    static constexpr int kAbort = 2;
    // A stream that ends while music plays fades out over this many frames (30 ms)
    // rather than stopping at full level, which would click.
    static constexpr std::uint32_t kFadeFrames = 1440;

    // `callbacks` counts the callbacks served; by default the pump's own counter, or one
    // that outlives the pump so that a series of streams adds up to one count.
    RenderPump(RenderFunction render, void *context, std::atomic<std::uint64_t> *callbacks = nullptr);

    // One callback's work on an RtAudio non-interleaved buffer: `frames` left samples
    // followed by `frames` right samples. Returns kAbort once the stream is lost or
    // silenced, without calling the render function.
    int process(float *planar, std::uint32_t frames) noexcept;

    // Called on any thread (in practice RtAudio's error callback) to say that the
    // stream cannot go on; the next callback aborts it and the owner reopens.
    void markLost() noexcept { m_lost.store(true, std::memory_order_release); }
    bool lost() const noexcept { return m_lost.load(std::memory_order_acquire); }

    // Never calls the render function (nor touches the counter) again: for a stream its
    // owner has to abandon.
    void silence() noexcept { m_silenced.store(true, std::memory_order_release); }
    bool silenced() const noexcept { return m_silenced.load(std::memory_order_acquire); }

    // Any thread: from the next callback on, the sound falls to silence over
    // kFadeFrames, and then the render function is not called again.
    void beginFadeOut() noexcept { m_fadeRequested.store(true, std::memory_order_release); }
    // Whether the whole fade has been handed to the stream.
    bool fadedOut() const noexcept { return m_fadedOut.load(std::memory_order_acquire); }

    // Callbacks served so far; the owner watches it to notice a stalled stream.
    std::uint64_t callbacks() const noexcept { return m_callbacks->load(std::memory_order_relaxed); }

    // The RtAudio stream callback (RtAudioCallback's signature); `pump` is the
    // RenderPump given to openStream as its user data.
    static int streamCallback(void *output, void *input, unsigned int frames, double streamTime, unsigned int status,
                              void *pump) noexcept;

    // The RtAudio error callback. RtAudio 5.2 gives it no user pointer, so it reaches
    // the pump of the audio thread it runs on (bound by streamCallback) and only sets
    // its flag: on PulseAudio it runs with the stream's mutex held, so stopping the
    // stream from here would deadlock.
    static void errorCallback(int type, const std::string &text) noexcept;

private:
    void fade(float *left, float *right, std::uint32_t frames) noexcept;

    RenderFunction m_render;
    void *m_context;
    std::atomic<bool> m_lost{false};
    std::atomic<bool> m_silenced{false};
    std::atomic<bool> m_fadeRequested{false};
    std::atomic<bool> m_fadedOut{false};
    std::uint32_t m_fadePosition = 0;  // audio thread only
    std::atomic<std::uint64_t> m_ownCallbacks{0};
    std::atomic<std::uint64_t> *m_callbacks;
};

}  // namespace quietlume
