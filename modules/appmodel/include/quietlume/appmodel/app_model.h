#pragma once

#include "quietlume/appmodel/sound_output.h"
#include "quietlume/appmodel/system_observer.h"
#include "quietlume/appmodel/wall_clock.h"

#include "quietlume/audio/audio_output.h"
#include "quietlume/audio/task_clock.h"
#include "quietlume/controller/conditioning_command.h"
#include "quietlume/controller/control_state.h"
#include "quietlume/controller/stimulus.h"
#include "quietlume/presets/curated_themes.h"
#include "quietlume/presets/preset.h"
#include "quietlume/sensing/activity_signal.h"
#include "quietlume/sensing/tier0_sensor.h"
#include "quietlume/session/idle_unload_policy.h"
#include "quietlume/session/model_tier.h"
#include "quietlume/session/phase_signal.h"
#include "quietlume/session/rest_lock.h"
#include "quietlume/session/session_config.h"
#include "quietlume/session/session_ledger.h"
#include "quietlume/session/session_shape.h"
#include "quietlume/session/session_state_machine.h"
#include "quietlume/session/session_summary.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quietlume {

class QuietlumeAudioEngine;
class EngineSourceNode;
class ReactiveController;
class TierSelector;
class PresetStore;
class SessionJournal;
class ActivitySignalStream;
struct ControllerSnapshot;
struct TaskFlag;
struct DerivedSessionState;

// The one coordinator of the application. It owns the audio-engine object and its
// output, the reactive controller, the idle-time sensor, the focus session with its
// ledger and journal, the kept sounds, the tier selector and the idle-unload policy,
// and publishes the state that the panel, the crate, the studio, the menu and the
// tuning console read. Every action on the music and on sessions goes through it.
//
// Lives on the main thread. Every property notifies only when its value really
// changes. Long-lived work (the 1 s session clock, the 0.5 s reactive loop, the
// sensing task, the tier probe, the idle unload) runs as main-thread coroutines that
// the model owns and cancels; each checks its cancellation flag after every await.
//
// C++ callers use the typed getters and the awaitable operations; QML reads the
// properties (value types as QVariantMap / QVariantList) and calls the invokables,
// whose asynchronous ones ("...Async") start the operation and return at once.
class AppModel : public QObject {
    Q_OBJECT

    // ---- Status and playback ----
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(double slider READ slider WRITE setSlider NOTIFY sliderChanged)
    Q_PROPERTY(bool manualMode READ manualMode WRITE setManualMode NOTIFY manualModeChanged)
    Q_PROPERTY(bool nodeAttached READ nodeAttached NOTIFY nodeAttachedChanged)
    Q_PROPERTY(QString loadedTier READ loadedTierName NOTIFY loadedTierChanged)
    Q_PROPERTY(QString plannedTier READ plannedTierName NOTIFY plannedTierChanged)
    Q_PROPERTY(bool weightsReadyForPlannedTier READ weightsReadyForPlannedTier NOTIFY plannedTierChanged)
    Q_PROPERTY(
        QString enginePreference READ enginePreferenceName WRITE setEnginePreferenceName NOTIFY enginePreferenceChanged)
    // The audio-engine object, for the console's read-outs (droppedFrames, takeCount, seedRotation).
    Q_PROPERTY(QObject *engine READ engineObject CONSTANT)

    // ---- Controller read-outs (HUD) ----
    Q_PROPERTY(QVariantMap hudActivity READ hudActivityMap NOTIFY hudActivityChanged)
    Q_PROPERTY(QVariantMap hudPhase READ hudPhaseMap NOTIFY hudPhaseChanged)
    Q_PROPERTY(QVariantMap hudState READ hudStateMap NOTIFY hudStateChanged)
    Q_PROPERTY(QVariantMap hudLastCommand READ hudLastCommandMap NOTIFY hudLastCommandChanged)
    // Seconds, or undefined before the controller's first command.
    Q_PROPERTY(QVariant hudLastCommandAgo READ hudLastCommandAgoValue NOTIFY hudLastCommandAgoChanged)
    // Raw stimulus name -> bool; a missing entry counts as on.
    Q_PROPERTY(QVariantMap stimulusOn READ stimulusOnMap NOTIFY stimulusOnChanged)

