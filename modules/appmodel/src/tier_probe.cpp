/*
 * Measures how fast the engine produces frames while its ring buffer fills, and settles from that
 * which model tier this computer should use. A probe samples frame times, hands them to
 * TierSelector and records the verdict; a base model judged too heavy is swapped by a reload. A
 * changed engine preference takes the same reload path. The work is coroutines, so after a wait
 * the model may be gone or the probe cancelled, and both are tested before members are touched.
 */
#include "app_model_impl.h"

#include <limits>

namespace quietlume {

namespace {

using namespace std::chrono_literals;

constexpr auto kProbeSample = 30ms;
constexpr auto kLongestProbe = 4s;
// With a ring of 98304 samples the target is 88473, the fraction being cut off.
constexpr double kFillFraction = 0.9;
constexpr int kFlatSamplesThatEnd = 3;

}  // namespace

void AppModel::startTierProbe(TierProbeKind kind)
{
    // One probe at a time: the earlier one sees its flag at its next check and ends without
    // recording.
    cancel(d->tierProbeTask);
    d->tierProbeTask = newFlag();
    auto task = runTierProbe(kind, d->tierProbeTask);
    // Letting the task object go does not end the coroutine; the flag is what stops it.
    Q_UNUSED(task)
}

QCoro::Task<> AppModel::runTierProbe(TierProbeKind kind, std::shared_ptr<TaskFlag> flag)
{
    const QPointer<AppModel> self(this);
    auto sampling = sampleFillPhase(flag);
    const std::vector<double> samples = co_await sampling;
    // A cancelled sampling still returns what it had gathered, so the flag has to be tested here
    // too.
    if (!self || flag->cancelled) co_return;
    // Fewer than the minimum samples (consecutive repeats count once) record nothing,
    // so the next load probes again.
    const std::optional<ModelTier> verdict = kind == TierProbeKind::smallFill
                                                 ? TierSelector::verdictFromSmallProbe(samples)
                                                 : TierSelector::verdict(samples);
    if (!verdict) {
        qCInfo(lcAppModel) << "tier probe: too few frame times for a verdict:" << samples.size();
        co_return;
    }
    d->tierSelector.record(*verdict);
    emit plannedTierChanged();
    // Only a base probe can force a change, and only while the small model is not already loaded.
    if (kind == TierProbeKind::baseFill && *verdict == ModelTier::small && m_loadedTier != ModelTier::small) {
        auto reloading = reloadEngine(QStringLiteral("this computer carries the lighter band…"));
        co_await reloading;
    }
}

QCoro::Task<std::vector<double>> AppModel::sampleFillPhase(std::shared_ptr<TaskFlag> flag)
{
    const QPointer<AppModel> self(this);
    const std::shared_ptr<TaskClock> clock = d->services.steadyClock;
    const std::int64_t ring = d->engine->ringBufferSize();
    // An unknown ring size gives a target that cannot be reached, leaving the flat count or the
    // deadline to end the sampling.
    const std::int64_t target =
        ring >= 1 ? std::int64_t(kFillFraction * double(ring)) : std::numeric_limits<std::int64_t>::max();
    const auto deadline = clock->now() + kLongestProbe;
    std::vector<double> samples;
    std::int64_t lastFill = -1;
    int flat = 0;
    while (true) {
        auto sleeping = clock->sleep(kProbeSample);
        co_await sleeping;
        if (!self || flag->cancelled || !d->engine->isRunning() || !d->engine->isLoaded()) co_return samples;
        const double frameMs = d->engine->frameMs();
        // Only a change is a new sample: the engine reports its last frame's time.
        if (frameMs > 0 && (samples.empty() || samples.back() != frameMs)) samples.push_back(frameMs);
        const std::int64_t fill = d->engine->bufferAvailable();
        if (fill >= target) co_return samples;
        // Counts samples in a row without growth. Fills of 5000, 5000, 4800, 4800 give 0, 1, 2, 3
        // and end the probe; the starting lastFill of -1 keeps a first fill of 0 from counting as
        // flat.
        flat = lastFill >= fill ? flat + 1 : 0;
        if (flat >= kFlatSamplesThatEnd) co_return samples;
        if (clock->now() >= deadline) co_return samples;
        lastFill = fill;
    }
}

QCoro::Task<> AppModel::reloadEngine(QString narration)
{
    // A stop during the wait before this call leaves nothing to reload.
    if (!m_isRunning) co_return;
    setStatus(narration);
    d->pendingLoadNarration = narration;
    cancelLoops();
    // The output stops pulling before the engine is stopped and unloaded.
    if (d->output) d->output->stop();
    d->engine->stop();
    setIsRunning(false);
    d->engine->unload();
    auto starting = startAll();
    co_await starting;
}

void AppModel::setEnginePreference(EnginePreference preference)
{
    if (preference == m_enginePreference) return;
    m_enginePreference = preference;
    // The selector must know the preference before applyEnginePreferenceChange() asks for a plan.
    d->tierSelector.setPreference(preference);
    emit enginePreferenceChanged();
    auto task = applyEnginePreferenceChange();
    Q_UNUSED(task)
}

QString AppModel::enginePreferenceName() const { return QString::fromLatin1(rawValue(m_enginePreference)); }

void AppModel::setEnginePreferenceName(const QString &raw)
{
    // An unknown name leaves the preference as it is.
    if (const auto preference = enginePreferenceFromRaw(raw.toStdString())) setEnginePreference(*preference);
}

QCoro::Task<> AppModel::applyEnginePreferenceChange()
{
    // A start in progress loads or has loaded with the plan it took; unloading under it
    // would pull the model away mid-start. The next start plans afresh.
    if (!d->engine->isLoaded() || m_busy) co_return;
    const TierPlan plan = tierPlan();
    if (plan.tier == m_loadedTier) co_return;
    if (m_isRunning) {
        auto reloading = reloadEngine(plan.tier == ModelTier::small ? QStringLiteral("the light band takes the stage…")
                                                                    : QStringLiteral("the full band takes the stage…"));
        co_await reloading;
    } else {
        // With nothing playing it is enough to drop the model; the next start loads the planned
        // tier.
        d->engine->unload();
    }
}

}  // namespace quietlume
