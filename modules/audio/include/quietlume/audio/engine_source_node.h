#pragma once

#include "quietlume/audio/audio_output.h"
#include "quietlume/quietlume_core.h"

#include <cstdint>
#include <memory>

namespace quietlume {

struct EngineHandle;

// The engine's output node: an output stream whose audio-thread callback reads the
// engine's ring. It holds the engine handle, so the handle outlives the stream: the
// stream stops (in the output's destructor) before the handle can be destroyed.
class EngineSourceNode {
public:
    EngineSourceNode(std::shared_ptr<const EngineHandle> handle, AudioOutput::Options options);

    AudioOutput &output() { return m_output; }
    const AudioOutput &output() const { return m_output; }

    // The callback: one ql_read_audio into the two planar buffers, which the engine
    // fills with what its ring holds and zeros for the rest (all zeros while no model
    // is loaded). No lock, no allocation, no wait.
    static void render(void *handle, float *left, float *right, std::uint32_t frames) noexcept;

private:
    // Declared first so it is released last.
    std::shared_ptr<const EngineHandle> m_handle;
    AudioOutput m_output;
};

}  // namespace quietlume