    // ---- Sound ----
    Q_PROPERTY(QString currentIdentity READ currentIdentity NOTIFY currentIdentityChanged)
    Q_PROPERTY(QStringList anchors READ anchors NOTIFY anchorsChanged)
    Q_PROPERTY(QStringList anchorDrafts READ anchorDrafts WRITE setAnchorDrafts NOTIFY anchorDraftsChanged)
    Q_PROPERTY(double temperature READ temperature WRITE setTemperature NOTIFY temperatureChanged)
    Q_PROPERTY(double topK READ topK WRITE setTopK NOTIFY topKChanged)
    Q_PROPERTY(double cfgMusicCoca READ cfgMusicCoca WRITE setCfgMusicCoca NOTIFY cfgMusicCocaChanged)
    Q_PROPERTY(int seedRotation READ seedRotation NOTIFY seedRotationChanged)
    Q_PROPERTY(bool vinylReseedOn READ vinylReseedOn WRITE setVinylReseedOn NOTIFY vinylReseedOnChanged)
    Q_PROPERTY(double vinylTakeSeconds READ vinylTakeSeconds WRITE setVinylTakeSeconds NOTIFY vinylTakeSecondsChanged)
    Q_PROPERTY(QVariant lastReseedAt READ lastReseedAtValue NOTIFY lastReseedAtChanged)
    Q_PROPERTY(bool applyingAnchors READ applyingAnchors NOTIFY applyingAnchorsChanged)
    Q_PROPERTY(bool instrumentalLock READ instrumentalLock WRITE setInstrumentalLock NOTIFY instrumentalLockChanged)

    // ---- Kept sounds and themes ----
    // Each preset: {id, name, createdAt, anchors, temperature, topK, cfgMusicCoca,
    // seedRotation, instrumentalLock, hasClip}; each theme: {id, name, blurb, anchors}.
    Q_PROPERTY(QVariantList presets READ presetsList NOTIFY presetsChanged)
    Q_PROPERTY(QVariantList themes READ themesList CONSTANT)
    Q_PROPERTY(bool applyingPreset READ applyingPreset NOTIFY applyingPresetChanged)
    Q_PROPERTY(bool presetAudioActive READ presetAudioActive NOTIFY presetAudioActiveChanged)
    // {kind: "theme"|"preset", id}; empty when no selection is recorded.
    Q_PROPERTY(QVariantMap activeSelection READ activeSelectionMap NOTIFY activeSelectionChanged)

    // ---- Sessions ----
    Q_PROPERTY(bool sessionActive READ sessionActive NOTIFY sessionActiveChanged)
    // "idle", "focus", "break" or "finished".
    Q_PROPERTY(QString sessionPhaseKind READ sessionPhaseKindName NOTIFY sessionPhaseKindChanged)
    Q_PROPERTY(bool sessionPaused READ sessionPaused NOTIFY sessionPausedChanged)
    Q_PROPERTY(bool canExtendSession READ canExtendSession NOTIFY canExtendSessionChanged)
    // "" (none), "break" or "deadline".
    Q_PROPERTY(QString restLock READ restLockName NOTIFY restLockChanged)
    Q_PROPERTY(QString restLockEyebrow READ restLockEyebrow NOTIFY restLockChanged)
    Q_PROPERTY(QString restLockExplanation READ restLockExplanation NOTIFY restLockChanged)
    // {id, endedAt, focusSeconds, cyclesCompleted, peakEnergy, tasksDone, outcome,
    // identity, rating?, schemaVersion}; empty when none.
    Q_PROPERTY(QVariantMap pendingSummary READ pendingSummaryMap NOTIFY pendingSummaryChanged)
    Q_PROPERTY(bool hasPendingSummary READ hasPendingSummary NOTIFY pendingSummaryChanged)
    // {kind: "needle"|"prompt"|"preset"|"theme", choice (storage key) | text | id}; empty when none.
    Q_PROPERTY(QVariantMap pendingTaskEntry READ pendingTaskEntryMap NOTIFY pendingTaskEntryChanged)
    Q_PROPERTY(bool hasPendingTaskEntry READ hasPendingTaskEntry NOTIFY pendingTaskEntryChanged)
    Q_PROPERTY(int pomodorosToday READ pomodorosToday NOTIFY pomodorosTodayChanged)
    Q_PROPERTY(int sessionsToday READ sessionsToday NOTIFY sessionsTodayChanged)
    Q_PROPERTY(double focusSecondsToday READ focusSecondsToday NOTIFY focusSecondsTodayChanged)
    Q_PROPERTY(int tasksDoneToday READ tasksDoneToday NOTIFY tasksDoneTodayChanged)

