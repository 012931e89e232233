// Interface stub: every operation is declared and links; behaviour lands next.
#include "quietlume/appmodel/app_model.h"

#include "quietlume/audio/quietlume_audio_engine.h"
#include "quietlume/controller/reactive_controller.h"
#include "quietlume/presets/curated_themes.h"

namespace quietlume {

struct AppModel::Impl {
    Services services;
    std::unique_ptr<QuietlumeAudioEngine> engine;
    std::unique_ptr<ReactiveController> controller;
};

AppModel::Services AppModel::Services::defaults()
{
    Services s;
    s.steadyClock = std::make_shared<SteadyTaskClock>();
    s.wallClock = std::make_shared<SystemWallClock>();
    s.environment = QProcessEnvironment::systemEnvironment();
    return s;
}

AppModel::AppModel(QObject *parent) : AppModel(Services::defaults(), parent) {}

AppModel::AppModel(Services services, QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->services = std::move(services);
    d->engine = std::make_unique<QuietlumeAudioEngine>(d->services.steadyClock);
    m_engine = d->engine.get();
    m_anchors = CuratedThemes::intro().anchors;
    m_anchorDrafts = m_anchors;
    d->controller = ReactiveController::create(m_anchors);
    m_controller = d->controller.get();
    m_currentIdentity = QStringLiteral("Quietlume");
}

AppModel::~AppModel() = default;

void AppModel::shutdown() {}
void AppModel::setSlider(double value) { if (value != m_slider) { m_slider = value; emit sliderChanged(); } }
void AppModel::setManualMode(bool on) { if (on != m_manualMode) { m_manualMode = on; emit manualModeChanged(); } }
QString AppModel::loadedTierName() const { return QString::fromLatin1(rawValue(m_loadedTier)); }
QCoro::Task<> AppModel::toggle() { co_return; }
void AppModel::toggleAsync() {}
ModelTier AppModel::plannedTier() const { return ModelTier::small; }
QString AppModel::plannedTierName() const { return QString::fromLatin1(rawValue(plannedTier())); }
bool AppModel::weightsReadyForPlannedTier() const { return false; }
AppModel::TierPlan AppModel::tierPlan() const { return {}; }
void AppModel::setEnginePreference(EnginePreference) {}
QString AppModel::enginePreferenceName() const { return QString::fromLatin1(rawValue(m_enginePreference)); }
void AppModel::setEnginePreferenceName(const QString &) {}
QObject *AppModel::engineObject() const { return m_engine; }
void AppModel::applyParams() {}
void AppModel::condition(std::vector<float>, const QStringList &, double) {}
QVariantMap AppModel::hudActivityMap() const { return {}; }
QVariantMap AppModel::hudPhaseMap() const { return {}; }
QVariantMap AppModel::hudStateMap() const { return {}; }
QVariantMap AppModel::hudLastCommandMap() const { return {}; }
QVariant AppModel::hudLastCommandAgoValue() const { return {}; }
bool AppModel::triggerReseed(double, const QString &, bool) { return false; }
void AppModel::sliderMoved(double) {}
void AppModel::rerollSeed(int) {}
void AppModel::resetParams() {}
void AppModel::setAnchorDrafts(const QStringList &) {}
void AppModel::setAnchorDraft(int, const QString &) {}
void AppModel::setTemperature(double) {}
void AppModel::setTopK(double) {}
void AppModel::setCfgMusicCoca(double) {}
void AppModel::setVinylReseedOn(bool) {}
void AppModel::setVinylTakeSeconds(double) {}
QVariant AppModel::lastReseedAtValue() const { return {}; }
void AppModel::setInstrumentalLock(bool) {}
QCoro::Task<> AppModel::applyPrompt(QString) { co_return; }
void AppModel::applyPromptAsync(const QString &) {}
QCoro::Task<bool> AppModel::applyAnchors(std::optional<ActiveSelection>) { co_return false; }
void AppModel::applyAnchorsAsync() {}
QStringList AppModel::normalized(const QStringList &texts) { return texts; }
QStringList AppModel::promptAnchors(const QString &) { return {}; }
QVariantList AppModel::presetsList() const { return {}; }
QList<CuratedTheme> AppModel::themes() { return CuratedThemes::all(); }
QVariantList AppModel::themesList() const { return {}; }
QVariantMap AppModel::activeSelectionMap() const { return {}; }
QCoro::Task<> AppModel::apply(Preset) { co_return; }
QCoro::Task<> AppModel::apply(CuratedTheme) { co_return; }
void AppModel::applyPresetAsync(const QString &) {}
void AppModel::applyThemeAsync(const QString &) {}
bool AppModel::isActive(const CuratedTheme &) const { return false; }
bool AppModel::isActive(const Preset &) const { return false; }
bool AppModel::isThemeActive(const QString &) const { return false; }
bool AppModel::isPresetActive(const QString &) const { return false; }
std::optional<Preset> AppModel::presetWithId(const QUuid &) const { return {}; }
std::optional<CuratedTheme> AppModel::themeWithId(const QString &) { return {}; }
void AppModel::saveCurrentAsPreset(const QString &) {}
void AppModel::deletePreset(const Preset &) {}
void AppModel::deletePresetById(const QString &) {}
void AppModel::crateOpened() {}
std::vector<float> AppModel::downmix(const std::vector<float> &, const std::vector<float> &) { return {}; }
bool AppModel::isStimulusOn(Stimulus) const { return true; }
QVariantMap AppModel::stimulusOnMap() const { return {}; }
void AppModel::setStimulus(Stimulus, bool) {}
void AppModel::setStimulusByName(const QString &, bool) {}
bool AppModel::sessionActive() const { return false; }
QString AppModel::sessionPhaseKindName() const { return QString::fromLatin1(rawValue(m_session.kind())); }
bool AppModel::canExtendSession() const { return false; }
std::optional<RestLock> AppModel::restLock() const { return {}; }
QString AppModel::restLockName() const { return {}; }
QString AppModel::restLockEyebrow() const { return {}; }
QString AppModel::restLockExplanation() const { return {}; }
void AppModel::startSession(const SessionConfig &) {}
void AppModel::startOrResumeSession(const SessionConfig &) {}
void AppModel::startSessionIfNeeded(const SessionConfig &) {}
void AppModel::startSessionWith(double, double, double) {}
void AppModel::endSession(SessionOutcome) {}
void AppModel::endSessionEarly() {}
void AppModel::pauseSession() {}
void AppModel::resumeSession() {}
void AppModel::extendSession(double) {}
void AppModel::rateSession(bool) {}
void AppModel::dismissSummary() {}
QVariantMap AppModel::pendingSummaryMap() const { return {}; }
QVariantMap AppModel::pendingTaskEntryMap() const { return {}; }
void AppModel::parkStart(const ParkedStart &) {}
std::optional<AppModel::ParkedStart> AppModel::takeParkedStart() { return {}; }
void AppModel::cancelParkedStart() {}
void AppModel::parkNeedle(const QString &) {}
void AppModel::parkPrompt(const QString &) {}
void AppModel::parkPreset(const QString &) {}
void AppModel::parkTheme(const QString &) {}
void AppModel::setWallClockDeadline(const std::optional<QDateTime> &) {}
QDateTime AppModel::wallClockDeadlineValue() const { return {}; }
void AppModel::setWallClockDeadlineValue(const QDateTime &) {}
double AppModel::updateDeadline(const QDateTime &) { return 0; }
double AppModel::deadlineProximity(const QDateTime &, const std::optional<QDateTime> &, double) { return 0; }
void AppModel::logTuningSnapshot() {}

} // namespace quietlume
