/*
 * Decides which model tier to run and remembers the decision in the settings. Resolution tries the
 * environment override, then the stored verdict, then the amount of memory, and asks for a probe
 * only when none settles it. A verdict is stored with the probe version and counts only while that
 * version matches. The engine preference has its own key and plays no part in resolving.
 */
#include "quietlume/session/tier_selector.h"

#include "raw_string.h"

#include <algorithm>
#include <cmath>

namespace quietlume {

namespace {

std::optional<ModelTier> verdictWithin(const std::vector<double> &frameTimesMs, double budgetMs)
{
    if (frameTimesMs.size() < static_cast<size_t>(TierSelector::minimumSamples)) return std::nullopt;
    // The comparison is strict, so a value equal to the budget gives small; NaN compares false and
    // gives small too.
    return TierSelector::percentile95(frameTimesMs) < budgetMs ? ModelTier::base : ModelTier::small;
}

}  // namespace

TierSelector::Resolution TierSelector::resolve()
{
    const QString overrideName = QString::fromLatin1(overrideKey);
    if (m_environment.contains(overrideName)) {
        // An override that names no tier is ignored and falls through to the stored verdict.
        if (const auto tier = modelTierFromRaw(m_environment.value(overrideName).toLower().toStdString()))
            return Resolution::resolved(*tier, Source::environmentOverride);
    }
    if (const auto stored = capabilityVerdict()) return Resolution::resolved(*stored, Source::persistedVerdict);
    if (m_physicalMemory >= minimumPhysicalMemory) return Resolution::probe();
    // Recorded, so the next call finds a persisted verdict instead of reaching the memory gate
    // again.
    record(ModelTier::small);
    return Resolution::resolved(ModelTier::small, Source::memoryGate);
}

void TierSelector::record(ModelTier tier)
{
    m_defaults->setValue(QLatin1String(tierKey), toQString(rawValue(tier)));
    m_defaults->setValue(QLatin1String(probeVersionKey), probeVersion);
}

void TierSelector::forgetVerdict()
{
    m_defaults->remove(QLatin1String(tierKey));
    m_defaults->remove(QLatin1String(probeVersionKey));
}

std::optional<ModelTier> TierSelector::capabilityVerdict() const
{
    bool ok = false;
    const int version = m_defaults->value(QLatin1String(probeVersionKey)).toInt(&ok);
    // A missing version fails the conversion and an old one differs; either way the stored tier is
    // ignored.
    if (!ok || version != probeVersion) return std::nullopt;
    const QVariant stored = m_defaults->value(QLatin1String(tierKey));
    if (stored.typeId() != QMetaType::QString) return std::nullopt;
    return modelTierFromRaw(stored.toString().toStdString());
}

EnginePreference TierSelector::preference() const
{
    const QVariant stored = m_defaults->value(QLatin1String(preferenceKey));
    // Anything but the exact text "light", including a missing value, reads as automatic.
    if (stored.typeId() == QMetaType::QString && stored.toString() == QLatin1String("light"))
        return EnginePreference::light;
    return EnginePreference::automatic;
}

void TierSelector::setPreference(EnginePreference preference)
{
    m_defaults->setValue(QLatin1String(preferenceKey), toQString(rawValue(preference)));
}

std::optional<ModelTier> TierSelector::verdict(const std::vector<double> &frameTimesMs)
{
    return verdictWithin(frameTimesMs, frameBudgetMs);
}

std::optional<ModelTier> TierSelector::verdictFromSmallProbe(const std::vector<double> &smallProbeFrameTimesMs)
{
    return verdictWithin(smallProbeFrameTimesMs, smallFrameBudgetMs);
}

// Takes a copy, so sorting leaves the caller's samples in order.
double TierSelector::percentile95(std::vector<double> values)
{
    // With no values the upper bound n - 1 below would be -1, under the lower bound, which
    // std::clamp does not allow.
    if (values.empty()) return 0;
    // NaN sorts last, as the slowest frame: a plain `<` with NaN is no ordering
    // at all and would make the sort itself undefined.
    std::sort(values.begin(), values.end(), [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    const auto n = static_cast<long long>(values.size());
    // Nearest rank, counted from 0: 10 values give ceil(9.5) - 1 = 9, the slowest; 30 give
    // ceil(28.5) - 1 = 28, the second slowest.
    const long long index =
        std::clamp(static_cast<long long>(std::ceil(0.95 * static_cast<double>(n))) - 1, 0LL, n - 1);
    return values[static_cast<size_t>(index)];
}

}  // namespace quietlume