    // ---- Deadline ----
    // Invalid QDateTime: no cutoff.
    Q_PROPERTY(QDateTime wallClockDeadline READ wallClockDeadlineValue WRITE setWallClockDeadlineValue NOTIFY
                   wallClockDeadlineChanged)
    Q_PROPERTY(double deadlineProximity READ deadlineProximity NOTIFY deadlineProximityChanged)
    Q_PROPERTY(bool deadlineFired READ deadlineFired NOTIFY deadlineFiredChanged)

public:
    // ---- Value types ----

    // Which sound produced the anchors in force.
    struct ActiveSelection {
        enum class Kind { theme, preset };
        Kind kind = Kind::theme;
        QString themeId;  // theme
        QUuid presetId;   // preset

        static ActiveSelection theme(QString id) { return {Kind::theme, std::move(id), {}}; }
        static ActiveSelection preset(QUuid id) { return {Kind::preset, {}, id}; }
        friend bool operator==(const ActiveSelection &, const ActiveSelection &) = default;
    };

    // A start held back until the user has entered a task for today. Unused payload
    // fields keep their defaults, so equality compares case and payload.
    struct ParkedStart {
        enum class Kind { needle, prompt, preset, theme };
        Kind kind = Kind::needle;
        SessionChoice choice = SessionChoice::endless();  // needle
        QString text;                                     // prompt text as typed, or theme id
        QUuid presetId;                                   // preset

        static ParkedStart needle(SessionChoice c) { return {Kind::needle, c, {}, {}}; }
        static ParkedStart prompt(QString t) { return {Kind::prompt, SessionChoice::endless(), std::move(t), {}}; }
        static ParkedStart preset(QUuid id) { return {Kind::preset, SessionChoice::endless(), {}, id}; }
        static ParkedStart theme(QString id) { return {Kind::theme, SessionChoice::endless(), std::move(id), {}}; }
        friend bool operator==(const ParkedStart &, const ParkedStart &) = default;
    };

    // What a tier load is asked to measure afterwards.
    enum class TierProbeKind { baseFill, smallFill };
    struct TierPlan {
        ModelTier tier = ModelTier::base;
        std::optional<TierProbeKind> probe;
        friend bool operator==(const TierPlan &, const TierPlan &) = default;
    };

    using StimulusMap = std::map<Stimulus, bool>;

    // Everything the model takes from the outside world. defaults() gives the real
    // ones; tests replace clocks, stores, settings and observers.
    struct Services {
        std::shared_ptr<TaskClock> steadyClock;        // sleeps and durations
        std::shared_ptr<WallClock> wallClock;          // dates
        QTimeZone zone = QTimeZone::systemTimeZone();  // today's counters
        std::shared_ptr<QSettings> settings;           // tier verdict and preference
        QProcessEnvironment environment;               // QUIETLUME_TIER, QL_QUIET_SECONDS
        std::uint64_t physicalMemory = 0;
        std::function<QString()> cpuBrandString;  // read only when no verdict is stored
        QString presetDirectory;
        QString journalPath;
        Tier0Sensor::SourceFactory idleSource;  // the sensor's idle-time reader
        AudioOutput::Options outputOptions;
        // The platform output; unset: the engine's source node with outputOptions.
        SoundOutputFactory makeOutput;
        // How long a start waits for the output to report playing or unavailable.
        double outputStartTimeoutSeconds = 5.0;
        std::unique_ptr<SystemObserver> sleepObserver;
        std::unique_ptr<SystemObserver> memoryPressureObserver;
        // Folder the tuning console's snapshot log goes to (docs/ of the source tree).
        QString tuningLogFolder;

