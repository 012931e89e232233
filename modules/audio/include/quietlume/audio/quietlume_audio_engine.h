#pragma once

#include "quietlume/audio/audio_output.h"
#include "quietlume/audio/blend_ramp.h"
#include "quietlume/audio/engine_tier.h"
#include "quietlume/audio/task_clock.h"

#include "quietlume/quietlume_core.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quietlume {

class EngineSourceNode;

// The engine handle made by ql_create; passed as the first argument of every engine call.
struct EngineHandle {
    ql_handle raw = nullptr;
};

// The last seconds of what the engine played, oldest sample first.
struct CapturedClip {
    std::vector<float> left;
    std::vector<float> right;
};

// The application's only door to the generation engine. It owns the engine handle,
// finds the installed weights, loads a model off the main thread, starts and stops
// generation, keeps a rolling capture of the output, steers the engine through prompts
// and a six-slot blend that glides in 40 ms steps, and makes the output node that pulls
// the engine's frames on the audio thread.
//
// Lives on the main thread; its properties notify only when their value changes. Its
// long-running work is coroutines on the main thread, each with a cancellation flag
// that it tests after every wait. Those tasks and the work sent off the main thread
// share the engine handle, which is destroyed when the last of them lets it go; the
// object's destruction stops and unloads the engine at once.
class QuietlumeAudioEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(quint64 droppedFrames READ droppedFrames NOTIFY droppedFramesChanged)
    Q_PROPERTY(bool audioPromptActive READ audioPromptActive NOTIFY audioPromptActiveChanged)
    Q_PROPERTY(qint64 seedRotation READ seedRotation NOTIFY seedRotationChanged)
    Q_PROPERTY(qint64 takeCount READ takeCount NOTIFY takeCountChanged)

public:
    static constexpr int engineSlotCount = kEngineSlotCount;
    static constexpr float defaultAudioPromptWeight = 0.25f;
    // Samples per channel the engine keeps queued: 2.048 s at 48 kHz.
    static constexpr std::uint64_t kRingFillTarget = 98304;

    explicit QuietlumeAudioEngine(QObject *parent = nullptr);
    // For tests: every sleep and deadline of the object's tasks goes through `clock`.
    explicit QuietlumeAudioEngine(std::shared_ptr<TaskClock> clock, QObject *parent = nullptr);
    ~QuietlumeAudioEngine() override;

    // ---- Weights location ----
    // $XDG_DATA_HOME/Quietlume/magenta-rt-v2 (where the download installs) unless
    // only the developer folder ~/Documents/Magenta/magenta-rt-v2 holds "resources";
    // read afresh on every call.
    static QString weightsRoot();
    // <root>/models/<stem>/<stem>.mlxfn
    static QString weightsPath(EngineTier tier);
    static QString weightsPath(const QString &root, EngineTier tier);
    static bool weightsExist(EngineTier tier);

    // ---- Lifecycle ----
    // Loads the model of `tier` off the main thread. Never run two at once, and do not
    // unload while one runs.
    QCoro::Task<std::optional<EngineError>> load(EngineTier tier);
    [[nodiscard]] std::optional<EngineError> start();
    void stop();
    void unload();
    // The last `seconds` of output captured since the capture last restarted (it
    // restarts every 240 s while music plays); nothing when there is none.
    std::optional<CapturedClip> captureTrailingClip(double seconds) const;

    bool isLoaded() const { return m_isLoaded; }
    bool isRunning() const { return m_isRunning; }
    EngineHandle handle() const { return *m_handle; }

    // ---- Conditioning ----
    // New anchors go to the engine's prompt encoders, then the blend ramps to `weights`
    // over `crossfadeSeconds`; the same anchors as last time only ramp. At most six
    // anchors are used; `weights` has one weight per anchor.
    void setConditioning(std::vector<float> weights, QStringList anchors, double crossfadeSeconds);
    // The kept sound's audio prompt (48 kHz mono) for the slot after the texts; it reaches
    // the engine with the next new anchors, its weight with the next ramp.
    void setAudioPrompt(std::optional<std::vector<float>> samples, float weight);
    // True once the prompt encoders are ready; false when they failed or the time ran out.
    QCoro::Task<bool> waitUntilPromptsReady(double timeoutSeconds);
    // Loads the prompt encoders ahead of use (off the main thread) when a model is loaded.
    void prewarmEncoders();
    bool audioPromptActive() const { return m_audioPromptActive; }

    static BlendVector engineBlendVector(std::span<const float> text, std::optional<int> audioSlot, float audioWeight)
    {
        return quietlume::engineBlendVector(text, audioSlot, audioWeight);
    }

    // ---- Output, metrics and sampling ----
    // A new output stream whose audio-thread callback pulls the engine's frames through
    // ql_read_audio (no lock, no allocation). It keeps the engine handle alive, and
    // delivers silence while no model is loaded. Make one and keep it.
    std::unique_ptr<EngineSourceNode> makeSourceNode(AudioOutput::Options options = {}) const;

    quint64 droppedFrames() const { return m_droppedFrames; }
    void refreshMetrics();
    std::int64_t ringBufferSize() const;
    float frameMs() const;
    std::int64_t bufferAvailable() const;
    // The loudest sample over `seconds`, read from the engine's ring in 100 ms pieces.
    // Only while no output node pulls from the engine.
    QCoro::Task<float> pullPeak(double seconds);

    void setTemperature(float temperature);
    void setTopK(std::int64_t topK);
    void setCfgMusicCoca(float weight);
    void setSeedRotation(std::int64_t rotation);
    // A fresh take with the next seed rotation; the new rotation.
    std::int64_t reseed();
    // A fresh take with the same rotation.
    void applyCurrentSeed();
    qint64 seedRotation() const { return m_seedRotation; }
    qint64 takeCount() const { return m_takeCount; }

