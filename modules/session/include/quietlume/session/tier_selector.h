#pragma once

#include "quietlume/session/model_tier.h"

#include <QProcessEnvironment>
#include <QSettings>

#include <cstdint>
#include <optional>
#include <vector>

namespace quietlume {

// Decides which tier to load: an environment override, else the verdict stored
// in the settings, else a probe of frame times (or, on a small machine, the
// small model without one). Stored values that do not match exactly count as
// absent, so nothing here fails.
class TierSelector {
public:
    static constexpr const char *tierKey = "engineTier";
    static constexpr const char *probeVersionKey = "tierProbeVersion";
    static constexpr int probeVersion = 1;
    static constexpr const char *overrideKey = "QUIETLUME_TIER";
    static constexpr const char *preferenceKey = "engineTierPreference";
    static constexpr double frameBudgetMs = 32.0;
    static constexpr int minimumSamples = 20;
    static constexpr double smallToBaseRatio = 1.9;
    static constexpr double smallFrameBudgetMs = frameBudgetMs / smallToBaseRatio;
    static constexpr std::uint64_t minimumPhysicalMemory = 12884901888ULL;  // 12 GiB

    enum class Source { environmentOverride, persistedVerdict, memoryGate };

    struct Resolution {
        bool needsProbe = false;
        ModelTier tier = ModelTier::small;  // meaningful only when resolved
        Source source = Source::memoryGate;

        static Resolution resolved(ModelTier t, Source s) { return {false, t, s}; }
        static Resolution probe() { return {true, ModelTier::small, Source::memoryGate}; }
        friend bool operator==(const Resolution &a, const Resolution &b)
        {
            return a.needsProbe == b.needsProbe && (a.needsProbe || (a.tier == b.tier && a.source == b.source));
        }
    };

    // The settings object must outlive the selector.
    TierSelector(QSettings &defaults, QProcessEnvironment environment, std::uint64_t physicalMemory)
        : m_defaults(&defaults), m_environment(std::move(environment)), m_physicalMemory(physicalMemory)
    {}

    Resolution resolve();
    void record(ModelTier tier);
    void forgetVerdict();
    std::optional<ModelTier> capabilityVerdict() const;

    EnginePreference preference() const;
    void setPreference(EnginePreference preference);

    // Frame times measured with the base model loaded, or with the small one.
    static std::optional<ModelTier> verdict(const std::vector<double> &frameTimesMs);
    static std::optional<ModelTier> verdictFromSmallProbe(const std::vector<double> &smallProbeFrameTimesMs);
    // Nearest-rank 95th percentile; 0 for an empty list.
    static double percentile95(std::vector<double> values);

private:
    QSettings *m_defaults;
    QProcessEnvironment m_environment;
    std::uint64_t m_physicalMemory;
};

}  // namespace quietlume