        static Services defaults();
    };

    explicit AppModel(QObject *parent = nullptr);
    explicit AppModel(Services services, QObject *parent = nullptr);
    ~AppModel() override;

    // The quit path: ends a running session as ended early (journaled like any ended
    // session, under the same 60 s rule), cancels every loop and task, stops the output
    // and the engine. Safe to call twice; the model does nothing afterwards.
    void shutdown();

    // ---- Callbacks the shell stores (main thread, synchronous; unset ones are skipped) ----
    std::function<void()> onDeadlineReached;                     // once per cutoff
    std::function<void()> onBreakTyping;                         // typing through an unpaused break
    std::function<void(const SessionSummary &)> onSessionEnded;  // after pending + journal + counters
    std::function<int()> tasksDoneProvider;                      // read when the ledger closes; unset: 0

    // ---- Status and playback ----
    QString status() const { return m_status; }
    bool isRunning() const { return m_isRunning; }
    bool busy() const { return m_busy; }
    double slider() const { return m_slider; }
    void setSlider(double value);  // the console's energy control; see sliderMoved
    bool manualMode() const { return m_manualMode; }
    void setManualMode(bool on);
    bool nodeAttached() const { return m_nodeAttached; }
    ModelTier loadedTier() const { return m_loadedTier; }
    QString loadedTierName() const;

    // Stops playback while it plays; otherwise, under a rest lock, only says why; else
    // starts it (loading the planned tier's model on first use) and returns when the
    // start has finished or failed. Ignored while a start is in progress.
    QCoro::Task<> toggle();
    Q_INVOKABLE void toggleAsync();

    // The tier the next load would use as stored: the capability verdict, small when none.
    ModelTier plannedTier() const;
    QString plannedTierName() const;
    bool weightsReadyForPlannedTier() const;
    // The tier and probe for the next load (environment, verdict, preference, weights).
    TierPlan tierPlan() const;

    EnginePreference enginePreference() const { return m_enginePreference; }
    void setEnginePreference(EnginePreference preference);
    QString enginePreferenceName() const;
    void setEnginePreferenceName(const QString &raw);  // "auto" or "light"; others ignored

    QuietlumeAudioEngine &engine() const;
    QObject *engineObject() const;
    ReactiveController &controller() const;

    // Sends temperature, top-k, guidance and seed rotation to the engine (with the light
    // tier's voicing while the small model is loaded).
    Q_INVOKABLE void applyParams();
    // Anchors (with ", Instrumental" while the lock is on) and blend weights to the engine.
    void condition(std::vector<float> weights, const QStringList &anchors, double crossfadeSeconds);

    // ---- Loops and the console's hand controls ----
    const std::optional<ActivitySignal> &hudActivity() const { return m_hudActivity; }
    const std::optional<PhaseSignal> &hudPhase() const { return m_hudPhase; }
    const ControlState &hudState() const { return m_hudState; }
    const std::optional<ConditioningCommand> &hudLastCommand() const { return m_hudLastCommand; }
    std::optional<double> hudLastCommandAgo() const { return m_hudLastCommandAgo; }
    QVariantMap hudActivityMap() const;
    QVariantMap hudPhaseMap() const;
    QVariantMap hudStateMap() const;
    QVariantMap hudLastCommandMap() const;
    QVariant hudLastCommandAgoValue() const;

