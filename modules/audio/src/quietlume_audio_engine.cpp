#include "quietlume/audio/quietlume_audio_engine.h"

#include "background_call.h"
#include "engine_tasks.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

namespace quietlume {

namespace {

using namespace std::chrono_literals;

constexpr double kSampleRate = 48000.0;
constexpr auto kCaptureRestartInterval = 240s;

std::shared_ptr<const EngineHandle> makeHandle()
{
    return std::shared_ptr<const EngineHandle>(new EngineHandle{ql_create()}, [](const EngineHandle *handle) {
        ql_destroy(handle->raw);
        delete handle;
    });
}

}  // namespace

QuietlumeAudioEngine::QuietlumeAudioEngine(QObject *parent)
    : QuietlumeAudioEngine(std::make_shared<SteadyTaskClock>(), parent)
{}

QuietlumeAudioEngine::QuietlumeAudioEngine(std::shared_ptr<TaskClock> clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_handle(makeHandle())
{}

QuietlumeAudioEngine::~QuietlumeAudioEngine()
{
    // The tasks hold the handle, not the object; told to end, they let it go at their
    // next wake-up (a capture restart may be minutes away), and the last holder
    // destroys it. The engine itself stops now, so no generation thread outlives its
    // owner (nor runs into the program's exit); a load still running on its thread
    // owns the control calls until it ends, and the handle's destruction stops it.
    cancelConditioning();
    for (const auto &task : {m_captureTask, m_encoderReleaseTask}) {
        if (task) task->cancelled = true;
    }
    if (m_loadsInFlight == 0) {
        ql_stop_recording(m_handle->raw);
        ql_stop(m_handle->raw);
        ql_unload(m_handle->raw);
    }
}

// ---- Lifecycle --------------------------------------------------------------------

QCoro::Task<std::optional<EngineError>> QuietlumeAudioEngine::load(EngineTier tier)
{
    const QString root = weightsRoot();
    const QString modelPath = weightsPath(root, tier);
    if (!QFileInfo::exists(modelPath)) co_return EngineError::weightsNotDownloaded(tier, modelPath);

    const Self self(this);
    // Named rather than temporaries of the co_await expression, whose lifetime across
    // the suspension GCC 12 gets wrong.
    std::function<bool()> work = [handle = m_handle, resources = (root + QStringLiteral("/resources")).toUtf8(),
                                  model = modelPath.toUtf8()] {
        return ql_load(handle->raw, resources.constData(), model.constData());
    };
    ++m_loadsInFlight;
    QCoro::Task<bool> loading = runDetached(WorkPriority::userInitiated, std::move(work));
    const bool loaded = co_await loading;
    if (self) --m_loadsInFlight;
    if (!loaded) co_return EngineError::loadFailed();
    if (self) setIsLoaded(true);
    co_return std::nullopt;
}

std::optional<EngineError> QuietlumeAudioEngine::start()
{
    if (!m_isLoaded) return EngineError::notLoaded();
    ql_set_buffer_size(m_handle->raw, kRingFillTarget);
    ql_start(m_handle->raw);
    startRollingCapture();
    setTakeCount(0);
    setIsRunning(true);
    return std::nullopt;
}

void QuietlumeAudioEngine::stop()
{
    cancelConditioning();
    if (m_captureTask) m_captureTask->cancelled = true;
    m_captureTask.reset();
    ql_stop_recording(m_handle->raw);
    ql_stop(m_handle->raw);
    setIsRunning(false);
}

void QuietlumeAudioEngine::unload()
{
    cancelConditioning();
    for (const auto &task : {m_captureTask, m_encoderReleaseTask}) {
        if (task) task->cancelled = true;
    }
    m_captureTask.reset();
    ql_stop_recording(m_handle->raw);
    ql_stop(m_handle->raw);
    ql_unload(m_handle->raw);
    // With no anchors remembered, the next conditioning sends its prompts to the
    // reloaded engine even when they are the texts it had before.
    m_currentAnchors.clear();
    m_currentWeights.clear();
    setAudioPromptActive(false);
    setIsLoaded(false);
    setIsRunning(false);
}

// ---- Rolling capture --------------------------------------------------------------

void QuietlumeAudioEngine::startRollingCapture()
{
    if (m_captureTask) m_captureTask->cancelled = true;
    ql_start_recording(m_handle->raw);
    m_captureTask = std::make_shared<TaskFlag>();
    rollingCapture(m_handle, m_clock, m_captureTask);
}

QCoro::Task<> QuietlumeAudioEngine::rollingCapture(Handle handle, std::shared_ptr<TaskClock> clock,
                                                   std::shared_ptr<TaskFlag> flag)
{
    // Restarting from zero keeps the capture within its 300 s buffers and leaves at most
    // the last 240 s to cut a clip from.
    while (!flag->cancelled) {
        co_await clock->sleep(kCaptureRestartInterval);
        if (flag->cancelled) co_return;
        ql_start_recording(handle->raw);
    }
}

std::optional<CapturedClip> QuietlumeAudioEngine::captureTrailingClip(double seconds) const
{
    const std::uint64_t recorded = ql_recorded_samples(m_handle->raw);
    if (recorded == 0) return std::nullopt;
    const double wanted = std::trunc(seconds * kSampleRate);
    // NaN fails the comparison; anything longer than the capture is the whole capture.
    if (!(wanted >= 1.0)) return std::nullopt;
    const std::uint64_t count = wanted >= double(recorded) ? recorded : std::uint64_t(wanted);
    CapturedClip clip{std::vector<float>(count), std::vector<float>(count)};
    if (!ql_get_recorded_audio(m_handle->raw, clip.left.data(), clip.right.data(), recorded - count, count))
        return std::nullopt;
    return clip;
}

// ---- Observable properties --------------------------------------------------------

void QuietlumeAudioEngine::setIsLoaded(bool value)
{
    if (m_isLoaded == value) return;
    m_isLoaded = value;
    emit isLoadedChanged(value);
}

void QuietlumeAudioEngine::setIsRunning(bool value)
{
    if (m_isRunning == value) return;
    m_isRunning = value;
    emit isRunningChanged(value);
}

void QuietlumeAudioEngine::setAudioPromptActive(bool value)
{
    if (m_audioPromptActive == value) return;
    m_audioPromptActive = value;
    emit audioPromptActiveChanged(value);
}

void QuietlumeAudioEngine::setSeedRotationValue(qint64 value)
{
    if (m_seedRotation == value) return;
    m_seedRotation = value;
    emit seedRotationChanged(value);
}

void QuietlumeAudioEngine::setTakeCount(qint64 value)
{
    if (m_takeCount == value) return;
    m_takeCount = value;
    emit takeCountChanged(value);
}

void QuietlumeAudioEngine::incrementTakeCount()
{
    // Every fresh take is news, even to an observer that saw this count before.
    ++m_takeCount;
    emit takeCountChanged(m_takeCount);
}

}  // namespace quietlume
