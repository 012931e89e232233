#include "quietlume/audio/engine_source_node.h"

#include "quietlume/audio/quietlume_audio_engine.h"

#include <utility>

namespace quietlume {

EngineSourceNode::EngineSourceNode(std::shared_ptr<const EngineHandle> handle, AudioOutput::Options options)
    : m_handle(std::move(handle)), m_output(&EngineSourceNode::render, m_handle->raw, std::move(options))
{}

void EngineSourceNode::render(void *handle, float *left, float *right, std::uint32_t frames) noexcept
{
    // A missing buffer is left as it is; the engine is not asked.
    if (left == nullptr || right == nullptr) return;
    (void)ql_read_audio(static_cast<ql_handle>(handle), left, right, frames);
}

}  // namespace quietlume