    // A fresh take when music plays, it is not winding down and no anchors or preset
    // are being applied; true when one was requested.
    bool triggerReseed(double now, const QString &reason, bool isWindingDown);
    // Energy by hand: re-conditions only in manual mode while music plays.
    Q_INVOKABLE void sliderMoved(double energy);
    Q_INVOKABLE void rerollSeed(int rotation);
    Q_INVOKABLE void resetParams();

    // ---- Sound ----
    QString currentIdentity() const { return m_currentIdentity; }
    QStringList anchors() const { return m_anchors; }
    QStringList anchorDrafts() const { return m_anchorDrafts; }
    void setAnchorDrafts(const QStringList &drafts);
    Q_INVOKABLE void setAnchorDraft(int index, const QString &text);
    double temperature() const { return m_temperature; }
    void setTemperature(double value);
    double topK() const { return m_topK; }
    void setTopK(double value);
    double cfgMusicCoca() const { return m_cfgMusicCoca; }
    void setCfgMusicCoca(double value);
    int seedRotation() const { return m_seedRotation; }
    bool vinylReseedOn() const { return m_vinylReseedOn; }
    void setVinylReseedOn(bool on);
    double vinylTakeSeconds() const { return m_vinylTakeSeconds; }
    void setVinylTakeSeconds(double seconds);
    std::optional<double> lastReseedAt() const { return m_lastReseedAt; }
    QVariant lastReseedAtValue() const;
    bool applyingAnchors() const { return m_applyingAnchors; }
    bool instrumentalLock() const { return m_instrumentalLock; }
    // Re-conditions with a 2 s crossfade while music plays.
    Q_INVOKABLE void setInstrumentalLock(bool on);

    // A typed prompt: three anchors (calm, groove, lively), the genre guard, a new
    // controller; starts the music when it is stopped.
    QCoro::Task<> applyPrompt(QString text);
    Q_INVOKABLE void applyPromptAsync(const QString &text);
    // Applies anchorDrafts; true when they were accepted.
    QCoro::Task<bool> applyAnchors(std::optional<ActiveSelection> selection);
    Q_INVOKABLE void applyAnchorsAsync();  // no selection, as the console does
    // Each text trimmed, empty ones dropped, order kept.
    static QStringList normalized(const QStringList &texts);
    // The three suffixes a typed prompt becomes.
    static QStringList promptAnchors(const QString &trimmedText);

    // ---- Kept sounds and themes ----
    const QList<Preset> &presets() const { return m_presets; }
    QVariantList presetsList() const;
    static QList<CuratedTheme> themes();
    QVariantList themesList() const;
    bool applyingPreset() const { return m_applyingPreset; }
    bool presetAudioActive() const { return m_presetAudioActive; }
    const std::optional<ActiveSelection> &activeSelection() const { return m_activeSelection; }
    QVariantMap activeSelectionMap() const;

    QCoro::Task<> apply(Preset preset);
    QCoro::Task<> apply(CuratedTheme theme);
    Q_INVOKABLE void applyPresetAsync(const QString &presetId);
    Q_INVOKABLE void applyThemeAsync(const QString &themeId);
    bool isActive(const CuratedTheme &theme) const;
    bool isActive(const Preset &preset) const;
    Q_INVOKABLE bool isThemeActive(const QString &themeId) const;
    Q_INVOKABLE bool isPresetActive(const QString &presetId) const;
    std::optional<Preset> presetWithId(const QUuid &id) const;
    static std::optional<CuratedTheme> themeWithId(const QString &id);
    // Keeps the sound in force (with the last 10 s as a clip while music plays).
    Q_INVOKABLE void saveCurrentAsPreset(const QString &name);
    void deletePreset(const Preset &preset);
    Q_INVOKABLE void deletePresetById(const QString &presetId);
    // The crate opened: prewarm the prompt encoders.
    Q_INVOKABLE void crateOpened();
    // Mono mix of two channels, as long as the shorter one.
    static std::vector<float> downmix(const std::vector<float> &left, const std::vector<float> &right);

