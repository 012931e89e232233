/*
 * Stores tier choices in a TierSelector, either from a hardware description or from measured frame
 * times.
 */
#include "quietlume/session/tier_probe.h"

#include "quietlume/session/hardware_tier_advisor.h"

namespace quietlume {

std::optional<ModelTier> TierProbe::recordHardwareAdviceIfUnset(TierSelector &selector, const QString &brandString,
                                                                std::uint64_t physicalMemory)
{
    // An existing verdict wins, so hardware advice never overwrites a measurement.
    if (selector.capabilityVerdict()) return std::nullopt;
    const ModelTier advice = HardwareTierAdvisor::tier(brandString, physicalMemory);
    selector.record(advice);
    return advice;
}

std::optional<ModelTier> TierProbe::recordVerdict(TierSelector &selector, ModelTier loadedTier,
                                                  const FrameTimeSource &source)
{
    const std::vector<double> times = source.frameTimesMs();
    // Frame times are judged by the loaded tier, since each has its own budget.
    const auto verdict =
        loadedTier == ModelTier::base ? TierSelector::verdict(times) : TierSelector::verdictFromSmallProbe(times);
    // Too few samples give no verdict and leave the stored one untouched.
    if (verdict) selector.record(*verdict);
    return verdict;
}

}  // namespace quietlume