signals:
    void isLoadedChanged(bool isLoaded);
    void isRunningChanged(bool isRunning);
    void droppedFramesChanged(quint64 droppedFrames);
    void audioPromptActiveChanged(bool audioPromptActive);
    void seedRotationChanged(qint64 seedRotation);
    void takeCountChanged(qint64 takeCount);

private:
    struct TaskFlag;
    struct Conditioning;
    using Handle = std::shared_ptr<const EngineHandle>;
    using Self = QPointer<QuietlumeAudioEngine>;

    void setIsLoaded(bool value);
    void setIsRunning(bool value);
    void setAudioPromptActive(bool value);
    void setSeedRotationValue(qint64 value);
    void setTakeCount(qint64 value);
    void incrementTakeCount();

    void startRollingCapture();
    void armEncoderRelease();
    void cancelConditioning();

    static QCoro::Task<> rollingCapture(Handle handle, std::shared_ptr<TaskClock> clock,
                                        std::shared_ptr<TaskFlag> flag);
    static QCoro::Task<> releaseEncodersLater(Handle handle, std::shared_ptr<TaskClock> clock,
                                              std::shared_ptr<TaskFlag> flag);
    static QCoro::Task<> changePrompts(Self self, Handle handle, std::shared_ptr<TaskClock> clock,
                                       std::shared_ptr<Conditioning> task, QStringList anchors,
                                       std::vector<float> startWeights);
    static QCoro::Task<> reconcileAudioSlot(Self self, Handle handle, std::shared_ptr<TaskClock> clock,
                                            std::shared_ptr<Conditioning> task, int anchorCount);
    static QCoro::Task<> ramp(Self self, Handle handle, std::shared_ptr<TaskClock> clock,
                              std::shared_ptr<Conditioning> task);

    const std::shared_ptr<TaskClock> m_clock;
    const Handle m_handle;

    bool m_isLoaded = false;
    bool m_isRunning = false;
    quint64 m_droppedFrames = 0;
    QStringList m_currentAnchors;
    std::vector<float> m_currentWeights;
    std::shared_ptr<Conditioning> m_rampTask;
    std::optional<std::vector<float>> m_audioPromptSamples;
    float m_audioPromptWeight = defaultAudioPromptWeight;
    bool m_audioPromptActive = false;
    std::shared_ptr<TaskFlag> m_captureTask;
    std::shared_ptr<TaskFlag> m_encoderReleaseTask;
    qint64 m_seedRotation = 0;
    qint64 m_takeCount = 0;
    int m_loadsInFlight = 0;
};

}  // namespace quietlume