    // ---- Stimuli ----
    const StimulusMap &stimulusOn() const { return m_stimulusOn; }
    bool isStimulusOn(Stimulus stimulus) const;  // a missing entry counts as on
    QVariantMap stimulusOnMap() const;
    void setStimulus(Stimulus stimulus, bool on);
    Q_INVOKABLE void setStimulusByName(const QString &raw, bool on);

    // ---- Sessions ----
    const SessionStateMachine &session() const { return m_session; }
    const SessionLedger &ledger() const { return m_ledger; }
    bool sessionActive() const;
    SessionPhaseKind sessionPhaseKind() const { return m_session.kind(); }
    QString sessionPhaseKindName() const;
    bool sessionPaused() const { return m_session.isPaused(); }
    bool canExtendSession() const;
    std::optional<RestLock> restLock() const;
    QString restLockName() const;
    QString restLockEyebrow() const;
    QString restLockExplanation() const;

    // A running session is closed as ended early first, so it leaves its summary.
    void startSession(const SessionConfig &config);
    void startOrResumeSession(const SessionConfig &config);
    void startSessionIfNeeded(const SessionConfig &config);
    // focus/break/wind-down seconds; breakSeconds <= 0 means no break.
    Q_INVOKABLE void startSessionWith(double focusSeconds, double breakSeconds, double windDownSeconds);
    void endSession(SessionOutcome outcome);
    Q_INVOKABLE void endSessionEarly();
    Q_INVOKABLE void pauseSession();
    Q_INVOKABLE void resumeSession();
    Q_INVOKABLE void extendSession(double seconds);
    Q_INVOKABLE void rateSession(bool thumbsUp);
    Q_INVOKABLE void dismissSummary();

    const std::optional<SessionSummary> &pendingSummary() const { return m_pendingSummary; }
    QVariantMap pendingSummaryMap() const;
    bool hasPendingSummary() const { return m_pendingSummary.has_value(); }

    int pomodorosToday() const { return m_pomodorosToday; }
    int sessionsToday() const { return m_sessionsToday; }
    double focusSecondsToday() const { return m_focusSecondsToday; }
    int tasksDoneToday() const { return m_tasksDoneToday; }

    // ---- Parked start ----
    const std::optional<ParkedStart> &pendingTaskEntry() const { return m_pendingTaskEntry; }
    QVariantMap pendingTaskEntryMap() const;
    bool hasPendingTaskEntry() const { return m_pendingTaskEntry.has_value(); }
    void parkStart(const ParkedStart &start);
    std::optional<ParkedStart> takeParkedStart();
    Q_INVOKABLE void cancelParkedStart();
    Q_INVOKABLE void parkNeedle(const QString &choiceStorageKey);
    Q_INVOKABLE void parkPrompt(const QString &text);
    Q_INVOKABLE void parkPreset(const QString &presetId);
    Q_INVOKABLE void parkTheme(const QString &themeId);

    // ---- Deadline ----
    const std::optional<QDateTime> &wallClockDeadline() const { return m_wallClockDeadline; }
    void setWallClockDeadline(const std::optional<QDateTime> &deadline);
    QDateTime wallClockDeadlineValue() const;
    void setWallClockDeadlineValue(const QDateTime &deadline);
    double deadlineProximity() const { return m_deadlineProximity; }
    bool deadlineFired() const { return m_deadlineFired; }
    // Refreshes proximity and fired flag and calls onDeadlineReached once per cutoff;
    // returns the proximity.
    Q_INVOKABLE double updateDeadline(const QDateTime &now);
    static double deadlineProximity(const QDateTime &now, const std::optional<QDateTime> &deadline, double window);

