/*
 * Adapts the engine's source node to the SoundOutput interface. Start and stop go straight to the
 * node's AudioOutput, whose control thread does the work, so a caller learns the result by polling
 * readiness() or through the status handler. The six stream states are folded into three readiness
 * values.
 */
#include "quietlume/appmodel/sound_output.h"

#include "quietlume/audio/engine_source_node.h"
#include "quietlume/audio/quietlume_audio_engine.h"

namespace quietlume {

namespace {

class EngineOutput final : public SoundOutput {
public:
    EngineOutput(QuietlumeAudioEngine &engine, AudioOutput::Options options)
        : m_node(engine.makeSourceNode(std::move(options)))
    {}

    void start() override { m_node->output().start(); }
    void stop() override { m_node->output().stop(); }

    Readiness readiness() const override
    {
        switch (m_node->output().state()) {
            case AudioOutput::State::Stopped:
            // Stopped also reads as starting, because start() returns before the control thread
            // has changed the state.
            case AudioOutput::State::Starting: return Readiness::starting;
            case AudioOutput::State::Unavailable: return Readiness::failed;
            case AudioOutput::State::Playing:
            // Lost and Stalled can only follow a stream that was opened, so they do not count as a
            // failed start.
            case AudioOutput::State::Lost:
            case AudioOutput::State::Stalled: return Readiness::playing;
        }
        return Readiness::starting;
    }

    QString statusLine() const override { return m_node->output().status(); }

    void onStatusLineChanged(std::function<void()> handler) override
    {
        // Dropping the earlier connection keeps one handler at most; on the first call the
        // connection is empty and this does nothing.
        QObject::disconnect(m_connection);
        m_connection = QObject::connect(&m_node->output(), &AudioOutput::statusChanged,
                                        [handler = std::move(handler)] { handler(); });
    }

private:
    std::unique_ptr<EngineSourceNode> m_node;
    QMetaObject::Connection m_connection;
};

}  // namespace

std::unique_ptr<SoundOutput> makeEngineOutput(QuietlumeAudioEngine &engine, AudioOutput::Options options)
{
    return std::make_unique<EngineOutput>(engine, std::move(options));
}

}  // namespace quietlume
