/*
 * Brings playback from stopped to running and back. toggle() is the gate; startAll() loads a model
 * tier if none is loaded, sends parameters and anchors, waits for the encoding, starts the engine
 * and then the output, and marks the model as running only once the output has not failed. After
 * each wait it checks that the model still exists and is not shut down. Tier choice, parameters
 * and conditioning also live here, and the loops and sound changes send their weights through the
 * same condition().
 */
#include "app_model_impl.h"

#include "quietlume/controller/anchor_weights.h"
#include "quietlume/session/rest_lock.h"

#include <cmath>
#include <limits>

namespace quietlume {

namespace {

using namespace std::chrono_literals;

constexpr double kPromptTimeoutSeconds = 60;
constexpr auto kOutputPoll = 25ms;
const QString kInstrumentalSuffix = QStringLiteral(", Instrumental");

// The engine takes top-k as a signed 32-bit integer.
std::int64_t engineTopK(double topK)
{
    // NaN, infinities and values below 1 become 1; 50.9 becomes 50 and 1e12 becomes 2147483647.
    // Bounding the value before the cast keeps the conversion in range.
    if (!std::isfinite(topK) || topK < 1) return 1;
    return std::int64_t(std::min(std::trunc(topK), double(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

QCoro::Task<> AppModel::toggle()
{
    if (d->shutDown) co_return;
    if (m_isRunning) {
        stopAll();
        co_return;
    }
    // A start is already under way (loading or encoding): a second one would race it
    // for the engine and the output.
    if (m_busy) {
        qCDebug(lcAppModel) << "toggle ignored: a start is in progress";
        co_return;
    }
    // Tested after the stop branch, so a rest lock prevents starting but not stopping.
    if (const auto lock = restLock()) {
        setStatus(explanation(*lock));
        co_return;
    }
    auto starting = startAll();
    co_await starting;
}

void AppModel::stopAll()
{
    // Loops go first, so no later pass steers the stopped engine. The output is null until a first
    // start has made one.
    cancelLoops();
    if (d->output) d->output->stop();
    d->engine->stop();
    setIsRunning(false);
    setStatus(QStringLiteral("idle"));
    armIdleUnload(d->wallNow());
}

void AppModel::cancelLoops()
{
    // The session clock is left out on purpose of its separate flag: a session goes on counting
    // with the music stopped.
    cancel(d->reactiveLoop);
    cancel(d->sensingTask);
    if (d->sensingStream) d->sensingStream->cancel();
    d->sensingStream.reset();
}

QString AppModel::warmUpLine(const TierPlan &plan) const
{
    // A pending narration outranks the other lines; startAll() clears it after showing it, so it
    // serves one load.
    if (d->pendingLoadNarration) return *d->pendingLoadNarration;
    if (plan.probe) return QStringLiteral("tuning the band to this computer…");
    if (d->hasLoadedModelOnce) return QStringLiteral("waking the band…");
    return QStringLiteral("loading %1… (first time takes a few seconds)")
        .arg(QString::fromLatin1(modelName(plan.tier)));
}

QCoro::Task<> AppModel::startAll()
{
    const QPointer<AppModel> self(this);
    // Set before the first wait, because toggle() relies on it to refuse a second start while this
    // one is suspended.
    setBusy(true);
    cancelIdleUnload();
    // An unload that has not run yet never will: the model stays loaded for this start.
    cancel(d->unloadTask);

    // Carried to the end, since the probe starts only once music plays. It stays empty when a
    // model was already loaded.
    std::optional<TierProbeKind> probe;
    if (!d->engine->isLoaded()) {
        const TierPlan plan = tierPlan();
        probe = plan.probe;
        setStatus(warmUpLine(plan));
        d->pendingLoadNarration.reset();
        auto loading = d->engine->load(toEngineTier(plan.tier));
        const std::optional<EngineError> error = co_await loading;
        if (!self || d->shutDown) co_return;
        if (error) {
            setStatus(QStringLiteral("error: ") + error->description());
            setBusy(false);
            co_return;
        }
        // Must precede applyParams(), which picks its values by the loaded tier.
        setLoadedTier(plan.tier);
        d->hasLoadedModelOnce = true;
    }

    applyParams();
    setStatus(QStringLiteral("encoding prompts…"));
    // Kept for comparison after the waits, during which m_anchors may be replaced.
    const QStringList conditioned = m_anchors;
    // No crossfade: nothing is playing yet to fade from.
    condition(anchorWeights(m_slider, int(conditioned.size())), conditioned, 0);
    auto waiting = d->engine->waitUntilPromptsReady(kPromptTimeoutSeconds);
    const bool ready = co_await waiting;
    if (!self || d->shutDown) co_return;
    if (!ready) {
        setStatus(QStringLiteral("prompt encoding failed"));
        setBusy(false);
        co_return;
    }

    // The output is made once and reused by later starts. Its callback goes through the guarded
    // pointer because it may outlast the model.
    if (!m_nodeAttached) {
        d->output = d->services.makeOutput(*d->engine);
        d->output->onStatusLineChanged([self] {
            if (self) self->outputStatusChanged();
        });
        setNodeAttached(true);
    }
    // The engine starts first, so the output opens onto one that is already running.
    if (const auto error = d->engine->start()) {
        setStatus(QStringLiteral("error: ") + error->description());
        setBusy(false);
        co_return;
    }
    d->output->start();
    auto opening = waitForOutput();
    const bool playing = co_await opening;
    if (!self || d->shutDown) co_return;
    if (!playing) {
        // Left running, the engine would generate into nothing and, counted as playing,
        // could never be unloaded.
        const QString line = d->output->statusLine();
        d->output->stop();
        d->engine->stop();
        setStatus(QStringLiteral("error: ") + (line.isEmpty() ? QStringLiteral("no sound output") : line));
        setBusy(false);
        armIdleUnload(d->wallNow());
        co_return;
    }

    setIsRunning(true);
    setStatus(QStringLiteral("idle"));
    // Anchors applied while this start waited were installed as "not playing": the
    // engine still has the ones conditioned above.
    if (m_anchors != conditioned) condition(anchorWeights(m_slider, int(m_anchors.size())), m_anchors, 2.0);
    // Started after the waits, so the loops bind to the controller in force now, including one
    // installed meanwhile.
    startLoops();
    if (probe) startTierProbe(*probe);
    setBusy(false);
}

void AppModel::outputStatusChanged()
{
    // A server lost or stalled while music plays is one line; its recovery clears it.
    const QString line = d->output->statusLine();
    // During a start, startAll() reports output failures itself.
    if (!m_isRunning) return;
    // An empty line resets the status to idle only if the status still shows the output's last
    // line; a message set since then by something else stays.
    if (!line.isEmpty())
        setStatus(line);
    else if (m_status == d->lastOutputLine)
        setStatus(QStringLiteral("idle"));
    d->lastOutputLine = line;
}

QCoro::Task<bool> AppModel::waitForOutput()
{
    const QPointer<AppModel> self(this);
    const auto clock = d->services.steadyClock;
    // Measured on the steady clock, so changes to the wall clock do not stretch or cut the wait. A
    // timeout of 1.5 seconds becomes 1500 ms, about 60 polls.
    const auto deadline =
        clock->now() + std::chrono::milliseconds(qint64(d->services.outputStartTimeoutSeconds * 1000.0));
    // self is tested first because d goes away with the model. If it has gone, the result is true,
    // and startAll() checks its own pointer before using it.
    while (self && d->output->readiness() == SoundOutput::Readiness::starting && clock->now() < deadline) {
        auto sleeping = clock->sleep(kOutputPoll);
        co_await sleeping;
    }
    // Still opening after the wait: it keeps trying and reports its own line.
    co_return !self || d->output->readiness() != SoundOutput::Readiness::failed;
}

AppModel::TierPlan AppModel::tierPlan() const
{
    const TierSelector::Resolution resolution = d->tierSelector.resolve();
    const bool light = d->tierSelector.preference() == EnginePreference::light;
    TierPlan plan;
    // Without a usable verdict the plan names a tier to measure and the probe that matches it; the
    // light preference measures small instead of base.
    if (resolution.needsProbe) {
        plan = light ? TierPlan{ModelTier::small, TierProbeKind::smallFill}
                     : TierPlan{ModelTier::base, TierProbeKind::baseFill};
    } else {
        plan.tier = resolution.tier;
        // The light preference lowers base to small, but a tier set through the environment
        // stands.
        if (resolution.source != TierSelector::Source::environmentOverride && plan.tier == ModelTier::base && light)
            plan.tier = ModelTier::small;
    }
    // Small replaces a tier whose weights are missing only if its own are present. With neither,
    // the plan stands and load() is asked for it. The probe kind changes with the tier so the two
    // still match.
    if (!QuietlumeAudioEngine::weightsExist(toEngineTier(plan.tier)) &&
        QuietlumeAudioEngine::weightsExist(EngineTier::small)) {
        plan.tier = ModelTier::small;
        if (plan.probe) plan.probe = TierProbeKind::smallFill;
    }
    return plan;
}

// Small stands in until there is a verdict. The light preference and missing-weights steps of
// tierPlan() are not applied, so a start may load another tier.
ModelTier AppModel::plannedTier() const { return d->tierSelector.capabilityVerdict().value_or(ModelTier::small); }

QString AppModel::plannedTierName() const { return QString::fromLatin1(rawValue(plannedTier())); }

bool AppModel::weightsReadyForPlannedTier() const
{
    return QuietlumeAudioEngine::weightsExist(toEngineTier(plannedTier()));
}

void AppModel::applyParams()
{
    // The small tier's values are worked out on the way to the engine and not stored, so the
    // members keep the chosen settings and repeated calls do not convert twice.
    const bool small = m_loadedTier == ModelTier::small;
    const double temperature = small ? SmallTierVoicing::temperature(m_temperature) : m_temperature;
    const double topK = small ? SmallTierVoicing::topK(m_topK) : m_topK;
    d->engine->setTemperature(float(temperature));
    d->engine->setTopK(engineTopK(topK));
    d->engine->setCfgMusicCoca(float(m_cfgMusicCoca));
    d->engine->setSeedRotation(m_seedRotation);
}

void AppModel::condition(std::vector<float> weights, const QStringList &anchors, double crossfadeSeconds)
{
    // The suffix goes on a copy: "warm piano" is sent as "warm piano, Instrumental" while
    // m_anchors stays bare. Comparisons of anchors with m_anchors elsewhere depend on that.
    QStringList sent = anchors;
    if (m_instrumentalLock) {
        for (QString &anchor : sent) anchor += kInstrumentalSuffix;
    }
    d->engine->setConditioning(std::move(weights), std::move(sent), crossfadeSeconds);
}

}  // namespace quietlume
