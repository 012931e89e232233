#include "quietlume/audio/quietlume_audio_engine.h"

#include "background_call.h"
#include "engine_tasks.h"

#include <QByteArray>

#include <chrono>
#include <utility>

namespace quietlume {

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kStatusWorking = 1;
constexpr std::int32_t kStatusReady = 2;
constexpr std::int32_t kStatusFailed = 3;

constexpr auto kStatusPollInterval = 25ms;
constexpr auto kRampStepInterval = 40ms;
constexpr int kAudioPromptPolls = 400;  // about 10 s
constexpr auto kEncoderReleaseDelay = 45s;
constexpr auto kEncoderReleaseRetryInterval = 5s;
constexpr int kEncoderReleaseTries = 12;
// Longer waits than this are as good as forever, and keep the deadline from overflowing.
constexpr double kLongestWaitSeconds = 365.0 * 24 * 3600;

}  // namespace

void QuietlumeAudioEngine::cancelConditioning()
{
    if (m_rampTask) m_rampTask->cancelled = true;
}

void QuietlumeAudioEngine::setConditioning(std::vector<float> weights, QStringList anchors, double crossfadeSeconds)
{
    // The slots have room for six texts (and no audio slot then); more are dropped.
    if (anchors.size() > engineSlotCount) {
        anchors = anchors.mid(0, engineSlotCount);
        if (weights.size() > std::size_t(engineSlotCount)) weights.resize(std::size_t(engineSlotCount));
    }

    if (anchors == m_currentAnchors) {
        if (m_rampTask && !m_rampTask->cancelled && m_rampTask->stage == Conditioning::Stage::changingPrompts) {
            // The prompt change for these very anchors is still under way: cancelling it
            // would skip its audio-slot reconciliation and its encoder release. It ramps
            // to the newest weights instead.
            m_rampTask->target = std::move(weights);
            m_rampTask->crossfadeSeconds = crossfadeSeconds;
            return;
        }
        cancelConditioning();
        m_rampTask = std::make_shared<Conditioning>(
            Conditioning{false, Conditioning::Stage::ramping, std::move(weights), crossfadeSeconds});
        ramp(Self(this), m_handle, m_clock, m_rampTask);
        return;
    }

    cancelConditioning();
    m_currentAnchors = anchors;
    std::vector<float> startWeights = m_currentWeights.size() == weights.size() ? m_currentWeights : weights;
    m_currentWeights = startWeights;
    m_rampTask = std::make_shared<Conditioning>(
        Conditioning{false, Conditioning::Stage::changingPrompts, std::move(weights), crossfadeSeconds});
    changePrompts(Self(this), m_handle, m_clock, m_rampTask, std::move(anchors), std::move(startWeights));
}

QCoro::Task<> QuietlumeAudioEngine::changePrompts(Self self, Handle handle, std::shared_ptr<TaskClock> clock,
                                                  std::shared_ptr<Conditioning> task, QStringList anchors,
                                                  std::vector<float> startWeights)
{
    // The engine glides from the weights it plays now; it reads one weight per text.
    startWeights.resize(std::size_t(anchors.size()), 0.0f);
    std::vector<QByteArray> utf8;
    std::vector<const char *> texts;
    utf8.reserve(std::size_t(anchors.size()));
    for (const QString &anchor : anchors) texts.push_back(utf8.emplace_back(anchor.toUtf8()).constData());

    // The engine kept its old texts when this ends early: unless a newer conditioning
    // took over, forget the new ones, so that the next conditioning sends them again
    // instead of only ramping weights over texts the engine never got.
    const auto forgetAnchors = [&] {
        task->stage = Conditioning::Stage::finished;
        QuietlumeAudioEngine *object = self.data();
        if (object != nullptr && object->m_rampTask == task && !task->cancelled && object->m_currentAnchors == anchors)
            object->m_currentAnchors.clear();
    };

    if (ql_set_prompts(handle->raw, texts.data(), startWeights.data(), std::int32_t(texts.size())) == 0) {
        forgetAnchors();
        co_return;
    }
    while (ql_prompt_status(handle->raw) == kStatusWorking) {
        if (task->cancelled) co_return;
        co_await clock->sleep(kStatusPollInterval);
        if (task->cancelled) co_return;
    }
    if (ql_prompt_status(handle->raw) != kStatusReady) {
        forgetAnchors();
        co_return;
    }

    co_await reconcileAudioSlot(self, handle, clock, task, int(anchors.size()));
    QuietlumeAudioEngine *object = self.data();
    if (object == nullptr) co_return;
    // Also after a cancelled reconciliation: the encoders did work and are freed later.
    object->armEncoderRelease();
    co_await ramp(self, handle, clock, task);
}