    // ---- Tuning log ----
    // Appends the parameters and applied anchors to <tuningLogFolder>/tuning-log.md.
    Q_INVOKABLE void logTuningSnapshot();

signals:
    void statusChanged();
    void isRunningChanged();
    void busyChanged();
    void sliderChanged();
    void manualModeChanged();
    void nodeAttachedChanged();
    void loadedTierChanged();
    void plannedTierChanged();
    void enginePreferenceChanged();
    void hudActivityChanged();
    void hudPhaseChanged();
    void hudStateChanged();
    void hudLastCommandChanged();
    void hudLastCommandAgoChanged();
    void stimulusOnChanged();
    void currentIdentityChanged();
    void anchorsChanged();
    void anchorDraftsChanged();
    void temperatureChanged();
    void topKChanged();
    void cfgMusicCocaChanged();
    void seedRotationChanged();
    void vinylReseedOnChanged();
    void vinylTakeSecondsChanged();
    void lastReseedAtChanged();
    void applyingAnchorsChanged();
    void instrumentalLockChanged();
    void presetsChanged();
    void applyingPresetChanged();
    void presetAudioActiveChanged();
    void activeSelectionChanged();
    void sessionActiveChanged();
    void sessionPhaseKindChanged();
    void sessionPausedChanged();
    void canExtendSessionChanged();
    void restLockChanged();
    void pendingSummaryChanged();
    void pendingTaskEntryChanged();
    void pomodorosTodayChanged();
    void sessionsTodayChanged();
    void focusSecondsTodayChanged();
    void tasksDoneTodayChanged();
    void wallClockDeadlineChanged();
    void deadlineProximityChanged();
    void deadlineFiredChanged();
    // Any operation on the session state machine (the clock's ticks included).
    void sessionChanged();

private:
    struct Impl;
    friend struct Impl;

    void construct();
    void cancelAllTasks();

    // Playback.
    QString warmUpLine(const TierPlan &plan) const;
    QCoro::Task<> startAll();
    void stopAll();
    QCoro::Task<bool> waitForOutput();
    void outputStatusChanged();

    // Loops.
    void startClockTick();
    QCoro::Task<> sessionClock(std::shared_ptr<TaskFlag> flag);
    PhaseSignal currentPhaseSignal(bool advance);
    void publishPhase();
    void startLoops();
    void cancelLoops();
    QCoro::Task<> reactiveLoop(std::shared_ptr<TaskFlag> flag, std::shared_ptr<ReactiveController> controller);
    void reactivePass(double now, const std::optional<ConditioningCommand> &command,
                      const ControllerSnapshot &snapshot);
    QCoro::Task<> senseActivity(std::shared_ptr<TaskFlag> flag, std::shared_ptr<ActivitySignalStream> stream,
                                std::shared_ptr<ReactiveController> controller);

    // Tier probe and preference.
    void startTierProbe(TierProbeKind kind);
    QCoro::Task<> runTierProbe(TierProbeKind kind, std::shared_ptr<TaskFlag> flag);
    QCoro::Task<std::vector<double>> sampleFillPhase(std::shared_ptr<TaskFlag> flag);
    QCoro::Task<> reloadEngine(QString narration);
    QCoro::Task<> applyEnginePreferenceChange();

    // Idle unload and system observers.
    void armIdleUnload(const QDateTime &now);
    QCoro::Task<> idleUnloadTimer(std::shared_ptr<TaskFlag> flag, double delaySeconds);
    void cancelIdleUnload();
    bool busyOrPlaying() const;
    void requestUnload(UnloadTrigger trigger);
    void startSystemObservers();

    // Sessions.
    DerivedSessionState deriveSessionState() const;
    bool refusedByRestLock();
    void primeSession(const SessionConfig &config);
    void closeLedger(SessionOutcome outcome);
    void publish(const std::optional<SessionSummary> &summary);
    void appendToJournal(const SessionSummary &summary);
    // Appends the summaries an earlier append could not; false when one still fails.
    bool writeUnjournaled();
    void reloadJournalPomodoros(const QDateTime &now);
    void refreshPomodorosToday(const QDateTime &now);

    // Kept sounds.
    // Writes the clip (when there is one) and the preset; a clip that cannot be
    // written only drops the clip, a preset that cannot be written takes its clip along.
    Status keepPreset(Preset &preset, const QByteArray &clip);
    // Writes the kept sounds an earlier save could not; fails with the reason the
    // first one still could not be written.
    Status saveUnsavedPresets();
    // The store's kept sounds with the unsaved ones among them, newest first.
    QList<Preset> listedPresets() const;

