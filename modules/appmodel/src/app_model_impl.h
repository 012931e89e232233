#pragma once

#include "quietlume/appmodel/app_model.h"

#include "quietlume/audio/quietlume_audio_engine.h"
#include "quietlume/controller/controller_snapshot.h"
#include "quietlume/controller/reactive_controller.h"
#include "quietlume/presets/preset_store.h"
#include "quietlume/sensing/activity_signal_stream.h"
#include "quietlume/sensing/clock_reading.h"
#include "quietlume/session/break_scold.h"
#include "quietlume/session/session_journal.h"
#include "quietlume/session/tier_selector.h"

#include <QLoggingCategory>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

namespace quietlume {

Q_DECLARE_LOGGING_CATEGORY(lcAppModel)

// The cancellation flag of one of the model's main-thread tasks; the task tests it
// after every wait. Only the main thread touches it.
struct TaskFlag {
    bool cancelled = false;
};

inline std::shared_ptr<TaskFlag> newFlag() { return std::make_shared<TaskFlag>(); }
inline void cancel(std::shared_ptr<TaskFlag> &flag)
{
    if (flag) flag->cancelled = true;
    flag.reset();
}

// What views derive from the session and the deadline, kept to notify on change only.
struct DerivedSessionState {
    bool active = false;
    SessionPhaseKind kind = SessionPhaseKind::idle;
    bool paused = false;
    bool canExtend = false;
    std::optional<RestLock> restLock;
};

struct AppModel::Impl {
    explicit Impl(Services s);

    Services services;
    // Declared before the output, so the output (which pulls from the engine on the
    // audio thread) is destroyed first.
    std::unique_ptr<QuietlumeAudioEngine> engine;
    std::shared_ptr<ReactiveController> controller;
    Tier0Sensor sensor;
    std::unique_ptr<SoundOutput> output;
    PresetStore presetStore;
    SessionJournal journal;
    TierSelector tierSelector;
    IdleUnloadPolicy idleUnload;
    BreakScold breakScold;

    // Tasks.
    std::shared_ptr<TaskFlag> clockTick;
    std::shared_ptr<TaskFlag> reactiveLoop;
    std::shared_ptr<TaskFlag> sensingTask;
    std::shared_ptr<ActivitySignalStream> sensingStream;
    std::shared_ptr<TaskFlag> tierProbeTask;
    std::shared_ptr<TaskFlag> idleUnloadTask;
    std::shared_ptr<TaskFlag> unloadTask;

    // Tier and loading.
    std::optional<QString> pendingLoadNarration;
    QString lastOutputLine;
    bool hasLoadedModelOnce = false;

    // Anchors: every applyAnchors call takes a number; only the latest settles.
    quint64 anchorGeneration = 0;
    // The clip in the engine's audio slot, kept so a refused encoding can put it back.
    std::optional<std::vector<float>> audioPrompt;

    // Kept sounds the store could not write, with their clips; shown in the list and
    // written again at the next change to the kept sounds.
    struct UnsavedPreset {
        Preset preset;
        QByteArray clip;
    };
    std::vector<UnsavedPreset> unsavedPresets;
    // Summaries the journal could not take yet, oldest first; appended again before
    // the next one and counted in today's totals meanwhile.
    std::vector<SessionSummary> unjournaled;

    // Journal totals for journalDay.
    int journalPomodoros = 0;
    int journalSessions = 0;
    double journalFocusSeconds = 0;
    int journalTasksDone = 0;
    std::optional<QDateTime> journalDay;

    std::optional<QDateTime> firedDeadline;
    DerivedSessionState derived;
    bool shutDown = false;

    QDateTime wallNow() const { return services.wallClock->now(); }
    double unixNow() const { return services.wallClock->unixSeconds(); }
    double steadySeconds() const
    {
        return std::chrono::duration<double>(services.steadyClock->now().time_since_epoch()).count();
    }
    ClockReading reading() const { return {unixNow(), steadySeconds()}; }
};

EngineTier toEngineTier(ModelTier tier);

}  // namespace quietlume
