#include "quietlume/audio/render_pump.h"

#include <RtAudio.h>

#include <algorithm>
#include <pthread.h>
#include <string_view>

namespace quietlume {

namespace {

// The pump whose stream runs on this thread. RtAudio runs one callback thread per
// stream, and its error callback on that same thread when a write fails.
thread_local RenderPump *t_pump = nullptr;

// An underrun is ordinary life for a stream; a failed write or read is not.
bool isRecoverable(std::string_view text) noexcept
{
    return text.find("underrun") != std::string_view::npos || text.find("overrun") != std::string_view::npos;
}

}  // namespace

RenderPump::RenderPump(RenderFunction render, void *context, std::atomic<std::uint64_t> *callbacks)
    : m_render(render), m_context(context), m_callbacks(callbacks != nullptr ? callbacks : &m_ownCallbacks)
{}

int RenderPump::process(float *planar, std::uint32_t frames) noexcept
{
    if (m_lost.load(std::memory_order_acquire) || m_silenced.load(std::memory_order_acquire)) return kAbort;
    float *left = planar;
    float *right = planar + frames;
    // Once faded out, the engine is not asked for sound nobody will hear.
    if (m_render != nullptr && m_fadePosition < kFadeFrames)
        m_render(m_context, left, right, frames);
    else
        std::fill(planar, planar + 2 * std::size_t(frames), 0.0f);
    if (m_fadeRequested.load(std::memory_order_acquire)) fade(left, right, frames);
    m_callbacks->fetch_add(1, std::memory_order_relaxed);
    return kContinue;
}

void RenderPump::fade(float *left, float *right, std::uint32_t frames) noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float gain = 1.0f - float(m_fadePosition) / float(kFadeFrames);
        left[i] *= gain;
        right[i] *= gain;
        if (m_fadePosition < kFadeFrames) ++m_fadePosition;
    }
    if (m_fadePosition >= kFadeFrames) m_fadedOut.store(true, std::memory_order_release);
}

int RenderPump::streamCallback(void *output, void * /*input*/, unsigned int frames, double /*streamTime*/,
                               unsigned int /*status*/, void *pump) noexcept
{
    auto *self = static_cast<RenderPump *>(pump);
    if (t_pump != self) {
        // Once per stream thread: named so that a profile tells the sound apart.
        pthread_setname_np(pthread_self(), "ql-audio");
        t_pump = self;
    }
    return self->process(static_cast<float *>(output), frames);
}

void RenderPump::errorCallback(int type, const std::string &text) noexcept
{
    // Errors raised on the owner's thread (open, start, close) are handled there; only
    // the stream thread's errors reach a pump.
    if (t_pump == nullptr) return;
    if (type == RtAudioError::WARNING && isRecoverable(text)) return;
    t_pump->markLost();
}

}  // namespace quietlume