    // Sound.
    bool acceptableAnchors(const QStringList &anchors);
    void setAudioPrompt(std::optional<std::vector<float>> samples);
    void installController(std::shared_ptr<ReactiveController> controller);
    // The shared end of applying a theme or kept sound, its clip already in place.
    QCoro::Task<> applyChosenSound(ActiveSelection selection, QString name,
                                   std::optional<std::vector<float>> previousAudio);
    QString tuningSnapshotEntry(const QDateTime &at) const;

    // Setters that notify only on a real change.
    void setStatus(const QString &text);
    void setIsRunning(bool value);
    void setBusy(bool value);
    void setNodeAttached(bool value);
    void setLoadedTier(ModelTier tier);
    void setHudActivity(const std::optional<ActivitySignal> &value);
    void setHudPhase(const std::optional<PhaseSignal> &value);
    void setHudState(const ControlState &value);
    void setHudLastCommand(const std::optional<ConditioningCommand> &value);
    void setHudLastCommandAgo(std::optional<double> value);
    void setCurrentIdentity(const QString &value);
    void setIdentityFromName(const QString &name);
    void setAnchors(const QStringList &value);
    void setSeedRotationValue(int value);
    void setLastReseedAt(std::optional<double> value);
    void setApplyingAnchors(bool value);
    void setInstrumentalLockValue(bool value);
    void setPresets(const QList<Preset> &value);
    void setApplyingPreset(bool value);
    void setPresetAudioActive(bool value);
    void setActiveSelection(const std::optional<ActiveSelection> &value);
    void setPendingSummary(const std::optional<SessionSummary> &value);
    void setPendingTaskEntry(const std::optional<ParkedStart> &value);
    void setDeadlineProximity(double value);
    void setDeadlineFired(bool value);
    void setCounters(int pomodoros, int sessions, double focusSeconds, int tasksDone);
    void sessionMutated();

    std::unique_ptr<Impl> d;

    // Published state (read by the inline getters above).
    QuietlumeAudioEngine *m_engine = nullptr;
    ReactiveController *m_controller = nullptr;
    SessionStateMachine m_session;
    SessionLedger m_ledger;

    QString m_status = QStringLiteral("idle");
    QString m_currentIdentity;
    bool m_busy = false;
    bool m_isRunning = false;
    double m_slider = 0;
    bool m_manualMode = false;
    bool m_nodeAttached = false;
    ModelTier m_loadedTier = ModelTier::base;
    EnginePreference m_enginePreference = EnginePreference::automatic;
    std::optional<ActivitySignal> m_hudActivity;
    std::optional<PhaseSignal> m_hudPhase;
    ControlState m_hudState{0, 0, 0};
    std::optional<ConditioningCommand> m_hudLastCommand;
    std::optional<double> m_hudLastCommandAgo;
    StimulusMap m_stimulusOn;

    QStringList m_anchors;
    QStringList m_anchorDrafts;
    double m_temperature = 1.0;
    double m_topK = 50;
    double m_cfgMusicCoca = 3.0;
    int m_seedRotation = 0;
    bool m_vinylReseedOn = true;
    double m_vinylTakeSeconds = 210;
    std::optional<double> m_lastReseedAt;
    bool m_applyingAnchors = false;
    bool m_instrumentalLock = true;

    QList<Preset> m_presets;
    bool m_applyingPreset = false;
    bool m_presetAudioActive = false;
    std::optional<ActiveSelection> m_activeSelection;

    int m_pomodorosToday = 0;
    int m_sessionsToday = 0;
    double m_focusSecondsToday = 0;
    int m_tasksDoneToday = 0;
    std::optional<SessionSummary> m_pendingSummary;
    std::optional<ParkedStart> m_pendingTaskEntry;

    bool m_deadlineFired = false;
    std::optional<QDateTime> m_wallClockDeadline;
    double m_deadlineProximity = 0;
};

}  // namespace quietlume
