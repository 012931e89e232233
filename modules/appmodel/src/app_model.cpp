/*
 * Builds the app model, starts it, shuts it down, and holds the setters through which its visible
 * state changes. The constructor fills in the services a caller left out and moves them into Impl,
 * which makes the engine, controller and stores from them; construct() then loads kept sounds,
 * reads the tier preference and starts the clock tick and the observers. The setters store a value
 * and emit its signal only when it differs. shutdown() ends the session, tries unsaved work once
 * more and stops the sound, while the destructor only cancels tasks and stops the output.
 */
#include "app_model_impl.h"

#include "quietlume/presets/musical_identity.h"
#include "quietlume/session/machine_facts.h"
#include "quietlume/session/tier_probe.h"

#include "quietlume/app_support.h"

#include <QTimer>

namespace quietlume {

Q_LOGGING_CATEGORY(lcAppModel, "com.tovik.quietlume.appmodel")

namespace {

const QString kProductName = QStringLiteral("Quietlume");

// An unset variable gives nullopt and one set to an empty string gives an empty QString, so the
// reader of QL_QUIET_SECONDS can tell the two apart.
std::optional<QString> environmentValue(const QProcessEnvironment &environment, const QString &name)
{
    return environment.contains(name) ? std::optional<QString>(environment.value(name)) : std::nullopt;
}

}  // namespace

EngineTier toEngineTier(ModelTier tier) { return tier == ModelTier::base ? EngineTier::base : EngineTier::small; }

// makeOutput stays unset here: the constructor builds it from outputOptions, so a caller can start
// from these defaults and change the options first.
AppModel::Services AppModel::Services::defaults()
{
    Services s;
    s.steadyClock = std::make_shared<SteadyTaskClock>();
    s.wallClock = std::make_shared<SystemWallClock>();
    s.settings = std::make_shared<QSettings>(QString::fromLatin1(kSettingsOrganization),
                                             QString::fromLatin1(kSettingsApplication));
    s.environment = QProcessEnvironment::systemEnvironment();
    s.physicalMemory = physicalMemoryBytes();
    // Stored as a function so that the lookup waits until construct() finds no stored verdict. The
    // qualified name is needed because the plain one would find the Services member.
    s.cpuBrandString = [] { return quietlume::cpuBrandString(); };
    s.presetDirectory = PresetStore::defaultDirectory();
    s.journalPath = SessionJournal::defaultPath();
    s.idleSource = makeSessionIdleTimeSource;
    s.sleepObserver = makeSleepObserver();
    s.memoryPressureObserver = makeMemoryPressureObserver();
#ifdef QL_TUNING_LOG_DIR
    s.tuningLogFolder = QStringLiteral(QL_TUNING_LOG_DIR);
#endif
    return s;
}

// Members are built in the order Impl declares them. services comes first because the initialisers
// after it read from it, and s has been moved from by then.
AppModel::Impl::Impl(Services s)
    : services(std::move(s))
    , engine(std::make_unique<QuietlumeAudioEngine>(services.steadyClock))
    , controller(ReactiveController::create(CuratedThemes::intro().anchors))
    , sensor(0.2, services.idleSource ? services.idleSource : Tier0Sensor::SourceFactory(makeSessionIdleTimeSource))
    , presetStore(services.presetDirectory)
    , journal(services.journalPath)
    , tierSelector(*services.settings, services.environment, services.physicalMemory)
    , idleUnload(IdleUnloadPolicy::quietPeriodFromEnvironment(
          environmentValue(services.environment, QStringLiteral("QL_QUIET_SECONDS"))))
{}

AppModel::AppModel(QObject *parent) : AppModel(Services::defaults(), parent) {}

AppModel::AppModel(Services services, QObject *parent) : QObject(parent)
{
    if (!services.steadyClock) services.steadyClock = std::make_shared<SteadyTaskClock>();
    if (!services.wallClock) services.wallClock = std::make_shared<SystemWallClock>();
    if (!services.settings)
        services.settings = std::make_shared<QSettings>(QString::fromLatin1(kSettingsOrganization),
                                                        QString::fromLatin1(kSettingsApplication));
    if (!services.makeOutput) {
        // Copied into the factory by value, because services is moved into Impl below and the
        // factory may run long after this constructor returns.
        const AudioOutput::Options options = services.outputOptions;
        services.makeOutput = [options](QuietlumeAudioEngine &engine) { return makeEngineOutput(engine, options); };
    }
    d = std::make_unique<Impl>(std::move(services));
    m_engine = d->engine.get();
    m_controller = d->controller.get();
    for (Stimulus stimulus : kAllStimuli) m_stimulusOn[stimulus] = true;
    m_anchors = d->controller->anchors();
    m_anchorDrafts = m_anchors;
    // Comes last, since construct() names the sound from m_anchors and connects the observers to
    // this object.
    construct();
}

void AppModel::construct()
{
    // What a save killed half way left behind goes before anything is read.
    d->presetStore.removeStaleTemporaryFiles();
    d->journal.removeStaleTemporaryFiles();
    m_presets = d->presetStore.loadAll();

    // The brand string is read only when no verdict is stored yet.
    if (!d->tierSelector.capabilityVerdict()) {
        const QString brand = d->services.cpuBrandString ? d->services.cpuBrandString() : QString();
        TierProbe::recordHardwareAdviceIfUnset(d->tierSelector, brand, d->services.physicalMemory);
    }
    m_enginePreference = d->tierSelector.preference();

    const QString name = MusicalIdentity::name(m_anchors);
    m_currentIdentity = name.isEmpty() ? kProductName : name;

    refreshPomodorosToday(d->wallNow());
    d->derived = deriveSessionState();
    startClockTick();
    startSystemObservers();
}

// Kept sounds and sessions still waiting in memory are not written here; shutdown() is the place
// for that.
AppModel::~AppModel()
{
    // Nothing may run into a half-destroyed model: every task tests its flag (or its
    // weak pointer) on waking, and the output stops pulling before the engine goes.
    cancelAllTasks();
    if (d->output) d->output->stop();
}

// Cancelling only marks a flag and drops the model's reference to it. A sleeping task holds its
// own reference, wakes at its usual time, sees the mark and returns, so this neither waits nor
// interrupts.
void AppModel::cancelAllTasks()
{
    cancel(d->clockTick);
    cancelLoops();
    cancel(d->tierProbeTask);
    cancel(d->idleUnloadTask);
    cancel(d->unloadTask);
}

void AppModel::shutdown()
{
    if (d->shutDown) return;
    // Ending the session comes before the last writes, so whatever it leaves queued is still
    // tried.
    if (sessionActive()) endSession(SessionOutcome::endedEarly);
    // A last try for what could not be written yet; what still fails is lost with the process.
    const bool presetsSaved = saveUnsavedPresets().ok();
    // writeUnjournaled() stands on the left so that it always runs; the other way round, a failed
    // preset save would short-circuit the test and the sessions would not be tried.
    if (!writeUnjournaled() || !presetsSaved)
        qCWarning(lcAppModel) << "quitting with" << d->unsavedPresets.size() << "kept sounds and"
                              << d->unjournaled.size() << "sessions unsaved";
    cancelAllTasks();
    if (d->output) d->output->stop();
    d->engine->stop();
    setIsRunning(false);
    // From here on requestUnload() refuses, even for an observer event that arrives later.
    d->shutDown = true;
}

// ---- Notify-on-change setters -------------------------------------------------------

#define QL_SET(member, value, signal) \
    do {                              \
        if (member == value) return;  \
        member = value;               \
        emit signal();                \
    } while (false)

// QL_SET returns from the whole setter when nothing changed, so it has to be the last statement in
// one. The member is assigned before the signal goes out: a slot that reads the property back sees
// the new value, and one that sets the same value again ends there instead of looping.
void AppModel::setStatus(const QString &text) { QL_SET(m_status, text, statusChanged); }
void AppModel::setIsRunning(bool value) { QL_SET(m_isRunning, value, isRunningChanged); }
void AppModel::setBusy(bool value) { QL_SET(m_busy, value, busyChanged); }
void AppModel::setSlider(double value) { QL_SET(m_slider, value, sliderChanged); }
void AppModel::setManualMode(bool on) { QL_SET(m_manualMode, on, manualModeChanged); }
void AppModel::setNodeAttached(bool value) { QL_SET(m_nodeAttached, value, nodeAttachedChanged); }
void AppModel::setLoadedTier(ModelTier tier) { QL_SET(m_loadedTier, tier, loadedTierChanged); }
// Two empty optionals compare equal, so clearing a value that is already absent emits nothing; the
// same goes for the other optional setters.
void AppModel::setHudActivity(const std::optional<ActivitySignal> &value)
{
    QL_SET(m_hudActivity, value, hudActivityChanged);
}
void AppModel::setHudPhase(const std::optional<PhaseSignal> &value) { QL_SET(m_hudPhase, value, hudPhaseChanged); }
void AppModel::setHudState(const ControlState &value) { QL_SET(m_hudState, value, hudStateChanged); }
void AppModel::setHudLastCommand(const std::optional<ConditioningCommand> &value)
{
    QL_SET(m_hudLastCommand, value, hudLastCommandChanged);
}
void AppModel::setHudLastCommandAgo(std::optional<double> value)
{
    QL_SET(m_hudLastCommandAgo, value, hudLastCommandAgoChanged);
}
void AppModel::setCurrentIdentity(const QString &value) { QL_SET(m_currentIdentity, value, currentIdentityChanged); }
void AppModel::setAnchors(const QStringList &value) { QL_SET(m_anchors, value, anchorsChanged); }
void AppModel::setAnchorDrafts(const QStringList &drafts) { QL_SET(m_anchorDrafts, drafts, anchorDraftsChanged); }
void AppModel::setTemperature(double value) { QL_SET(m_temperature, value, temperatureChanged); }
void AppModel::setTopK(double value) { QL_SET(m_topK, value, topKChanged); }
void AppModel::setCfgMusicCoca(double value) { QL_SET(m_cfgMusicCoca, value, cfgMusicCocaChanged); }
void AppModel::setSeedRotationValue(int value) { QL_SET(m_seedRotation, value, seedRotationChanged); }
void AppModel::setVinylReseedOn(bool on) { QL_SET(m_vinylReseedOn, on, vinylReseedOnChanged); }
void AppModel::setVinylTakeSeconds(double seconds) { QL_SET(m_vinylTakeSeconds, seconds, vinylTakeSecondsChanged); }
void AppModel::setLastReseedAt(std::optional<double> value) { QL_SET(m_lastReseedAt, value, lastReseedAtChanged); }
void AppModel::setApplyingAnchors(bool value) { QL_SET(m_applyingAnchors, value, applyingAnchorsChanged); }
void AppModel::setInstrumentalLockValue(bool value) { QL_SET(m_instrumentalLock, value, instrumentalLockChanged); }
void AppModel::setPresets(const QList<Preset> &value) { QL_SET(m_presets, value, presetsChanged); }
void AppModel::setApplyingPreset(bool value) { QL_SET(m_applyingPreset, value, applyingPresetChanged); }
void AppModel::setPresetAudioActive(bool value) { QL_SET(m_presetAudioActive, value, presetAudioActiveChanged); }
void AppModel::setActiveSelection(const std::optional<ActiveSelection> &value)
{
    QL_SET(m_activeSelection, value, activeSelectionChanged);
}
void AppModel::setPendingSummary(const std::optional<SessionSummary> &value)
{
    QL_SET(m_pendingSummary, value, pendingSummaryChanged);
}
void AppModel::setPendingTaskEntry(const std::optional<ParkedStart> &value)
{
    QL_SET(m_pendingTaskEntry, value, pendingTaskEntryChanged);
}
void AppModel::setDeadlineProximity(double value) { QL_SET(m_deadlineProximity, value, deadlineProximityChanged); }

#undef QL_SET

void AppModel::setIdentityFromName(const QString &name) { setCurrentIdentity(name.isEmpty() ? kProductName : name); }

// Changes a copy and hands it to setAnchorDrafts(). Writing into m_anchorDrafts directly would
// make the old and new lists equal there, and no signal would follow. An index outside the list is
// ignored, so the number of drafts stays the same.
void AppModel::setAnchorDraft(int index, const QString &text)
{
    if (index < 0 || index >= m_anchorDrafts.size()) return;
    QStringList drafts = m_anchorDrafts;
    drafts[index] = text;
    setAnchorDrafts(drafts);
}

// ---- Playback entry points for QML --------------------------------------------------

void AppModel::toggleAsync()
{
    // A QCoro task starts at once and runs on after its handle is destroyed, so the local can be
    // dropped when this returns.
    auto task = toggle();
    Q_UNUSED(task)
}

QObject *AppModel::engineObject() const { return m_engine; }
QuietlumeAudioEngine &AppModel::engine() const { return *d->engine; }
ReactiveController &AppModel::controller() const { return *d->controller; }

QString AppModel::loadedTierName() const { return QString::fromLatin1(rawValue(m_loadedTier)); }

}  // namespace quietlume