QCoro::Task<> QuietlumeAudioEngine::reconcileAudioSlot(Self self, Handle handle, std::shared_ptr<TaskClock> clock,
                                                       std::shared_ptr<Conditioning> task, int anchorCount)
{
    QuietlumeAudioEngine *object = self.data();
    if (object == nullptr) co_return;
    for (int slot = anchorCount + 1; slot < engineSlotCount; ++slot)
        ql_clear_prompt_slot(handle->raw, std::uint32_t(slot));
    if (anchorCount >= engineSlotCount) {
        object->setAudioPromptActive(false);
        co_return;
    }
    const std::optional<std::vector<float>> &samples = object->m_audioPromptSamples;
    if (!samples || samples->empty()) {
        ql_clear_prompt_slot(handle->raw, std::uint32_t(anchorCount));
        object->setAudioPromptActive(false);
        co_return;
    }
    // A refusal is not looked at: the wait below then follows the engine's overall status.
    (void)ql_set_audio_prompt_samples(handle->raw, std::uint32_t(anchorCount), "preset", samples->data(),
                                      samples->size());
    for (int poll = 0; poll < kAudioPromptPolls; ++poll) {
        if (task->cancelled) co_return;
        if (ql_prompt_status(handle->raw) == kStatusReady) break;
        co_await clock->sleep(kStatusPollInterval);
    }
    object = self.data();
    if (object == nullptr || task->cancelled) co_return;
    object->setAudioPromptActive(ql_prompt_status(handle->raw) == kStatusReady);
}

QCoro::Task<> QuietlumeAudioEngine::ramp(Self self, Handle handle, std::shared_ptr<TaskClock> clock,
                                         std::shared_ptr<Conditioning> task)
{
    const QuietlumeAudioEngine *object = self.data();
    if (object == nullptr || task->cancelled) co_return;
    task->stage = Conditioning::Stage::ramping;
    const std::vector<float> target = task->target;
    const std::vector<float> start =
        object->m_currentWeights.size() == target.size() ? object->m_currentWeights : target;
    const int steps = rampStepCount(task->crossfadeSeconds);
    // Read once: a change of the audio prompt takes effect with the next ramp.
    const int anchorCount = int(object->m_currentAnchors.size());
    const std::optional<int> audioSlot = anchorCount < engineSlotCount ? std::optional(anchorCount) : std::nullopt;
    const float audioWeight = object->m_audioPromptActive ? object->m_audioPromptWeight : 0.0f;

    for (int step = 1; step <= steps; ++step) {
        QuietlumeAudioEngine *current = self.data();
        if (current == nullptr || task->cancelled) co_return;
        std::vector<float> weights = rampWeights(start, target, step, steps);
        const BlendVector vector = engineBlendVector(weights, audioSlot, audioWeight);
        current->m_currentWeights = std::move(weights);
        ql_set_blend_weights(handle->raw, vector.data(), std::int32_t(vector.size()));
        if (step < steps) co_await clock->sleep(kRampStepInterval);
    }
    task->stage = Conditioning::Stage::finished;
}

void QuietlumeAudioEngine::setAudioPrompt(std::optional<std::vector<float>> samples, float weight)
{
    m_audioPromptSamples = std::move(samples);
    m_audioPromptWeight = weight;
    if (!m_audioPromptSamples) setAudioPromptActive(false);
}

QCoro::Task<bool> QuietlumeAudioEngine::waitUntilPromptsReady(double timeoutSeconds)
{
    // Only locals after the first wait: the caller may let the object go meanwhile.
    const Handle handle = m_handle;
    const std::shared_ptr<TaskClock> clock = m_clock;
    const double seconds = timeoutSeconds > 0.0 ? std::min(timeoutSeconds, kLongestWaitSeconds) : 0.0;
    const auto deadline =
        clock->now() + std::chrono::duration_cast<TaskClock::Duration>(std::chrono::duration<double>(seconds));
    while (clock->now() < deadline) {
        const std::int32_t status = ql_prompt_status(handle->raw);
        if (status == kStatusReady) co_return true;
        if (status == kStatusFailed) co_return false;
        co_await clock->sleep(kStatusPollInterval);
    }
    co_return false;
}

void QuietlumeAudioEngine::prewarmEncoders()
{
    if (!m_isLoaded) return;
    // Not awaited; the release armed below frees the encoders again if nobody uses them.
    runDetached(WorkPriority::utility, [handle = m_handle] { return ql_prewarm_encoders(handle->raw); });
    armEncoderRelease();
}

void QuietlumeAudioEngine::armEncoderRelease()
{
    if (m_encoderReleaseTask) m_encoderReleaseTask->cancelled = true;
    m_encoderReleaseTask = std::make_shared<TaskFlag>();
    releaseEncodersLater(m_handle, m_clock, m_encoderReleaseTask);
}

QCoro::Task<> QuietlumeAudioEngine::releaseEncodersLater(Handle handle, std::shared_ptr<TaskClock> clock,
                                                         std::shared_ptr<TaskFlag> flag)
{
    co_await clock->sleep(kEncoderReleaseDelay);
    // The engine refuses while its prompt worker is busy; it is asked again a little later.
    for (int attempt = 0; attempt < kEncoderReleaseTries; ++attempt) {
        if (flag->cancelled) co_return;
        // Named, not a temporary of the co_await expression (see load()).
        QCoro::Task<bool> releasing =
            runDetached(WorkPriority::utility, [handle] { return ql_release_encoders(handle->raw); });
        const bool released = co_await releasing;
        if (released) co_return;
        co_await clock->sleep(kEncoderReleaseRetryInterval);
    }
}

}  // namespace quietlume
